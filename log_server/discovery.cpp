// LAN discovery responder: the pure probe/reply logic and the UDP receive loop.
// start/stop/running belong to the main thread; each run's loop lives on its own
// "KavrelLogDiscovery" thread and touches only that run's shared state.
#include "log_server/discovery.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/system/system_error.hpp>

#include "platform/mutex.h"
#include "platform/platform.h"

namespace kavrel::log_server {

namespace {

constexpr std::string_view REQUEST_NAME = "KAVREL_LOG_DISCOVER_V1 ";
constexpr std::string_view REPLY_NAME = "KAVREL_LOG_SERVER_V1 ";
constexpr std::size_t NONCE_LENGTH = 16;
// Room for the largest UDP datagram, so every datagram is read whole on every system. A smaller
// buffer truncates on POSIX but fails the receive on Windows (WSAEMSGSIZE), and under Wine that
// failure crashes the completion loop. A probe is exactly 39 bytes; anything longer is refused.
constexpr std::size_t RECEIVE_SIZE = 65536;
constexpr auto RECEIVE_TIMEOUT = std::chrono::milliseconds(250);
constexpr auto STOP_WAIT = std::chrono::seconds(1);

constexpr std::uint32_t ipv4(unsigned a, unsigned b, unsigned c, unsigned d) {
  return (a << 24) | (b << 16) | (c << 8) | d;
}

struct Block {
  std::uint32_t network;
  int prefix;
};

// The IPv4 special-purpose blocks that are not globally reachable.
constexpr Block ANSWERED_BLOCKS[] = {
    {ipv4(0, 0, 0, 0), 8},         {ipv4(10, 0, 0, 0), 8},      {ipv4(127, 0, 0, 0), 8},
    {ipv4(169, 254, 0, 0), 16},    {ipv4(172, 16, 0, 0), 12},   {ipv4(192, 0, 0, 0), 24},
    {ipv4(192, 0, 0, 170), 31},    {ipv4(192, 0, 2, 0), 24},    {ipv4(192, 168, 0, 0), 16},
    {ipv4(198, 18, 0, 0), 15},     {ipv4(198, 51, 100, 0), 24}, {ipv4(203, 0, 113, 0), 24},
    {ipv4(240, 0, 0, 0), 4},       {ipv4(255, 255, 255, 255), 32},
};

// Inside those blocks but refused all the same.
constexpr std::uint32_t REFUSED_ADDRESSES[] = {
    ipv4(0, 0, 0, 0), ipv4(192, 0, 0, 9), ipv4(192, 0, 0, 10)};

bool in_block(std::uint32_t address, const Block& block) {
  const std::uint32_t mask = block.prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - block.prefix);
  return (address & mask) == (block.network & mask);
}

bool is_nonce_char(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// The nonce of a well-formed probe (the whole datagram), else nothing.
std::optional<std::string_view> probe_nonce(std::string_view payload) {
  if (payload.size() != REQUEST_NAME.size() + NONCE_LENGTH) return std::nullopt;
  if (payload.substr(0, REQUEST_NAME.size()) != REQUEST_NAME) return std::nullopt;
  const std::string_view nonce = payload.substr(REQUEST_NAME.size());
  for (char c : nonce)
    if (!is_nonce_char(c)) return std::nullopt;
  return nonce;
}

}  // namespace

std::optional<std::uint32_t> parse_ipv4(std::string_view text) {
  std::uint32_t address = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (text.empty() || text.front() != '.') return std::nullopt;
      text.remove_prefix(1);
    }
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    if (digits == 0 || digits > 3) return std::nullopt;
    if (digits > 1 && text.front() == '0') return std::nullopt;  // "01" is ambiguous (octal?)
    unsigned value = 0;
    for (std::size_t i = 0; i < digits; ++i) value = value * 10 + unsigned(text[i] - '0');
    if (value > 255) return std::nullopt;
    address = (address << 8) | value;
    text.remove_prefix(digits);
  }
  if (!text.empty()) return std::nullopt;
  return address;
}

bool discovery_peer_allowed(std::uint32_t address) {
  for (std::uint32_t refused : REFUSED_ADDRESSES)
    if (address == refused) return false;
  for (const Block& block : ANSWERED_BLOCKS)
    if (in_block(address, block)) return true;
  return false;
}

std::optional<std::string> discovery_reply(std::string_view payload, long long http_port,
                                           std::string_view peer) {
  const auto address = parse_ipv4(peer);
  if (!address || !discovery_peer_allowed(*address)) return std::nullopt;
  const auto nonce = probe_nonce(payload);
  if (!nonce) return std::nullopt;
  if (http_port < 1 || http_port > 65535) return std::nullopt;
  std::string reply;
  reply.reserve(REPLY_NAME.size() + NONCE_LENGTH + 6);
  reply.append(REPLY_NAME).append(*nonce).append(" ").append(std::to_string(http_port));
  return reply;
}

// Everything one run of the receive loop uses. The responder keeps it until its thread is
// joined, so a loop that outlives stop's wait still only touches its own socket and flag.
struct DiscoveryResponder::Run {
  boost::asio::io_context io{1};
  boost::asio::ip::udp::socket socket{io};
  std::atomic<bool> stop{false};
  std::thread thread;

