// A TCP client for tests of the listener and the server: connects to 127.0.0.1 (from 127.0.0.1
// or another loopback address of the test's choice, as another host on the LAN), sends bytes,
// and reads with time limits, on every platform. One thread uses one client.
#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace kavrel::test_support {

class TcpClient {
 public:
  explicit TcpClient(unsigned short port);  // connects; see connected()
  TcpClient(unsigned short port, const std::string& from_address);  // from 127.0.0.2, say
  ~TcpClient();
  TcpClient(const TcpClient&) = delete;
  TcpClient& operator=(const TcpClient&) = delete;

  bool connected() const;
  void send(const std::string& bytes);
  // True once the server has answered or closed: a read would not block.
  bool readable_within(std::chrono::milliseconds wait);
  // Everything up to the server's close, or what came within the limit + "<still open>".
  std::string read_to_close(std::chrono::milliseconds limit);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A listening TCP socket on 127.0.0.1 that holds a port the way another program would (no
// address reuse); port() tells which one the system picked.
class PortHolder {
 public:
  PortHolder();
  ~PortHolder();
  unsigned short port() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kavrel::test_support
