// LAN discovery responder: answers "KAVREL_LOG_DISCOVER_V1 <nonce>" probes on UDP 50001 from
// private/special-purpose IPv4 peers with "KAVREL_LOG_SERVER_V1 <nonce> <http port>".
// start/stop are called from the main thread; the receive loop runs on its own thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace kavrel {

constexpr int DISCOVERY_PORT = 50001;

// The reply datagram for a probe, or nothing when none is due. Pure.
std::optional<std::string> discovery_reply(std::string_view payload, long long http_port,
                                           std::string_view peer);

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
  struct Run;
  int http_port_;
  std::string host_;
  int port_;
  std::shared_ptr<Run> run_;
};

}  // namespace kavrel
