// A virtual X display for a GUI program run where the system has none, as a Linux service has:
// TQSL is a GTK program and, without a display, prints "Unable to initialize GTK+" and ends with
// code 255 before it reads its command line. Any thread may call these.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kavrel::platform {

// True on Linux when neither DISPLAY nor WAYLAND_DISPLAY is set (an empty value counts as
// unset); false elsewhere (Windows and macOS programs need no X display).
bool display_missing();

// command (program first) preceded by what runs it under an X server of its own that starts
// before it and ends after it: Debian's xvfb-run (package xvfb, which needs xauth) with -a, so
// a free display number is taken, and the server's cookie in auth_file (an existing file,
// owner-only, that the caller removes once the run has ended; its path holds no blank, which
// xvfb-run would split). xvfb-run's exit status is the program's. Everything runs in the
// child's process group, so ChildProcess::kill ends the X server and the program with the
// wrapper. A program with a directory part is made absolute (the wrapper runs in the child's
// working directory). Throws std::system_error when the program cannot be run, with the error
// a start would give (not found: ENOENT; not a runnable file: EACCES). On Windows: command unchanged.
std::vector<std::string> virtual_display_command(const std::vector<std::string>& command,
                                                 const std::filesystem::path& auth_file);

}  // namespace kavrel::platform
