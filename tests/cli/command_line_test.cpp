/*
 * Checks ParseCommandLine and the help text without running the program. One table maps argument
 * lists to the expected mode, files, output, device and tty flag, each with an empty Problem.
 * Another lists refused argument lists, each of which must give Usage mode with a Problem. The
 * help test checks that HelpText opens with UsageText and mentions the window gestures and the
 * keys.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/CommandLine.h"

namespace tunewell {
namespace {

using TMode = TCommandLine::TMode;

// One expected parse: every TCommandLine field that the test compares.
struct TCase {
  std::vector<std::string> arguments;
  TMode mode;
  std::vector<std::string> files;
  std::string output;
  std::string device;
  bool tty;
};

TEST(CommandLine, ModesFilesAndOptions) {
  const std::vector<TCase> cases = {
      {{}, TMode::Usage, {}, "", "", false},
      {{"a.mp3", "b.m3u"}, TMode::Play, {"a.mp3", "b.m3u"}, "", "", false},
      {{"--tty", "a.mp3"}, TMode::Play, {"a.mp3"}, "", "", true},
      {{"--tty"}, TMode::Usage, {}, "", "", true},
      {{"--device", "null", "a.mp3"}, TMode::Play, {"a.mp3"}, "", "null", false},
      {{"a.mp3", "--device=hw:1,0"}, TMode::Play, {"a.mp3"}, "", "hw:1,0", false},
      {{"--wav", "out.wav", "a.mp3"}, TMode::Wav, {"a.mp3"}, "out.wav", "", false},
      {{"a.mp3", "--wav=o.wav"}, TMode::Wav, {"a.mp3"}, "o.wav", "", false},
      {{"--info", "a.mp3", "b.mp3"}, TMode::Info, {"a.mp3", "b.mp3"}, "", "", false},
      {{"--help"}, TMode::Help, {}, "", "", false},
      {{"--version"}, TMode::Version, {}, "", "", false},
      // After "--" even a name that looks like an option is a file; "-" alone is a file.
      {{"--", "--info"}, TMode::Play, {"--info"}, "", "", false},
      {{"-"}, TMode::Play, {"-"}, "", "", false},
  };
  for (const TCase& c : cases) {
    // The trace prints the argument list, so a failing case names itself.
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const TCommandLine line = ParseCommandLine(c.arguments);
    EXPECT_EQ(line.Mode, c.mode);
    EXPECT_EQ(line.Files, c.files);
    EXPECT_EQ(line.Output, c.output);
    EXPECT_EQ(line.Device, c.device);
    EXPECT_EQ(line.Tty, c.tty);
    // An accepted line carries no Problem text.
    EXPECT_TRUE(line.Problem.empty()) << line.Problem;
  }
}

TEST(CommandLine, RefusedArgumentsSayWhy) {
  // Each is refused for its own reason: --wav with no file or two, an option without its value, an
  // empty --device=, unknown long or short options, and two modes at once.
  const std::vector<std::vector<std::string>> refused = {
      {"--wav", "out.wav"},
      {"--wav", "out.wav", "a.mp3", "b.mp3"},
      {"--wav"},
      {"--info"},
      {"--device"},
      {"--device=", "a.mp3"},
      {"--bogus", "a.mp3"},
      {"-x"},
      {"--info", "--wav", "o.wav", "a.mp3"},
      {"--help", "--version"},
  };
  for (const auto& arguments : refused) {
    SCOPED_TRACE(::testing::PrintToString(arguments));
    const TCommandLine line = ParseCommandLine(arguments);
    EXPECT_EQ(line.Mode, TMode::Usage);
    EXPECT_FALSE(line.Problem.empty());
  }
}

TEST(CommandLine, HelpShowsTheUsageAndTheKeys) {
  // find returning 0 means the help text opens with the usage text.
  EXPECT_EQ(HelpText().find(UsageText()), 0u);
  for (const char* windowed : {"tray player", "dropped", "middle click", "wheel", "--tty"}) {
    EXPECT_NE(HelpText().find(windowed), std::string::npos) << windowed;
  }
  for (const char* key :
       {"space", "n next", "seek 10 s", "i invert", "t tags", "l the queue", "q quit"}) {
    EXPECT_NE(HelpText().find(key), std::string::npos) << key;
  }
}

}  // namespace
}  // namespace tunewell
