// The UDP side of the tests: one datagram to a port of 127.0.0.1 and the first datagram back,
// as the station controller's discovery probe does it; a holder of a UDP port; and a listener
// that takes the datagrams a program sends to a port of 127.0.0.1.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace kavrel::test_support {

// Sends payload from a fresh socket to 127.0.0.1:port and waits up to wait for one reply to
// that socket; nullopt when none came.
std::optional<std::string> udp_exchange(const std::string& payload, unsigned short port,
                                        std::chrono::milliseconds wait = std::chrono::seconds(2));

// A UDP socket bound to a port on every address (0.0.0.0), without address reuse: the port
// taken the way another program takes it. Released with the object.
class UdpPortHolder {
 public:
  explicit UdpPortHolder(unsigned short port);
  ~UdpPortHolder();
  UdpPortHolder(const UdpPortHolder&) = delete;
  UdpPortHolder& operator=(const UdpPortHolder&) = delete;
  // False when the port could not be bound.
  bool bound() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A UDP socket bound to 127.0.0.1 on a free port, reading the datagrams sent to it. One thread.
class UdpListener {
 public:
  UdpListener();
  ~UdpListener();
  UdpListener(const UdpListener&) = delete;
  UdpListener& operator=(const UdpListener&) = delete;
  unsigned short port() const;
  // The next datagram (whole, up to 64 KiB), waiting up to wait; nullopt when none came.
  std::optional<std::string> receive(std::chrono::milliseconds wait = std::chrono::seconds(5));

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kavrel::test_support
