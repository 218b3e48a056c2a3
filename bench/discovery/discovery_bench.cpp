// Benchmark of the discovery responder on loopback: probe round-trip times without load, then
// while another thread floods the responder with junk datagrams. Run by hand:
//   build/discovery_bench [probes=2000] [junk=200000]
// Single-threaded apart from the flood thread; prints its figures and nothing else.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/udp.hpp>

#include "log_server/discovery.h"

namespace {

namespace asio = boost::asio;
using asio::ip::udp;
using Clock = std::chrono::steady_clock;

const asio::ip::address_v4 kLoopback = asio::ip::make_address_v4("127.0.0.1");

struct Result {
  std::vector<double> micros;  // round-trips of answered probes
  int lost = 0;                // probes without a reply within the wait
};

class Prober {
 public:
  explicit Prober(int port) : target_(kLoopback, static_cast<unsigned short>(port)) {}

  // One probe with a fresh nonce; its round-trip in microseconds, or nothing when the reply
  // did not come within the wait (late replies to earlier probes are skipped).
  std::optional<double> probe(std::chrono::milliseconds wait) {
    char nonce[17];
    std::snprintf(nonce, sizeof nonce, "%016llx", static_cast<unsigned long long>(++counter_));
    const std::string probe = std::string("KAVREL_LOG_DISCOVER_V1 ") + nonce;
    const std::string expected = std::string("KAVREL_LOG_SERVER_V1 ") + nonce + " 5000";

    const auto sent = Clock::now();
    socket_.send_to(asio::buffer(probe), target_);
    const auto deadline = sent + wait;
    for (;;) {
      const auto left = deadline - Clock::now();
      if (left <= Clock::duration::zero()) return std::nullopt;
      const auto got = receive(std::chrono::duration_cast<std::chrono::milliseconds>(left) +
                               std::chrono::milliseconds(1));
      if (!got) return std::nullopt;
      if (*got == expected)
        return std::chrono::duration<double, std::micro>(Clock::now() - sent).count();
    }
  }

 private:
  std::optional<std::string> receive(std::chrono::milliseconds wait) {
    std::optional<std::string> got;
    socket_.async_receive_from(asio::buffer(buffer_), sender_,
                               [&](const boost::system::error_code& ec, std::size_t n) {
                                 if (!ec) got = std::string(buffer_.data(), n);
                               });
    io_.restart();
    io_.run_for(wait);
    if (!io_.stopped()) {
      socket_.cancel();
      io_.restart();
      io_.run();
    }
    return got;
  }

  asio::io_context io_;
  udp::socket socket_{io_, udp::endpoint(kLoopback, 0)};
  udp::endpoint target_;
  udp::endpoint sender_;
  std::array<char, 256> buffer_{};
  unsigned long long counter_ = 0;
};

// Sends `count` junk datagrams of several kinds as fast as it can.
long long flood(int port, long long count) {
  asio::io_context io;
  udp::socket socket(io, udp::endpoint(kLoopback, 0));
  const udp::endpoint target(kLoopback, static_cast<unsigned short>(port));
  const std::string kinds[] = {
      std::string(200, 'x'),                                         // oversized
      "KAVREL_LOG_DISCOVER_V1 0123456789ABCDEF",                     // upper-case nonce
      "KAVREL_LOG_DISCOVER_V1 0123456789abcdef\n",                   // line end
      "GET / HTTP/1.1\r\n\r\n",                                      // wrong protocol
      std::string(),                                                 // empty
  };
  long long sent = 0;
  for (; sent < count; ++sent) {
    boost::system::error_code ec;  // a full send buffer only drops the datagram
    socket.send_to(asio::buffer(kinds[sent % 5]), target, 0, ec);
  }
  return sent;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(p / 100.0 * double(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

void report(const char* label, const Result& r, double seconds) {
  std::printf("%-14s probes answered %6zu  lost %4d  p50 %8.1f us  p99 %8.1f us  max %8.1f us"
              "  (%.2f s)\n",
              label, r.micros.size(), r.lost, percentile(r.micros, 50), percentile(r.micros, 99),
              r.micros.empty() ? 0.0 : *std::max_element(r.micros.begin(), r.micros.end()),
              seconds);
}

}  // namespace

int main(int argc, char** argv) {
  const int probes = argc > 1 ? std::atoi(argv[1]) : 2000;
  const long long junk = argc > 2 ? std::atoll(argv[2]) : 200000;
  const auto wait = std::chrono::milliseconds(200);

  kavrel::log_server::DiscoveryResponder responder(5000, "127.0.0.1", 0);
  responder.start();
  const int port = responder.port();
  Prober prober(port);

  // Warm-up, then probes without load.
  for (int i = 0; i < 50; ++i) prober.probe(wait);
  Result idle;
  auto t0 = Clock::now();
  for (int i = 0; i < probes; ++i) {
    if (auto us = prober.probe(wait)) idle.micros.push_back(*us);
    else ++idle.lost;
  }
  report("no load", idle, std::chrono::duration<double>(Clock::now() - t0).count());

  // Probes while the whole flood runs; probing ends early if the flood is through first.
  std::atomic<bool> flood_done{false};
  long long flood_sent = 0;
  Result loaded;
  t0 = Clock::now();
  std::thread flooder([&] {
    flood_sent = flood(port, junk);
    flood_done.store(true);
  });
  for (int i = 0; i < probes && !flood_done.load(); ++i) {
    if (auto us = prober.probe(wait)) loaded.micros.push_back(*us);
    else ++loaded.lost;
  }
  flooder.join();
  const double flood_seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  report("junk flood", loaded, flood_seconds);
  std::printf("junk datagrams sent %lld in %.2f s (%.0f per s)\n", flood_sent, flood_seconds,
              double(flood_sent) / flood_seconds);

  // The responder must still answer after the flood.
  std::optional<double> after;
  for (int i = 0; i < 10 && !after; ++i) after = prober.probe(std::chrono::milliseconds(500));
  std::printf("after flood   %s\n", after ? "answering" : "NOT ANSWERING");

  const auto s0 = Clock::now();
  responder.stop();
  std::printf("stop took %.1f ms\n",
              std::chrono::duration<double, std::milli>(Clock::now() - s0).count());
  return after ? 0 : 1;
}
