// POSIX side of the virtual display: the environment's DISPLAY and WAYLAND_DISPLAY, and the
// xvfb-run command line.
#ifndef _WIN32
#include "platform/virtual_display.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <system_error>

namespace kavrel::platform {
namespace {
bool set_and_not_empty(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}
// 0 when file is a regular file this process may run, else the error number a start gives.
int run_problem(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return errno;
  if (!S_ISREG(st.st_mode) || ::access(file.c_str(), X_OK) != 0) return EACCES;
  return 0;
}

// The program as the wrapper's shell will find it: absolute, or a bare name on PATH (one found
// there but not runnable is "Permission denied", as the shell's own search says).
std::string program_to_run(const std::string& program) {
  const std::filesystem::path path(program);
  int problem = ENOENT;
  if (path.has_parent_path()) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (!ec && (problem = run_problem(absolute)) == 0) return absolute.string();
  } else if (const char* search = std::getenv("PATH")) {
    std::string_view dirs(search);
    for (;;) {
      const std::size_t end = std::min(dirs.find(':'), dirs.size());
      const std::string_view dir = dirs.substr(0, end);
      const int found = run_problem(std::filesystem::path(dir.empty() ? "." : dir) / path);
      if (found == 0) return program;
      if (found == EACCES) problem = EACCES;
      if (end == dirs.size()) break;
      dirs.remove_prefix(end + 1);
    }
  }
  throw std::system_error(problem, std::generic_category(), "cannot start " + program);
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
  if (!command.empty()) out[7] = program_to_run(command.front());
  return out;
}

}  // namespace kavrel::platform
#endif
