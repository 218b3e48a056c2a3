// End-to-end, POSIX only: the real server under connection floods and resource limits, on port 5000.
// Limits are put on the server process alone (prlimit); this process only raises its own
// descriptor limit to hold its many client sockets.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <sstream>
#include <thread>
#include <vector>

#include "test_support/server_process.h"
#include "test_support/tcp_client.h"

namespace kavrel::test_support {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const char* const SETTINGS = "[Logging]\nSTATION_CALLSIGN = Q0TST\n";

void set_soft_limit(pid_t pid, int resource, rlim_t soft) {
  rlimit limit{};
  ASSERT_EQ(::prlimit(pid, static_cast<__rlimit_resource>(resource), nullptr, &limit), 0);
  limit.rlim_cur = soft;
  ASSERT_EQ(::prlimit(pid, static_cast<__rlimit_resource>(resource), &limit, nullptr), 0);
}

// User plus system CPU time of a process, in seconds.
double cpu_seconds(pid_t pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string skip;
  for (int i = 3; i < 14; ++i) fields >> skip;  // fields 3..13
  long long user = 0, system = 0;
  fields >> user >> system;
  return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::size_t vm_size_bytes(pid_t pid) {
  std::istringstream status(read_file("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
  }
  return 0;
}

std::size_t open_descriptors(pid_t pid) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) ++n;
  return n;
}

// Client sockets to 127.0.0.1:5000, each sending one byte of a request head and then nothing:
// to the server an idle, unfinished request. They connect a couple of milliseconds apart, so
// that the server has accepted each one before the next.
// Without wait_for_server, connects are started and not waited for, and nothing is sent.
// Closed with the object.
struct IdleClients {
  explicit IdleClients(std::size_t count, bool wait_for_server = true) {
    const auto end = Clock::now() + 60s;  // a server that stops accepting fails the count instead
    for (std::size_t i = 0; i < count && Clock::now() < end; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | (wait_for_server ? 0 : SOCK_NONBLOCK), 0);
      if (fd < 0) break;
      fds.push_back(fd);
      timeval tv{2, 0};  // bounds connect too
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(5000);
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      const bool done = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
      if (done && ::send(fd, "G", 1, MSG_NOSIGNAL) == 1) ++connected;
      if (wait_for_server) std::this_thread::sleep_for(2ms);
    }
  }
  ~IdleClients() { close_all(); }
  void close_all() {
    for (int fd : fds) ::close(fd);
    fds.clear();
  }
  // How many the server has closed (a read would not block: no reply is ever sent).
  std::size_t closed_by_server() const {
    std::size_t n = 0;
    for (int fd : fds) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 0) > 0) ++n;
    }
    return n;
  }
  std::vector<int> fds;
  std::size_t connected = 0;
};

int thread_count(pid_t pid) {
  std::istringstream status(read_file("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return 0;
}

// Polls GET /health until it answers 200; the time that took, or nothing.
std::optional<Clock::duration> health_within(std::chrono::seconds limit) {
  const auto start = Clock::now();
  while (Clock::now() - start < limit) {
    if (http_get("/health").status == 200) return Clock::now() - start;
    std::this_thread::sleep_for(250ms);
  }
  return std::nullopt;
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
  return n;
}

// One client holding 2,000 idle connections under a 1,024-descriptor limit: beyond its share of
// the places (half of 256), each newcomer pushes out its connection that has waited longest for
// its request, so /health answers at every sample while they open, and no request but /health is
// ever answered.
TEST(ConnectionFlood, TwoThousandIdleSocketsUnder1024DescriptorsLeaveHealthAnswering) {
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  if (own.rlim_max != RLIM_INFINITY && own.rlim_max < 2100) GTEST_SKIP() << "hard descriptor limit too low";
  own.rlim_cur = own.rlim_max == RLIM_INFINITY ? 4096 : std::min<rlim_t>(own.rlim_max, 65536);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &own), 0);

  ServerProcess server{std::string(SETTINGS)};
  server.start();
  ASSERT_TRUE(server.wait_until_serving()) << server.out() << server.err();
  rlimit limit{1024, 1024};
  ASSERT_EQ(::prlimit(server.pid(), RLIMIT_NOFILE, &limit, nullptr), 0);

  std::atomic<bool> done{false};
  std::atomic<int> most_threads{0};
  std::atomic<int> samples{0}, answered{0};
  std::thread sampler([&, pid = server.pid()] {
    while (!done) {
      most_threads = std::max(most_threads.load(), thread_count(pid));
      ++samples;
      if (http_get("/health").status == 200) ++answered;
      std::this_thread::sleep_for(100ms);
    }
  });
  const auto start = Clock::now();
  IdleClients idle(2000);
  std::this_thread::sleep_for(1s);  // a few samples with all of them open
  done = true;
  sampler.join();
  EXPECT_EQ(idle.connected, 2000u);
  EXPECT_TRUE(server.running());
  EXPECT_GE(samples.load(), 10);
  EXPECT_EQ(answered.load(), samples.load()) << server.out() << server.err();
  EXPECT_LE(most_threads.load(), 256 + 4);  // no thread per connection: far fewer than the cap
  // All but the newest 128 were pushed out, unanswered.
  EXPECT_GE(idle.closed_by_server(), 2000u - 128u - 2u);

  EXPECT_EQ(server.interrupt(), 0);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
  const std::string out = server.out();
  // Nothing but /health was ever answered or logged as a request.
  EXPECT_EQ(count(out, "[KAVREL HTTP] \""), count(out, "[KAVREL HTTP] \"GET /health HTTP/1.1\" 200 -\n")) << out;
  EXPECT_EQ(count(out, "[KAVREL HTTP] code "), 0u) << out;
  EXPECT_EQ(count(out, "new connections are closed"), 0u) << out;
  // The line comes at most once a second.
  const std::size_t evict_lines =
      count(out, "[KAVREL HTTP] 127.0.0.1 holds 128 connections, its share: the one of them waiting longest for "
                 "its request is closed\n");
  EXPECT_GE(evict_lines, 1u);
  EXPECT_LE(evict_lines, static_cast<std::size_t>(seconds) + 1);
}

