// A hostile host against the log server on loopback: <connections> connections from 127.0.0.1,
// each sending a whole POST /satlog head that declares a 16 KiB body and then one body byte every
// 5 s, each one the server closes opened again at once. Beside it, every 500 ms, GET /health from
// the same host and a new QSO posted to /satlog from 127.0.0.2 (the station controller). Prints,
// for each, answered of asked and p50/max latency, the re-opens per second, the server's CPU time
// (with --pid) and the load average; asserts nothing.
// Usage: bench_http_trickle [--port N] [--pid P] <connections> <seconds>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
unsigned short port = 5000;

int connect_from(const char* from) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  timeval tv{2, 0};  // bounds connect and send
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, from, &local.sin_addr);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int open_trickler() {
  static const std::string head = "POST /satlog HTTP/1.0\r\nContent-Length: 16384\r\n\r\n";
  const int fd = connect_from("127.0.0.1");
  if (fd >= 0 && ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(head.size())) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One request from `from`; its latency in ms, or a negative number when it got no 200.
double exchange(const char* from, const std::string& request) {
  const auto start = Clock::now();
  const int fd = connect_from(from);
  if (fd < 0) return -1;
  std::string reply;
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (reply.rfind("HTTP/1.0 200 ", 0) != 0) return -1;
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double cpu_seconds(int pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (stat.empty()) return 0;
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string skip;
  for (int i = 3; i < 14; ++i) fields >> skip;
  long long user = 0, system = 0;
  fields >> user >> system;
  return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

struct Figures {
  int asked = 0;
  std::vector<double> latencies;  // of the answered ones
  void print(const char* what) {
    std::sort(latencies.begin(), latencies.end());
    const double p50 = latencies.empty() ? 0 : latencies[latencies.size() / 2];
    const double max = latencies.empty() ? 0 : latencies.back();
    std::printf("  %-34s %zu of %d answered, p50 %.1f ms, max %.1f ms\n", what, latencies.size(), asked, p50, max);
  }
};

}  // namespace

int main(int argc, char** argv) {
  int pid = 0;
  while (argc > 2 && (std::string(argv[1]) == "--port" || std::string(argv[1]) == "--pid")) {
    (std::string(argv[1]) == "--port" ? port = static_cast<unsigned short>(std::atoi(argv[2])) : pid = std::atoi(argv[2]));
    argv[2] = argv[0];
    argc -= 2;
    argv += 2;
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s [--port N] [--pid P] <connections> <seconds>\n", argv[0]);
    return 2;
  }
  const std::size_t count = static_cast<std::size_t>(std::atoi(argv[1]));
  const int seconds = std::atoi(argv[2]);

  std::vector<int> fds(count, -1);
  for (int& fd : fds) fd = open_trickler();
  std::atomic<bool> stop{false};
  std::atomic<long> reopened{0};
  std::thread flood([&] {
    auto next_byte = Clock::now() + std::chrono::seconds(5);
    std::vector<pollfd> polled;
    while (!stop) {
      polled.clear();
      for (int fd : fds) polled.push_back({fd, POLLIN, 0});
      ::poll(polled.data(), polled.size(), 20);
      for (std::size_t i = 0; i < fds.size() && !stop; ++i) {
        if (fds[i] >= 0 && polled[i].revents == 0) continue;
        if (fds[i] >= 0) ::close(fds[i]);
        fds[i] = open_trickler();
        ++reopened;
      }
      if (Clock::now() >= next_byte) {
        for (int fd : fds) {
          if (fd >= 0) ::send(fd, " ", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        next_byte += std::chrono::seconds(5);
      }
    }
  });

  const double cpu_before = pid ? cpu_seconds(pid) : 0;
  Figures health, satlog;
  const auto start = Clock::now();
  for (int n = 0; Clock::now() - start < std::chrono::seconds(seconds); ++n) {
    const auto sample = Clock::now();
    ++health.asked;
    if (double ms = exchange("127.0.0.1", "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"); ms >= 0) {
      health.latencies.push_back(ms);
    }
    const std::string call = "Q9" + std::string(1, static_cast<char>('A' + n / 676 % 26)) +
                             static_cast<char>('A' + n / 26 % 26) + static_cast<char>('A' + n % 26);
    const std::string body = "{\"call\": \"" + call + "\", \"mode\": \"FM\", \"satellite\": \"iss\", "
                             "\"uplinkHz\": 145990000, \"downlinkHz\": 437800000}";
    ++satlog.asked;
    if (double ms = exchange("127.0.0.2", "POST /satlog HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                              std::to_string(body.size()) + "\r\n\r\n" + body);
        ms >= 0) {
      satlog.latencies.push_back(ms);
    }
    std::this_thread::sleep_until(sample + std::chrono::milliseconds(500));
  }
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = pid ? cpu_seconds(pid) - cpu_before : 0;
  stop = true;
  flood.join();
  const std::size_t open = static_cast<std::size_t>(std::count_if(fds.begin(), fds.end(), [](int fd) { return fd >= 0; }));
  for (int fd : fds) {
    if (fd >= 0) ::close(fd);
  }

  std::printf("%zu body-trickling connections from 127.0.0.1 for %.0f s (%zu open at the end):\n", count, elapsed, open);
  health.print("GET /health from 127.0.0.1:");
  satlog.print("POST /satlog from 127.0.0.2:");
  std::printf("  re-opened %.0f connections/s", static_cast<double>(reopened) / elapsed);
  if (pid) std::printf(", server CPU %.0f %%", 100 * cpu / elapsed);
  std::ifstream loadavg("/proc/loadavg");
  std::string one, five, fifteen;
  loadavg >> one >> five >> fifteen;
  std::printf("\n  load average: %s %s %s\n", one.c_str(), five.c_str(), fifteen.c_str());
  return 0;
}
