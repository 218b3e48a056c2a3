// POSIX side of the virtual display: the environment's DISPLAY and WAYLAND_DISPLAY, and the
// xvfb-run command line.
#ifndef _WIN32
#include "platform/virtual_display.h"

#include <cstdlib>

namespace kavrel::platform {
namespace {
bool set_and_not_empty(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}
}  // namespace

bool display_missing() {
#ifdef __linux__
  return !set_and_not_empty("DISPLAY") && !set_and_not_empty("WAYLAND_DISPLAY");
#else
  return false;
#endif
}

std::vector<std::string> virtual_display_command(const std::vector<std::string>& command,
                                                 const std::filesystem::path& auth_file) {
  // -noreset: the X server does not reset when its last client leaves. A reset sends xvfb-run
  // (which asked for the start signal) a SIGUSR1, and one that arrives while the shell waits can
  // turn the program's exit status or the clean-up into a failure of the wrapper's own.
  std::vector<std::string> out = {"xvfb-run", "-a", "-s", "-screen 0 1280x1024x24 -noreset",
                                  "-f", auth_file.string(), "--"};
  out.insert(out.end(), command.begin(), command.end());
  return out;
}

}  // namespace kavrel::platform
#endif
