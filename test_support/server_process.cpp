// Test support for end-to-end tests: a real server process in a temporary directory, and the
// HTTP exchanges with it over the portable test client.
#include "test_support/server_process.h"

#include "test_support/running_program.h"
#include "test_support/scratch_dir.h"
#include "test_support/tcp_client.h"

#include "platform/platform.h"

#include <cstdlib>
#include <string_view>
#include <thread>
#include <vector>

namespace kavrel::test_support {
namespace {

// Console text with the platform's line ends (CR LF on Windows) read as line feeds.
std::string console_text(std::string bytes) {
  if (platform::native_line_ends("\n") == "\n") return bytes;
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (!(bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')) out += bytes[i];
  }
  return out;
}

// Where the default log directory is not beside the program (C:\Logs on Windows), the settings
// name dir/Logs.
std::string with_log_dir(std::string settings, const std::filesystem::path& log_dir) {
  if (platform::default_log_dir() == platform::program_dir() / "Logs" ||
      settings.find("LOG_DIR") != std::string::npos)
    return settings;
  const std::string section = "[Logging]\n";
  const std::size_t at = settings.rfind(section, 0) == 0 ? 0 : settings.find("\n" + section);
  if (at == std::string::npos) return settings;
  const std::size_t after = at + section.size() + (at == 0 ? 0 : 1);
  return settings.insert(after, "LOG_DIR = " + log_dir.string() + "\n");
}

}  // namespace

std::string read_file(const std::filesystem::path& p) { return test_support::read_bytes(p); }

std::string json_path_text(const std::filesystem::path& p) {
  std::string out;
  for (char c : p.string()) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return out;
}

HttpResult http_exchange(const std::string& raw_request, unsigned short port) {
  HttpResult result;
  test_support::TcpClient client(port);
  if (!client.connected()) return result;
  client.send(raw_request);
  result.raw = client.read_to_close(std::chrono::seconds(20));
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
  std::filesystem::copy_file(KAVREL_SERVER_BINARY, dir_ / std::filesystem::path(KAVREL_SERVER_BINARY).filename());
  if (make_log_dir) std::filesystem::create_directory(log_dir());
  if (settings) test_support::write_bytes(dir_ / "settings.ini", with_log_dir(*settings, log_dir()));
}

ServerProcess::~ServerProcess() {
  program_.reset();  // kills a server that still runs, before its directory goes
}

void ServerProcess::start(const std::string& arg1, const std::string& arg2) {
  program_.reset();
  const std::filesystem::path program = dir_ / std::filesystem::path(KAVREL_SERVER_BINARY).filename();
  std::vector<std::string> args{program.string()};
  if (!arg1.empty()) args.push_back(arg1);
  if (!arg2.empty()) args.push_back(arg2);
  // Run from another directory: the program must find settings.ini beside itself.
  program_ = std::make_unique<test_support::RunningProgram>(program, args, dir_ / "stdout.txt", dir_ / "stderr.txt");
}

bool ServerProcess::wait_until_serving(std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!running()) return false;
    // The port answers before the last start lines are printed.
    if (http_get("/health").status == 200 && out().find("[KAVREL LOG] Press Ctrl+C to stop.\n") != std::string::npos) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

int ServerProcess::wait_exit(std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (program_ && std::chrono::steady_clock::now() < deadline) {
    if (auto status = program_->exit_status()) return *status;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -2;  // still running
}

ServerProcess::OneRun ServerProcess::run_once(const std::vector<std::string>& args,
                                              std::chrono::seconds limit) const {
  const std::filesystem::path program = dir_ / std::filesystem::path(KAVREL_SERVER_BINARY).filename();
  std::vector<std::string> argv{program.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  OneRun run;
  {
    test_support::RunningProgram once(program, argv, dir_ / "once_stdout.txt", dir_ / "once_stderr.txt");
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto status = once.exit_status()) {
        run.status = *status;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }  // killed when still running
  run.out = console_text(read_file(dir_ / "once_stdout.txt"));
  run.err = console_text(read_file(dir_ / "once_stderr.txt"));
  return run;
}

int ServerProcess::pid() const { return program_ ? program_->id() : -1; }

bool ServerProcess::running() { return program_ && !program_->exit_status(); }

int ServerProcess::interrupt() {
  if (program_) program_->interrupt();
  return wait_exit(std::chrono::seconds(15));
}

int ServerProcess::kill() {
  if (program_) program_->kill();
  return wait_exit(std::chrono::seconds(15));
}

std::string ServerProcess::out() const { return console_text(read_file(dir_ / "stdout.txt")); }
std::string ServerProcess::err() const { return console_text(read_file(dir_ / "stderr.txt")); }

std::string ServerProcess::out_without_requests() const {
  const std::string text = out();
  std::string kept;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string_view line = std::string_view(text).substr(at, end - at);
    if (!line.starts_with("[KAVREL HTTP] \"")) kept.append(line);
    at = end;
  }
  return kept;
}

}  // namespace kavrel::test_support
