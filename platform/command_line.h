// The command line of a program started on Windows: each UTF-8 argument in UTF-16, quoted so
// that the C runtime's parser splits the line into the same arguments again. CreateProcessW
// takes it; any thread. Windows only.
#pragma once

#ifdef _WIN32
#include <string>
#include <vector>

namespace kavrel::platform {

std::wstring windows_command_line(const std::vector<std::string>& args);

}  // namespace kavrel::platform
#endif
