/*
 * Turns the program's arguments into a TCommandLine in one pass that sorts each argument into a
 * file, a flag or an option with a value; an unknown option or a missing value returns at once
 * with only Problem set. A TActionChoice records which of help, version, info and wav was named
 * and whether two different ones were. After the pass the chosen mode is checked against the files
 * given, and play with no files becomes the usage mode. UsageText and HelpText hold the texts
 * printed for those modes.
 */
#include <optional>
#include <string_view>

#include "cli/CommandLine.h"

namespace tunewell {

namespace {

using TMode = TCommandLine::TMode;

// A default line with only Problem filled in; callers return it as it is, without reading the
// other fields.
TCommandLine Refuse(std::string problem) {
  TCommandLine refused;
  refused.Problem = std::move(problem);
  return refused;
}

// Which action the options asked for; only one may be named.
struct TActionChoice {
  std::optional<TMode> mode;
  bool conflict = false;

  // Naming the same action twice is no conflict: "--info --info" just keeps Info, while "--info
  // --help" sets conflict, which ParseCommandLine refuses after the loop whatever mode was kept.
  void Choose(TMode wanted) {
    if (mode && *mode != wanted) conflict = true;
    mode = wanted;
  }
};

// The value of the option `name` at arguments[i], given as "NAME VALUE" (i moves past the
// value) or "NAME=VALUE"; empty when it lacks one, nothing when arguments[i] is another option.
std::optional<std::string> OptionValue(const std::vector<std::string>& arguments, size_t& i,
                                       std::string_view name) {
  const std::string& argument = arguments[i];
  // A bare name as the last argument gives an empty value and leaves i alone: ["--wav"] yields "",
  // which the callers refuse as a missing value.
  if (argument == name) return i + 1 < arguments.size() ? arguments[++i] : std::string();
  // The '=' check keeps "--wavy" from matching "--wav"; "--wav=" yields an empty value and is
  // refused like a bare "--wav".
  if (argument.size() > name.size() && argument.starts_with(name) && argument[name.size()] == '=') {
    return argument.substr(name.size() + 1);
  }
  return std::nullopt;
}

}  // namespace

TCommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
  TCommandLine line;
  TActionChoice action;
  bool optionsEnded = false;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // A lone "-" (standard input), anything not starting with '-' and everything after "--" count
    // as files.
    if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
      line.Files.push_back(argument);
    } else if (argument == "--") {
      optionsEnded = true;
    } else if (argument == "--help" || argument == "-h") {
      action.Choose(TMode::Help);
    } else if (argument == "--version") {
      action.Choose(TMode::Version);
    } else if (argument == "--tty") {
      line.Tty = true;
    } else if (argument == "--info") {
      action.Choose(TMode::Info);
    } else if (const auto output = OptionValue(arguments, i, "--wav")) {
      action.Choose(TMode::Wav);
      if (output->empty()) return Refuse("--wav needs an output file");
      line.Output = *output;
    } else if (const auto device = OptionValue(arguments, i, "--device")) {
      if (device->empty()) return Refuse("--device needs a device name");
      line.Device = *device;
    } else {
      return Refuse("unknown option " + argument);
    }
  }
  if (action.conflict) return Refuse("--wav, --info, --help and --version exclude each other");

  line.Mode = action.mode.value_or(TMode::Play);
  switch (line.Mode) {
    case TMode::Help:
    case TMode::Version:
      return line;
    case TMode::Wav:
      if (line.Output.empty()) return Refuse("--wav needs an output file");
      if (line.Files.size() != 1) return Refuse("--wav takes exactly one input file");
      return line;
    case TMode::Info:
      if (line.Files.empty()) return Refuse("--info needs at least one file");
      return line;
    case TMode::Play:
    // Usage never comes from the action choice; play with no files turns into Usage with Problem
    // empty, which main still counts as a request to play.
    case TMode::Usage:
      if (line.Files.empty()) line.Mode = TMode::Usage;
      return line;
  }
  return line;
}

std::string UsageText() {
  return "usage: tunewell [--tty] [--device NAME] FILE|PLAYLIST ...\n"
         "       tunewell --wav OUT.wav FILE\n"
         "       tunewell --info FILE ...\n"
         "       tunewell --help | --version\n";
}

std::string HelpText() {
  return UsageText() +
         "\n"
         "Plays .mp3 files and .m3u playlists one after another.\n"
         "\n"
         "With a display, tunewell is a tray player: its window waits for files dropped\n"
         "on it (or takes the files named), hides, and plays them from the notification\n"
         "area. The icon's right-button menu pauses, skips the song, inverts the polarity,\n"
         "shows the tags and quits; a middle click pauses, the wheel sets the volume.\n"
         "The program ends when the queue runs out. A second tunewell hands its files to\n"
         "the running one, or without files shows it. Without a display, or with --tty,\n"
         "the files play in the terminal.\n"
         "\n"
         "  --tty          play in the terminal even where a display is available\n"
         "  --device NAME  play through this ALSA device instead of \"default\"\n"
         "  --wav OUT.wav  decode FILE into a WAV file instead of playing it\n"
         "  --info         show each file's tags and stream format without playing\n"
         "\n"
         "Keys while playing in the terminal: space pause/resume, n next song,\n"
         "←/→ or ,/. seek 10 s, i invert polarity, t tags of the song, l the queue, q quit.\n"
         "\n"
         "FILE may be - for standard input.\n";
}

}  // namespace tunewell
