// Test support: runs the real Kavrel_Log_Server binary from a temporary directory of its own
// (binary, settings.ini, log directory) and talks HTTP to it on 127.0.0.1. POSIX only.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace kavrel::test_support {
class ScratchDir;
}

namespace kavrel::testing {

struct HttpResult {
  int status = 0;
  std::string head;
  std::string body;
  std::string raw;
};

// The whole content of a file (empty when it cannot be read).
std::string read_file(const std::filesystem::path& p);

// Sends raw bytes to 127.0.0.1:port and reads the reply until the server closes.
HttpResult http_exchange(const std::string& raw_request, unsigned short port = 5000);
HttpResult http_get(const std::string& path, unsigned short port = 5000);
HttpResult http_post(const std::string& path, const std::string& body, unsigned short port = 5000);

class ServerProcess {
 public:
  // Lays out dir/Kavrel_Log_Server, dir/settings.ini (when settings is given) and dir/Logs
  // (when make_log_dir). The settings text gets "LOG_DIR = <dir>/Logs" appended to [Logging]
  // when add_log_dir is set.
  explicit ServerProcess(std::optional<std::string> settings, bool make_log_dir = true);
  ~ServerProcess();

  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path log_dir() const { return dir_ / "Logs"; }

  // Starts the program with the given arguments; stdout and stderr go to files.
  void start(const std::string& arg1 = "", const std::string& arg2 = "");
  // Waits until GET /health answers (true) or the process has ended (false).
  bool wait_until_serving(std::chrono::seconds limit = std::chrono::seconds(30));
  // Sends SIGINT and waits for the exit; returns the exit status (-1 when killed by a signal).
  int interrupt();
  // Waits for the process to end by itself; returns the exit status.
  int wait_exit(std::chrono::seconds limit = std::chrono::seconds(30));

  pid_t pid() const { return pid_; }
  // True while the process has not ended.
  bool running();

  std::string out() const;  // everything written to stdout so far
  std::string err() const;

 private:
  std::unique_ptr<test_support::ScratchDir> scratch_;  // removed with the object
  std::filesystem::path dir_;
  pid_t pid_ = -1;
};

}  // namespace kavrel::testing
