// Windows side of the virtual display: a Windows program needs no X display.
#ifdef _WIN32
#include "platform/virtual_display.h"

namespace kavrel::platform {

bool display_missing() { return false; }

std::vector<std::string> virtual_display_command(const std::vector<std::string>& command,
                                                 const std::filesystem::path&) {
  return command;
}

}  // namespace kavrel::platform
#endif
