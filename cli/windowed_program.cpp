// The windows live in a program of their own, so that the terminal paths never load Qt.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "cli/Commands.h"

namespace tunewell {

namespace {

bool Named(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0';
}

}  // namespace

bool DisplayNamed() {
  return Named("DISPLAY") || Named("WAYLAND_DISPLAY");
}

void StartWindowedProgram(char** argv) {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  const std::filesystem::path program = (self.parent_path() / TW_WINDOW_PROGRAM).lexically_normal();
  if (!error) execv(program.c_str(), argv);
  std::fprintf(stderr, "tunewell: cannot start %s: %s; using the terminal\n", program.c_str(),
               std::strerror(error ? error.value() : errno));
}

}  // namespace tunewell
