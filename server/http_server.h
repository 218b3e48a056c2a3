// The log server's HTTP listener: a TCP acceptor on its own thread (KavrelLogHttpServer) and one
// thread per accepted connection, one request per connection. Created, started and stopped by the
// main thread; connection threads only read the shared, immutable Settings.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "server/settings.h"

namespace kavrel {

class KavrelLogHttpServer {
 public:
  // Binds host:port (address reuse on, backlog 5). Throws boost::system::system_error.
  KavrelLogHttpServer(const std::string& host, unsigned short port,
                      std::shared_ptr<const Settings> settings);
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

  // Read time-out on request connections: a stalled peer cannot hold its thread for longer.
  static constexpr std::chrono::seconds READ_TIMEOUT{30};

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kavrel
