// The log server's HTTP listener: a TCP acceptor on its own thread (KavrelLogHttpServer) and one
// thread per accepted connection, one request per connection (see README.md). Created, started
// and stopped by the main thread; connection threads only read the shared router.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "http/router.h"

namespace kavrel::http {

class KavrelLogHttpServer {
 public:
  // A connection must have delivered its whole request this long after it was accepted;
  // otherwise it is closed unanswered. One deadline covers head and body together.
  static constexpr std::chrono::seconds REQUEST_DEADLINE{30};
  // Connections served at once; beyond this a new connection is closed as soon as accepted.
  static constexpr std::size_t MAX_CONNECTIONS = 256;

  // Binds host:port (address reuse on, backlog 5); requests go to router, which every
  // connection thread shares, so it lives as long as the last of them. Throws
  // std::runtime_error with a description for the console (a taken port is named as such).
  KavrelLogHttpServer(const std::string& host, unsigned short port,
                      std::shared_ptr<const Router> router,
                      std::chrono::milliseconds request_deadline = REQUEST_DEADLINE,
                      std::size_t max_connections = MAX_CONNECTIONS);
  ~KavrelLogHttpServer();
  KavrelLogHttpServer(const KavrelLogHttpServer&) = delete;
  KavrelLogHttpServer& operator=(const KavrelLogHttpServer&) = delete;

  unsigned short port() const;  // the port actually bound

  // Starts the accept loop on the thread KavrelLogHttpServer.
  void start();
  bool running() const;
  // Asks the accept loop to stop, waits until it has (it looks every half second), and closes
  // the listening socket. Connections already accepted go on on their own threads.
  void shutdown();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kavrel::http
