// The windowed program, started by the tunewell command in its own place (same pid, same
// arguments) when a display is named.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/TrayApplication.h"
#include "cli/CommandLine.h"

using namespace tunewell;

namespace {

// A display that is named but cannot be opened (a server gone, an SSH session without its
// forwarding) leaves the terminal: the command again, with --tty.
int BackToTerminal(int argc, char** argv) {
  std::fprintf(stderr, "tunewell: cannot open display \"%s\"; using the terminal\n",
               NamedDisplay().c_str());
  std::vector<char*> arguments{argv[0], const_cast<char*>("--tty")};
  arguments.insert(arguments.end(), argv + 1, argv + argc);
  arguments.push_back(nullptr);
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  const std::filesystem::path command = (self.parent_path() / TW_COMMAND).lexically_normal();
  if (!error) execv(command.c_str(), arguments.data());
  std::fprintf(stderr, "tunewell: cannot start %s: %s\n", command.c_str(),
               std::strerror(error ? error.value() : errno));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const TCommandLine line = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (!HasDisplay()) return BackToTerminal(argc, argv);
    return RunTrayApplication(argc, argv, line.Files, line.Device);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tunewell: %s\n", e.what());
    return 1;
  }
}
