// Load client for the log server's HTTP API on loopback: a bounded number of requests from a
// fixed number of concurrent clients, each a new connection; prints requests/s and p50/p99/max
// latency (connect to close). Any HTTP server on loopback can be measured the same way.
// Usage: bench_http_load [--port N] <path> <requests> <concurrency> [json body for POST]
// Each "{n}" in the body becomes the request's own number (0, 1, ...), so posts can differ.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

unsigned short port = 5000;

bool exchange(const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
  std::string reply;
  char buf[4096];
  while (ok) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    reply.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return ok && reply.size() > 12 && reply.rfind("HTTP/1.", 0) == 0 && reply.compare(8, 5, " 200 ") == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::string(argv[1]) == "--port") {
    port = static_cast<unsigned short>(std::atoi(argv[2]));
    argv[2] = argv[0];
    argc -= 2;
    argv += 2;
  }
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s [--port N] <path> <requests> <concurrency> [post body]\n", argv[0]);
    return 2;
  }
  const std::string path = argv[1];
  const int total = std::atoi(argv[2]);
  const int concurrency = std::max(1, std::atoi(argv[3]));
  auto request_for = [&](int number) {
    // Connection: close, so that a server with keep-alive closes after its reply as this one does.
    if (argc <= 4) return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    std::string body = argv[4];
    for (std::size_t at; (at = body.find("{n}")) != std::string::npos;) {
      body.replace(at, 3, std::to_string(number));
    }
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
  };

  std::atomic<int> next{0}, failures{0};
  std::vector<std::vector<double>> latencies(concurrency);
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> clients;
  for (int c = 0; c < concurrency; ++c) {
    clients.emplace_back([&, c] {
      for (int number; (number = next.fetch_add(1)) < total;) {
        const std::string request = request_for(number);
        auto t0 = std::chrono::steady_clock::now();
        if (!exchange(request)) ++failures;
        auto t1 = std::chrono::steady_clock::now();
        latencies[c].push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
      }
    });
  }
  for (auto& t : clients) t.join();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::vector<double> all;
  for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  auto pct = [&](double p) { return all.empty() ? 0.0 : all[std::min(all.size() - 1, std::size_t(p * all.size()))]; };
  std::printf("%s: %zu requests, %d clients, %d failed: %.0f requests/s, p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
              path.c_str(), all.size(), concurrency, failures.load(), all.size() / seconds, pct(0.50), pct(0.99),
              all.empty() ? 0.0 : all.back());
  return failures.load() == 0 ? 0 : 1;
}
