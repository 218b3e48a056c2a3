// One run of a program for the end-to-end tests: standard input from the null device, standard
// output and error into files, and a way to give it Ctrl+C alone. Implemented once per
// platform (running_program_posix.cpp, running_program_windows.cpp); one thread uses an object.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kavrel::test_support {

class RunningProgram {
 public:
  // Starts program with args (args[0] is the name it sees) in the current directory; throws
  // std::runtime_error when it cannot start.
  RunningProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                 const std::filesystem::path& out_file, const std::filesystem::path& err_file);
  // Kills a program that still runs and waits for its end.
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  // The exit status once the program has ended (-1 when a signal ended it); never blocks.
  std::optional<int> exit_status();
  // Ctrl+C: SIGINT on POSIX; on Windows a Ctrl+C event in the program's own console.
  void interrupt();
  // Ends the program at once, as kill -9 or a crash would (SIGKILL; TerminateProcess on
  // Windows), and waits for its end; its exit status then reads -1 on every platform.
  void kill();
  int id() const;

 private:
  int id_ = -1;                // the process id
  void* process_ = nullptr;    // Windows: the process HANDLE
  std::optional<int> status_;
};

}  // namespace kavrel::test_support
