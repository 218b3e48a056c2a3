// LAN discovery responder: answers "KAVREL_LOG_DISCOVER_V1 <nonce>" probes on UDP 50001 from
// private/special-purpose IPv4 peers with "KAVREL_LOG_SERVER_V1 <nonce> <http port>".
// discovery_reply is pure and may be called from any thread.
// Starts: start(), on the main thread (the receive loop runs on a thread of its own). Stops and
// joins: stop() on the main thread, waiting at most STOP_WAIT; a loop that outlasts it ends within
// its receive time-out and is joined by the next start, stop or the destructor. Blocks: only those.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavrel::log_server {

constexpr int DISCOVERY_PORT = 50001;

// The reply datagram for a probe, or nothing when none is due. Pure.
std::optional<std::string> discovery_reply(std::string_view payload, long long http_port,
                                           std::string_view peer);

// Strict dotted-quad IPv4 text (four decimal parts 0-255, no leading zeros) as a host-order
// number; nothing for any other text.
std::optional<std::uint32_t> parse_ipv4(std::string_view text);

// True when discovery may answer this address: a special-purpose block that is not globally
// reachable (private use, loopback, link local, ...), but not 0.0.0.0, 192.0.0.9, 192.0.0.10
// nor the shared address space 100.64.0.0/10.
bool discovery_peer_allowed(std::uint32_t address);

class DiscoveryResponder {
 public:
  explicit DiscoveryResponder(int http_port, std::string host = "0.0.0.0",
                              int port = DISCOVERY_PORT);
  ~DiscoveryResponder();
  DiscoveryResponder(const DiscoveryResponder&) = delete;
  DiscoveryResponder& operator=(const DiscoveryResponder&) = delete;

  // Binds and starts the receive thread; does nothing when running. Throws
  // boost::system::system_error when the socket cannot be created or bound.
  void start();
  // Stops the thread (waits at most 1 s) and releases the socket. Never throws.
  void stop();

  int port() const { return port_; }   // after start: the port actually bound
  bool running() const;

 private:
  struct Run;  // one start..stop: socket, stop flag and thread; outlives its thread
  // The body of the receive thread of one run.
  static void serve(Run& run, long long http_port);
  void join_finished_runs();

  int http_port_;
  std::string host_;
  int port_;
  std::unique_ptr<Run> run_;
  // Runs whose thread had not ended within stop's wait; joined once they have ended.
  std::vector<std::unique_ptr<Run>> ending_;
};

}  // namespace kavrel::log_server
