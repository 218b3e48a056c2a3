// Test support for end-to-end tests: a real server process in a temporary directory.
#include "test_support/server_process.h"

#include "test_support/scratch_dir.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace kavrel::testing {
std::string read_file(const std::filesystem::path& p) { return test_support::read_bytes(p); }

HttpResult http_exchange(const std::string& raw_request, unsigned short port) {
  HttpResult result;
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return result;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval tv{20, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);  // bounds connect as well
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return result;
  }
  std::size_t sent = 0;
  while (sent < raw_request.size()) {
    ssize_t n = ::send(fd, raw_request.data() + sent, raw_request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  char buf[8192];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    result.raw.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  auto end = result.raw.find("\r\n\r\n");
  result.head = result.raw.substr(0, end);
  if (end != std::string::npos) result.body = result.raw.substr(end + 4);
  if (result.raw.size() > 12) result.status = std::atoi(result.raw.substr(9, 3).c_str());
  return result;
}

HttpResult http_get(const std::string& path, unsigned short port) {
  return http_exchange("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", port);
}

HttpResult http_post(const std::string& path, const std::string& body, unsigned short port) {
  return http_exchange("POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                       "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body, port);
}

ServerProcess::ServerProcess(std::optional<std::string> settings, bool make_log_dir)
    : scratch_(std::make_unique<test_support::ScratchDir>("kavrel_e2e")) {
  dir_ = scratch_->path();
  std::filesystem::copy_file(KAVREL_SERVER_BINARY, dir_ / "Kavrel_Log_Server");
  if (make_log_dir) std::filesystem::create_directory(dir_ / "Logs");
  if (settings) {
    std::ofstream(dir_ / "settings.ini", std::ios::binary) << *settings;
  }
}

ServerProcess::~ServerProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

void ServerProcess::start(const std::string& arg1, const std::string& arg2) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  std::string out = (dir_ / "stdout.txt").string(), err = (dir_ / "stderr.txt").string();
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::string program = (dir_ / "Kavrel_Log_Server").string();
  std::vector<char*> argv{program.data()};
  std::string a1 = arg1, a2 = arg2;
  if (!a1.empty()) argv.push_back(a1.data());
  if (!a2.empty()) argv.push_back(a2.data());
  argv.push_back(nullptr);
  // Run from another directory: the program must find settings.ini beside itself.
  int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("posix_spawn failed");
}

bool ServerProcess::wait_until_serving(std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    if (http_get("/health").status == 200) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

int ServerProcess::wait_exit(std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -2;  // still running
}

bool ServerProcess::running() {
  int status = 0;
  if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) pid_ = -1;
  return pid_ > 0;
}

int ServerProcess::interrupt() {
  if (pid_ > 0) ::kill(pid_, SIGINT);
  return wait_exit(std::chrono::seconds(15));
}

std::string ServerProcess::out() const { return read_file(dir_ / "stdout.txt"); }
std::string ServerProcess::err() const { return read_file(dir_ / "stderr.txt"); }

}  // namespace kavrel::testing
