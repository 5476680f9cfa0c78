/*
 * Helpers that let the CLI tests run the built tunewell through the shell and look at what it did.
 * Every piece of text reaches std::system through ShellQuote. RunTunewell sends the child's
 * standard output and error into files in a TTempFolder, reads them back, and drops ALSA lines
 * from the error text. MakeStream builds an MP3 with sox and lame in a folder the caller gives and
 * returns its bytes, or nothing when a tool is missing or fails. TTempFolder makes a unique folder
 * with mkdtemp and removes it, with everything in it, when destroyed.
 */
#include "tests/cli/cli_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace tunewell::test {

namespace fs = std::filesystem;

std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  // Each single quote closes the quoting, adds an escaped quote and reopens it: it's becomes
  // 'it'\''s', which the shell reads back as the original text.
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

bool HaveTool(const std::string& name) {
  // std::system returns zero only when command -v exits 0, that is, when the shell found the name;
  // its output is discarded.
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  // Reads the whole file as bytes; a file that cannot be opened yields an empty string.
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

TTempFolder::TTempFolder() {
  // mkdtemp replaces the six trailing X in place, so the pattern string is also the result buffer.
  std::string pattern = (fs::temp_directory_path() / "tw_cli_XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = pattern;
}

TTempFolder::~TTempFolder() {
  std::error_code ignored;
  // The error_code overload turns a failed removal into an ignored code, so the destructor never
  // throws.
  fs::remove_all(path_, ignored);
}

TRunResult RunTunewell(const std::vector<std::string>& arguments,
                       const std::vector<std::string>& environment) {
  // The folder and its out and err files are removed when RunTunewell returns.
  TTempFolder folder;
  // Both display variables are unset so the program sees no graphical session unless an
  // environment setting, placed after them as NAME=value, sets one again.
  std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY";
  for (const std::string& setting : environment) command += " " + ShellQuote(setting);
  command += " " + ShellQuote(TW_TUNEWELL);
  for (const std::string& argument : arguments) command += " " + ShellQuote(argument);
  command += " </dev/null >" + ShellQuote((folder / "out").string()) + " 2>" +
             ShellQuote((folder / "err").string());
  // Standard input comes from /dev/null, so the program cannot wait on the terminal.
  const int raw = std::system(command.c_str());
  TRunResult result;
  // A normal exit yields its code; death by a signal becomes 128 plus the signal number, e.g. 130
  // for SIGINT.
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  result.out = ReadFile(folder / "out");
  // ALSA's own library complains on its standard error where a machine has no sound card; those
  // lines are not the program's.
  std::istringstream lines(ReadFile(folder / "err"));
  for (std::string line; std::getline(lines, line);) {
    // Only lines with the ALSA prefix are dropped; each kept line gets a newline back, even a last
    // line that had none.
    if (!line.starts_with("ALSA lib ")) result.err += line + "\n";
  }
  return result;
}

std::vector<uint8_t> MakeStream(const fs::path& folder, double seconds,
                                const std::string& lameOptions) {
  // An empty result tells the caller to skip.
  if (!HaveTool("sox") || !HaveTool("lame")) return {};
  const fs::path wav = folder / "tone.wav";
  const fs::path mp3 = folder / "tone.mp3";
  // sox synthesizes stereo 44.1 kHz audio, two sines at half volume, for the given seconds;
  // lameOptions stays unquoted so one string can carry several options.
  const std::string make = "sox -n -r 44100 -c 2 " + ShellQuote(wav.string()) + " synth " +
                           std::to_string(seconds) + " sine 440 sine 660 vol 0.5 && lame --quiet " +
                           lameOptions + " " + ShellQuote(wav.string()) + " " +
                           ShellQuote(mp3.string());
  if (std::system(make.c_str()) != 0) return {};
  const std::string bytes = ReadFile(mp3);
  // Only the bytes are kept; both intermediate files are removed so the same folder can be used
  // again.
  fs::remove(wav);
  fs::remove(mp3);
  return {bytes.begin(), bytes.end()};
}

}  // namespace tunewell::test
