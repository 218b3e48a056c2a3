// The UDP exchange over Boost.Asio, bounded by its wait.
#include "test_support/udp_probe.h"

#include <array>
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

}  // namespace kavrel::test_support