  platform::Mutex mutex;
  platform::CondVar ended_cv;
  bool ended GUARDED_BY(mutex) = false;  // set as the thread's last act

  bool has_ended() {
    platform::MutexLock lock(mutex);
    return ended;
  }
};

// The receive loop of one run. Every datagram is handled on this thread; nothing is printed.
void DiscoveryResponder::serve(Run& run_ref, long long http_port) {
  Run* const run = &run_ref;
  namespace asio = boost::asio;
  std::vector<char> buffer(RECEIVE_SIZE);
  asio::ip::udp::endpoint sender;
  bool receiving = false;

  auto on_datagram = [&](const boost::system::error_code& ec, std::size_t size) {
    receiving = false;
    // A receive error (a reset after an ICMP error, ...) only means no reply; the loop goes on
    // until the stop flag is set.
    if (ec || run->stop.load()) return;
    try {
      const auto reply = discovery_reply(std::string_view(buffer.data(), size), http_port,
                                         sender.address().to_string());
      if (reply && !run->stop.load()) {
        boost::system::error_code ignored;
        run->socket.send_to(asio::buffer(*reply), sender, 0, ignored);
      }
    } catch (...) {
      // Out of memory while building the reply: skip this datagram.
    }
  };

  {
    auto work = asio::make_work_guard(run->io);
    while (!run->stop.load()) {
      if (!receiving) {
        receiving = true;
        run->socket.async_receive_from(asio::buffer(buffer), sender, on_datagram);
      }
      // Waits at most the receive time-out; stop() also interrupts the wait at once.
      run->io.run_one_for(RECEIVE_TIMEOUT);
    }
  }
  // Cancel the receive in progress and let it complete before the buffer goes away.
  boost::system::error_code ignored;
  run->socket.close(ignored);
  run->io.restart();
  run->io.run();
}

DiscoveryResponder::DiscoveryResponder(int http_port, std::string host, int port)
    : http_port_(http_port), host_(std::move(host)), port_(port) {}

DiscoveryResponder::~DiscoveryResponder() {
  stop();
  // A loop that outran stop's wait still ends within its receive time-out; join it here so
  // no thread outlives the responder.
  for (auto& run : ending_)
    if (run->thread.joinable()) run->thread.join();
}

bool DiscoveryResponder::running() const { return run_ && !run_->has_ended(); }

void DiscoveryResponder::join_finished_runs() {
  std::erase_if(ending_, [](const std::unique_ptr<Run>& run) {
    if (!run->has_ended()) return false;
    if (run->thread.joinable()) run->thread.join();
    return true;
  });
}

void DiscoveryResponder::start() {
  if (running()) return;
  stop();  // joins a run whose thread has ended by itself and any finished older runs
  namespace asio = boost::asio;

  // Errors leave as system_error("<step>: <description> [<category>:<code>]"), without the
  // source location that Asio attaches, so the caller can print what() as it is.
  auto fail_if = [](const boost::system::error_code& ec, const char* step) {
    if (ec)
      throw boost::system::system_error(
          boost::system::error_code(ec.value(), ec.category()), step);
  };
  boost::system::error_code ec;
  auto run = std::make_unique<Run>();
  // On failure the exception leaves with `run`, whose socket closes as it is destroyed.
  const asio::ip::address_v4 address = asio::ip::make_address_v4(host_, ec);
  fail_if(ec, "bind address");
  run->socket.open(asio::ip::udp::v4(), ec);
  fail_if(ec, "open");
  run->socket.bind(asio::ip::udp::endpoint(address, static_cast<unsigned short>(port_)), ec);
  fail_if(ec, "bind");
  const auto local = run->socket.local_endpoint(ec);
  fail_if(ec, "local address");
  const int bound_port = local.port();

  const long long http_port = http_port_;
  run->thread = std::thread([run = run.get(), http_port] {
    platform::set_thread_name("KavrelLogDiscovery");
    try {
      serve(*run, http_port);
    } catch (...) {
      // Nothing here is expected to throw; the loop simply ends without a word.
    }
    {
      platform::MutexLock lock(run->mutex);
      run->ended = true;
    }
    run->ended_cv.notify_all();
  });
  // Kept until the thread is joined (stop, join_finished_runs, the destructor).
  port_ = bound_port;
  run_ = std::move(run);
}

void DiscoveryResponder::stop() {
  if (run_) {
    std::unique_ptr<Run> run = std::move(run_);
    run_.reset();
    run->stop.store(true);
    run->io.stop();  // ends the wait in progress; the thread then closes its socket
    bool ended;
    {
      const auto deadline = std::chrono::steady_clock::now() + STOP_WAIT;
      platform::MutexLock lock(run->mutex);
      while (!run->ended && std::chrono::steady_clock::now() < deadline) run->ended_cv.wait_until(run->mutex, deadline);
      ended = run->ended;
    }
    if (ended) {
      if (run->thread.joinable()) run->thread.join();
    } else {
      try {
        ending_.push_back(std::move(run));
      } catch (...) {
        // Cannot keep it for later: wait for the loop, which ends within its time-out.
        if (run->thread.joinable()) run->thread.join();
      }
    }
  }
  join_finished_runs();
}

}  // namespace kavrel::log_server
