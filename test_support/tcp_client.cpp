// The test TCP client over Boost.Asio: each wait runs the client's own io_context for its limit.
#include "test_support/tcp_client.h"

#include <array>
#include <boost/asio.hpp>

namespace kavrel::test_support {
namespace asio = boost::asio;
using asio::ip::tcp;

struct TcpClient::Impl {
  asio::io_context io;
  tcp::socket socket{io};
  bool connected = false;
};

TcpClient::TcpClient(unsigned short port) : TcpClient(port, "127.0.0.1") {}

TcpClient::TcpClient(unsigned short port, const std::string& from_address) : impl_(std::make_unique<Impl>()) {
  boost::system::error_code ec;
  impl_->socket.open(tcp::v4(), ec);
  if (!ec) impl_->socket.bind(tcp::endpoint(asio::ip::make_address_v4(from_address), 0), ec);
  if (!ec) impl_->socket.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port), ec);
  impl_->connected = !ec;
}

TcpClient::~TcpClient() {
  boost::system::error_code ignored;
  impl_->socket.close(ignored);
}

bool TcpClient::connected() const { return impl_->connected; }

void TcpClient::send(const std::string& bytes) {
  boost::system::error_code ignored;
  asio::write(impl_->socket, asio::buffer(bytes), ignored);
}

bool TcpClient::readable_within(std::chrono::milliseconds wait) {
  if (impl_->socket.available() > 0) return true;
  // Only the limit makes it false: a wait that ends in an error (a connection reset, as Windows
  // reports a server's close of an unread connection) is something to read, and the read then
  // sees the close.
  bool ready = false;
  impl_->socket.async_wait(tcp::socket::wait_read, [&](const boost::system::error_code& ec) {
    ready = ec != asio::error::operation_aborted;
  });
  impl_->io.restart();
  impl_->io.run_for(wait);
  if (!impl_->io.stopped()) {
    impl_->socket.cancel();
    impl_->io.restart();
    impl_->io.run();
  }
  return ready;
}

std::string TcpClient::read_to_close(std::chrono::milliseconds limit) {
  std::string got;
  const auto end = std::chrono::steady_clock::now() + limit;
  std::array<char, 4096> buf;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (!readable_within(std::max(left, std::chrono::milliseconds(0)))) return got + "<still open>";
    boost::system::error_code ec;
    const std::size_t n = impl_->socket.read_some(asio::buffer(buf), ec);
    if (ec || n == 0) return got;
    got.append(buf.data(), n);
  }
}

struct PortHolder::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
};

PortHolder::PortHolder() : impl_(std::make_unique<Impl>()) {
  const tcp::endpoint any_port(asio::ip::make_address_v4("127.0.0.1"), 0);
  impl_->acceptor.open(any_port.protocol());
  impl_->acceptor.bind(any_port);
  impl_->acceptor.listen(1);
}

PortHolder::~PortHolder() = default;

unsigned short PortHolder::port() const { return impl_->acceptor.local_endpoint().port(); }

}  // namespace kavrel::test_support
