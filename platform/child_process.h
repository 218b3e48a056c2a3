// Child processes for the log server: start a program directly from an argument vector (never
// through a shell) with a working directory, standard input from the null device and standard
// output and error into one open file; wait with a time-out, kill, read the exit code.
// A ChildProcess belongs to the thread that started it; starting may happen on any thread.
#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavrel::platform {

struct ChildOptions {
  std::filesystem::path working_dir;   // empty: the server's own
  std::FILE* output = nullptr;         // receives standard output and error; null device if null
};

class ChildProcess {
 public:
  // Runs program with args (args[0] is the name the child sees). A program without a directory
  // part is searched on PATH. The environment is the server's own. Throws std::system_error when the program cannot be started.
  static ChildProcess start(const std::filesystem::path& program,
                            const std::vector<std::string>& args, const ChildOptions& options);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  // Kills a child that still runs; never waits long for it.
  ~ChildProcess();

  // True as soon as the child has ended (exit_code is then set), false after timeout.
  bool wait_for(std::chrono::milliseconds timeout);
  // Forced termination (SIGKILL / TerminateProcess); harmless when the child has ended. On POSIX
  // the child leads a process group of its own, and the whole group is killed: the programs a
  // wrapper started end with it.
  void kill();
  // Lets a child that still runs go on by itself: the object gives up its handle, so it is
  // neither waited for nor killed any more (wait_for then returns false at once). On POSIX the
  // ended child stays a zombie until the server exits.
  void release();
  // The exit status once ended: the program's code, or minus the signal number on POSIX.
  std::optional<int> exit_code() const { return exit_code_; }

 private:
  ChildProcess() = default;
#ifdef _WIN32
  void* process_ = nullptr;   // HANDLE
#else
  int pid_ = -1;
#endif
  std::optional<int> exit_code_;
};

// Text written by a child program to UTF-8: on Windows from the ANSI code page, elsewhere from
// the locale's encoding (UTF-8), each undecodable byte sequence becoming U+FFFD.
std::string system_text_to_utf8(std::string_view bytes);

}  // namespace kavrel::platform
