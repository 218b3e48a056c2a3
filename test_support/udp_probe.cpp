// The UDP exchange over Boost.Asio, bounded by its wait, and the UDP port holder.
#include "test_support/udp_probe.h"

#include <array>
#include <vector>
#include <boost/asio.hpp>

namespace kavrel::test_support {

std::optional<std::string> udp_exchange(const std::string& payload, unsigned short port,
                                        std::chrono::milliseconds wait) {
  namespace asio = boost::asio;
  using asio::ip::udp;
  asio::io_context io;
  const auto loopback = asio::ip::make_address_v4("127.0.0.1");
  udp::socket socket(io, udp::endpoint(loopback, 0));
  socket.send_to(asio::buffer(payload), udp::endpoint(loopback, port));
  std::array<char, 512> buffer{};
  udp::endpoint sender;
  std::optional<std::string> got;
  socket.async_receive_from(asio::buffer(buffer), sender,
                            [&](const boost::system::error_code& ec, std::size_t n) {
                              if (!ec) got = std::string(buffer.data(), n);
                            });
  io.run_for(wait);
  return got;
}

struct UdpPortHolder::Impl {
  boost::asio::io_context io;
  boost::asio::ip::udp::socket socket{io};
  bool bound = false;
};

UdpPortHolder::UdpPortHolder(unsigned short port) : impl_(std::make_unique<Impl>()) {
  namespace asio = boost::asio;
  boost::system::error_code ec;
  impl_->socket.open(asio::ip::udp::v4(), ec);
  if (!ec) impl_->socket.bind(asio::ip::udp::endpoint(asio::ip::address_v4::any(), port), ec);
  impl_->bound = !ec;
}

UdpPortHolder::~UdpPortHolder() = default;

bool UdpPortHolder::bound() const { return impl_->bound; }

struct UdpListener::Impl {
  boost::asio::io_context io;
  boost::asio::ip::udp::socket socket{io};
};

UdpListener::UdpListener() : impl_(std::make_unique<Impl>()) {
  namespace asio = boost::asio;
  impl_->socket.open(asio::ip::udp::v4());
  impl_->socket.bind(asio::ip::udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
}

UdpListener::~UdpListener() = default;

unsigned short UdpListener::port() const { return impl_->socket.local_endpoint().port(); }

std::optional<std::string> UdpListener::receive(std::chrono::milliseconds wait) {
  namespace asio = boost::asio;
  std::vector<char> buffer(65536);
  asio::ip::udp::endpoint sender;
  std::optional<std::string> got;
  bool done = false;
  impl_->socket.async_receive_from(asio::buffer(buffer), sender,
                                   [&](const boost::system::error_code& ec, std::size_t n) {
                                     done = true;
                                     if (!ec) got = std::string(buffer.data(), n);
                                   });
  impl_->io.restart();
  impl_->io.run_for(wait);
  if (!done) {
    impl_->socket.cancel();
    impl_->io.restart();
    impl_->io.run();  // the cancelled receive's handler, so the buffer is no longer used
  }
  return got;
}

}  // namespace kavrel::test_support