// One host's connections to 127.0.0.1:5000 that each send a whole POST head declaring a 16 KiB
// body, then one body byte a second; each one the server closes is opened again at once, as a
// hostile host would. Runs on a thread of its own until stopped.
class TricklingFlood {
 public:
  explicit TricklingFlood(std::size_t count) : fds_(count, -1) {
    for (int& fd : fds_) fd = open_one();
    thread_ = std::thread([this] { run(); });
  }
  ~TricklingFlood() {
    stop = true;
    thread_.join();
    for (int fd : fds_) {
      if (fd >= 0) ::close(fd);
    }
  }
  std::size_t open() const { return std::count_if(fds_.begin(), fds_.end(), [](int fd) { return fd >= 0; }); }
  std::atomic<bool> stop{false};
  std::atomic<std::size_t> reopened{0};

 private:
  static int open_one() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    timeval tv{2, 0};  // bounds connect and send
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(5000);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    static const std::string head = "POST /satlog HTTP/1.0\r\nContent-Length: 16384\r\n\r\n";
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(head.size())) {
      ::close(fd);
      return -1;
    }
    return fd;
  }
  void run() {
    auto next_byte = Clock::now() + 1s;
    std::vector<pollfd> polled;
    while (!stop) {
      polled.clear();
      for (int fd : fds_) polled.push_back({fd, POLLIN, 0});  // fd -1 is skipped by poll
      ::poll(polled.data(), polled.size(), 20);
      for (std::size_t i = 0; i < fds_.size() && !stop; ++i) {
        if (fds_[i] >= 0 && polled[i].revents == 0) continue;
        if (fds_[i] >= 0) ::close(fds_[i]);  // closed by the server (or an error): open it again
        fds_[i] = open_one();
        ++reopened;
      }
      if (Clock::now() >= next_byte) {
        for (int fd : fds_) {
          if (fd >= 0) ::send(fd, " ", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        next_byte += 1s;
      }
    }
  }
  std::vector<int> fds_;
  std::thread thread_;
};

// Status and time of one request sent from a loopback address of its own (as another host).
struct Exchange {
  int status = 0;
  Clock::duration took{};
};
Exchange exchange_from(const std::string& from, const std::string& request) {
  const auto start = Clock::now();
  TcpClient client(5000, from);
  Exchange result;
  if (!client.connected()) return result;
  client.send(request);
  const std::string reply = client.read_to_close(5s);
  result.took = Clock::now() - start;
  if (reply.rfind("HTTP/1.0 ", 0) == 0 && reply.size() > 12) result.status = std::atoi(reply.substr(9, 3).c_str());
  return result;
}

// 300 connections from 127.0.0.1 that trickle their bodies, each re-opened as soon as the
// server closes it: the host holds at most half the places, each newcomer of its own pushes out
// its connection waiting longest, and a body has 5 s from its head; so /health from the same
// host answers at every sample, and the station controller's /satlog from 127.0.0.2 within 1 s.
TEST(ConnectionFlood, OneHostTricklingBodiesLocksNoOneOut) {
  ServerProcess server{std::string(SETTINGS)};
  server.start();
  ASSERT_TRUE(server.wait_until_serving()) << server.out() << server.err();

  TricklingFlood flood(300);
  std::this_thread::sleep_for(500ms);  // the flood at its full strength
  int samples = 0, health_answered = 0, satlog_answered = 0;
  Clock::duration slowest_satlog{};
  const auto end = Clock::now() + 6s;  // past the first bodies' own deadline
  while (Clock::now() < end) {
    ++samples;
    if (exchange_from("127.0.0.1", "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").status == 200) {
      ++health_answered;
    }
    const std::string call = std::string("Q1") + static_cast<char>('A' + samples / 26 % 26) +
                             static_cast<char>('A' + samples % 26);
    const std::string body = R"({"call": ")" + call + R"(", "mode": "FM", "satellite": "iss", )"
                             R"("uplinkHz": 145990000, "downlinkHz": 437800000})";
    const Exchange satlog = exchange_from(
        "127.0.0.2", "POST /satlog HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) +
                         "\r\n\r\n" + body);
    if (satlog.status == 200) ++satlog_answered;
    slowest_satlog = std::max(slowest_satlog, satlog.took);
    std::this_thread::sleep_for(200ms);
  }
  const std::size_t reopened = flood.reopened;
  flood.stop = true;
  EXPECT_TRUE(server.running());
  EXPECT_GE(samples, 10);
  EXPECT_EQ(health_answered, samples) << server.out() << server.err();
  EXPECT_EQ(satlog_answered, samples);
  EXPECT_LT(slowest_satlog, 1s);
  EXPECT_GT(reopened, 300u);  // the server did close the flood's connections, and they came back

  EXPECT_EQ(server.interrupt(), 0);
  const std::string out = server.out();
  EXPECT_NE(out.find("[KAVREL HTTP] 127.0.0.1 holds 128 connections, its share: the one of them waiting longest "
                     "for its request is closed\n"),
            std::string::npos)
      << out.substr(0, 4000);
  EXPECT_EQ(count(out, "new connections are closed"), 0u);
}

TEST(ConnectionFlood, AcceptBacksOffWhileOutOfDescriptorsAndRecovers) {
  ServerProcess server{std::string(SETTINGS)};
  server.start();
  ASSERT_TRUE(server.wait_until_serving()) << server.out() << server.err();
  set_soft_limit(server.pid(), RLIMIT_NOFILE, open_descriptors(server.pid()) + 6);

  IdleClients idle(20, false);  // more than the server can hold: accept fails with EMFILE
  std::this_thread::sleep_for(500ms);
  const double before = cpu_seconds(server.pid());
  std::this_thread::sleep_for(2s);
  EXPECT_LT(cpu_seconds(server.pid()) - before, 0.2) << "the accept loop spins";

  idle.close_all();  // descriptors come free as the server sees the closes
  EXPECT_TRUE(health_within(5s).has_value()) << server.out();
  EXPECT_EQ(server.interrupt(), 0);
  EXPECT_NE(server.out().find("[KAVREL HTTP] Cannot accept a connection (Too many open files): trying again\n"),
            std::string::npos)
      << server.out();
}

// Connections cost no thread of their own: under a memory limit that leaves no room for a
// hundred thread stacks, a hundred idle connections are all held open, the thread count stays as
// it was, and /health answers beside them.
TEST(ConnectionFlood, ConnectionsCostNoThreadOfTheirOwn) {
  ServerProcess server{std::string(SETTINGS)};
  server.start();
  ASSERT_TRUE(server.wait_until_serving()) << server.out() << server.err();
  set_soft_limit(server.pid(), RLIMIT_AS, vm_size_bytes(server.pid()) + (100u << 20));
  const int threads_before = thread_count(server.pid());

  IdleClients idle(100);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(idle.closed_by_server(), 0u);
  EXPECT_EQ(thread_count(server.pid()), threads_before);
  EXPECT_TRUE(health_within(5s).has_value()) << server.out() << server.err();
  EXPECT_EQ(idle.closed_by_server(), 0u);

  idle.close_all();
  EXPECT_EQ(server.interrupt(), 0);
  EXPECT_EQ(server.out().find("connection closed"), std::string::npos) << server.out();
}

}  // namespace
}  // namespace kavrel::test_support
