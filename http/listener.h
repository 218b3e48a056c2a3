// The log server's HTTP listener: asynchronous accepts and reads on one I/O thread
// (KavrelLogHttpServer) and route work on a small fixed pool (KavrelLogRequest), one request per
// connection (see README.md). The route threads only read the shared router.
// Starts: start(), on the owning thread (the main thread). Stops and joins: shutdown() or the
// destructor, on that thread, after the routes already running end. Blocks: only shutdown();
// requests not yet answered are dropped, and the deadlines close slow connections.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "http/router.h"

namespace kavrel::http {

class KavrelLogHttpServer {
 public:
  // A connection must have delivered its whole request this long after it was accepted;
  // otherwise it is closed unanswered. One deadline covers head and body together.
  static constexpr std::chrono::seconds REQUEST_DEADLINE{30};
  // A POST body (at most 16 KiB) must have arrived this long after the end of its head, within
  // the request's deadline. A station on the LAN sends it with its head; 16 KiB over the slowest
  // Wi-Fi link takes well under a second, so 5 s leaves room for a congested one, while a peer
  // that trickles its body holds its place for 5 s instead of 30.
  static constexpr std::chrono::seconds BODY_DEADLINE{5};
  // Connections served at once; one peer address holds at most half of them (address_share). A
  // new connection beyond this takes the place of the one that has waited longest for its whole
  // request (head and body), which is closed unanswered; when every connection has sent its
  // whole request, the new one is closed as soon as accepted. A new connection from an address
  // that holds its share takes the place of that address's connection waiting longest, or is
  // closed when none of its connections waits.
  static constexpr std::size_t MAX_CONNECTIONS = 256;
  // Threads that run routes (which may wait for the logbook or the disk). Requests beyond this
  // many at once wait for one, except GET routes registered with Router::get_inline, which
  // run on the I/O thread.
  static constexpr std::size_t ROUTE_THREADS = 16;

  // Binds host:port (address reuse on, the system's largest listen backlog); requests go to
  // router, which the route threads share. Throws std::runtime_error with a description for the
  // console (a taken port is named as such).
  KavrelLogHttpServer(const std::string& host, unsigned short port,
                      std::shared_ptr<const Router> router,
                      std::chrono::milliseconds request_deadline = REQUEST_DEADLINE,
                      std::size_t max_connections = MAX_CONNECTIONS,
                      std::chrono::milliseconds body_deadline = BODY_DEADLINE);
  ~KavrelLogHttpServer();
  KavrelLogHttpServer(const KavrelLogHttpServer&) = delete;
  KavrelLogHttpServer& operator=(const KavrelLogHttpServer&) = delete;

  unsigned short port() const;  // the port actually bound

  // Starts the I/O thread with the accept loop, and the route threads. Once only.
  void start();
  bool running() const;
  // Stops accepting and closes the listening socket, lets routes already running finish (their
  // replies may still go out), then stops and joins every thread and closes the connections
  // still open, unanswered: a request whose route has not started never runs. Blocks until done;
  // the destructor calls it.
  void shutdown();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Descriptors a process keeps back from connections, for the logbook, the uploads and TQSL.
constexpr std::uint64_t DESCRIPTOR_RESERVE = 64;

// The connection cap for a process that may hold descriptor_limit descriptors (nothing: no
// limit): configured, lowered to leave DESCRIPTOR_RESERVE of them free; under a limit below
// twice the reserve, half the limit; never below 1.
std::size_t connection_cap(std::size_t configured, std::optional<std::uint64_t> descriptor_limit);

}  // namespace kavrel::http
