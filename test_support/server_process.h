// Test support: runs the real Kavrel_Log_Server program from a temporary directory of its own
// (program, settings.ini, log directory) and talks HTTP to it on 127.0.0.1, on every platform.
// The test's own thread drives a ServerProcess; the HTTP helpers may run on any thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kavrel::test_support {
class ScratchDir;
class RunningProgram;
}

namespace kavrel::test_support {

struct HttpResult {
  int status = 0;
  std::string head;
  std::string body;
  std::string raw;
};

// The whole content of a file (empty when it cannot be read).
std::string read_file(const std::filesystem::path& p);

// A path as the server writes it inside a JSON string (backslashes escaped).
std::string json_path_text(const std::filesystem::path& p);

// Sends raw bytes to 127.0.0.1:port and reads the reply until the server closes.
HttpResult http_exchange(const std::string& raw_request, unsigned short port = 5000);
HttpResult http_get(const std::string& path, unsigned short port = 5000);
HttpResult http_post(const std::string& path, const std::string& body, unsigned short port = 5000);

class ServerProcess {
 public:
  // Lays out dir/Kavrel_Log_Server, dir/settings.ini (when settings is given) and dir/Logs
  // (when make_log_dir). dir/Logs is the log directory on every platform: on Windows, whose
  // default is C:\Logs, a "LOG_DIR = <dir>\Logs" line goes under a "[Logging]" line that sets
  // no LOG_DIR of its own.
  explicit ServerProcess(std::optional<std::string> settings, bool make_log_dir = true);
  ~ServerProcess();

  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path log_dir() const { return dir_ / "Logs"; }

  // Starts the program with the given arguments; stdout and stderr go to files.
  void start(const std::string& arg1 = "", const std::string& arg2 = "");
  // Waits until GET /health answers and the start lines are out, up to "Press Ctrl+C to stop."
  // (true), or until the process has ended (false).
  bool wait_until_serving(std::chrono::seconds limit = std::chrono::seconds(30));
  // Ctrl+C as an operator gives it (SIGINT; a console Ctrl+C event on Windows) and waits for
  // the exit; returns the exit status as wait_exit does.
  int interrupt();
  // Waits for the process to end by itself; returns the exit status (-1 when killed by a
  // signal, -2 when it still runs after the limit).
  int wait_exit(std::chrono::seconds limit = std::chrono::seconds(30));
  // Ends the process at once, as kill -9 would on every platform, and waits for its end;
  // returns the exit status as wait_exit does (-1).
  int kill();

  // Runs this directory's program once more, beside the server (which may be running), with the
  // given arguments until it ends (at most limit; then it is killed and status is -2).
  struct OneRun {
    int status = -2;  // as wait_exit gives it
    std::string out;  // standard output and error, line ends read as "\n"
    std::string err;
  };
  OneRun run_once(const std::vector<std::string>& args,
                  std::chrono::seconds limit = std::chrono::seconds(60)) const;

  // The process id of the running program.
  int pid() const;
  // True while the process has not ended.
  bool running();

  // Everything written to stdout (stderr) so far, line ends read as "\n" on every platform.
  std::string out() const;
  std::string err() const;
  // out() without the request lines ("[KAVREL HTTP] \"GET ..."), which route threads may print
  // between any two other lines.
  std::string out_without_requests() const;

 private:
  std::unique_ptr<test_support::ScratchDir> scratch_;  // removed with the object
  std::filesystem::path dir_;
  std::unique_ptr<test_support::RunningProgram> program_;
};

}  // namespace kavrel::test_support
