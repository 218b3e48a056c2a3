// Tests of the LAN discovery responder: the pure reply function over tables of peers,
// payloads and ports, then the running responder over loopback UDP (ports picked by the
// system, so these cases never clash with a running server).
#include "log_server/discovery.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/system/system_error.hpp>

#include "test_support/environment.h"

namespace {

namespace asio = boost::asio;
using asio::ip::udp;
using namespace std::chrono_literals;

const std::string kNonce = "0123456789abcdef";
const std::string kProbe = "KAVREL_LOG_DISCOVER_V1 " + kNonce;
const std::string kReply5000 = "KAVREL_LOG_SERVER_V1 0123456789abcdef 5000";

// ---- discovery_reply: peers ----

TEST(DiscoveryReply, AnswersSpecialPurposePeers) {
  for (const char* peer :
       {"192.168.1.20", "127.0.0.1", "10.1.2.3", "172.31.255.254", "169.254.10.10", "192.0.0.8",
        "0.0.0.1", "0.255.255.255", "10.0.0.0", "10.255.255.255", "127.255.255.255",
        "172.16.0.0", "192.0.0.0", "192.0.0.11", "192.0.0.170", "192.0.0.171", "192.0.0.255",
        "192.0.2.1", "192.168.255.255", "198.18.0.1", "198.19.255.255", "198.51.100.7",
        "203.0.113.200", "240.0.0.1", "254.1.2.3", "255.255.255.255"}) {
    SCOPED_TRACE(peer);
    const auto reply = kavrel::log_server::discovery_reply(kProbe, 5000, peer);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(*reply, kReply5000);
  }
}

TEST(DiscoveryReply, IgnoresGlobalSharedAndRefusedPeers) {
  for (const char* peer :
       {"172.32.0.1", "100.64.0.1", "100.127.255.255", "192.0.0.9", "192.0.0.10", "0.0.0.0",
        "8.8.8.8", "1.1.1.1", "9.255.255.255", "11.0.0.0", "126.255.255.255", "128.0.0.0",
        "169.253.255.255", "169.255.0.0", "172.15.255.255", "192.0.1.0", "192.0.3.0",
        "192.167.255.255", "192.169.0.0", "198.17.255.255", "198.20.0.0", "198.51.101.0",
        "203.0.114.0", "224.0.0.1", "239.255.255.255"}) {
    SCOPED_TRACE(peer);
    EXPECT_FALSE(kavrel::log_server::discovery_reply(kProbe, 5000, peer).has_value());
  }
}

TEST(DiscoveryReply, IgnoresPeerTextThatIsNotStrictDottedIpv4) {
  for (const char* peer :
       {"", "192.168.1", "192.168.1.20.1", "192.168.1.256", "192.168.1.-1", "192.168.1.",
        ".192.168.1.20", "192..168.1", "01.2.3.4", "10.01.2.3", "10.1.2.00", "10.1.2.0001",
        "0x0a.1.2.3", " 10.1.2.3", "10.1.2.3 ", "10.1.2.3\n", "10.1.2.3/8", "::1",
        "::ffff:10.1.2.3", "localhost", "１０.1.2.3", "4294967295"}) {
    SCOPED_TRACE(peer);
    EXPECT_FALSE(kavrel::log_server::discovery_reply(kProbe, 5000, peer).has_value());
  }
  // A peer text with an embedded NUL must not be cut short at it.
  EXPECT_FALSE(kavrel::log_server::discovery_reply(kProbe, 5000, std::string("10.1.2.3\0", 9)).has_value());
}

TEST(DiscoveryReply, ParsesIpv4Strictly) {
  EXPECT_EQ(kavrel::log_server::parse_ipv4("0.0.0.0"), 0u);
  EXPECT_EQ(kavrel::log_server::parse_ipv4("255.255.255.255"), 0xffffffffu);
  EXPECT_EQ(kavrel::log_server::parse_ipv4("192.168.1.20"), 0xc0a80114u);
  EXPECT_EQ(kavrel::log_server::parse_ipv4("10.0.200.9"), 0x0a00c809u);
  EXPECT_FALSE(kavrel::log_server::parse_ipv4("1.2.3.04"));
  EXPECT_FALSE(kavrel::log_server::parse_ipv4("256.0.0.0"));
}

// ---- discovery_reply: payloads ----

TEST(DiscoveryReply, AnswersOnlyTheExactProbe) {
  struct Case {
    std::string payload;
    bool answered;
  };
  const Case cases[] = {
      {kProbe, true},
      {"KAVREL_LOG_DISCOVER_V1 ffffffffffffffff", true},
      {"KAVREL_LOG_DISCOVER_V1 0000000000000000", true},
      {"KAVREL_LOG_DISCOVER_V1 0123456789ABCDEF", false},   // upper-case hex
      {"KAVREL_LOG_DISCOVER_V1 0123456789abcdeF", false},
      {"KAVREL_LOG_DISCOVER_V1 0123456789abcde", false},    // 15 digits
      {"KAVREL_LOG_DISCOVER_V1 0123456789abcdef0", false},  // 17 digits
      {kProbe + "\n", false},
      {kProbe + "\r\n", false},
      {kProbe + " ", false},
      {kProbe + std::string(1, '\0'), false},
      {" " + kProbe, false},
      {"KAVREL_LOG_DISCOVER_V2 " + kNonce, false},
      {"KAVREL_LOG_DISCOVER_V10 " + kNonce, false},
      {"kavrel_log_discover_v1 " + kNonce, false},
      {"KAVREL_LOG_DISCOVER_V1  0123456789abcde", false},  // two blanks, right length
      {"KAVREL_LOG_DISCOVER_V1\t" + kNonce, false},
      {"KAVREL_LOG_DISCOVER_V1 0123456789abcdeg", false},
      {"KAVREL_LOG_DISCOVER_V1 0123456789abcd\n", false},
      {"KAVREL_LOG_DISCOVER_V1 " + std::string("0123456789abcd\0f", 16), false},
      {"KAVREL_LOG_DISCOVER_V1 ", false},
      {"KAVREL_LOG_SERVER_V1 " + kNonce + " 5000", false},
      {"", false},
      {std::string(39, 'a'), false},
      {kProbe + std::string(128 - kProbe.size(), 'x'), false},  // a truncated long datagram
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.payload));
    EXPECT_EQ(kavrel::log_server::discovery_reply(c.payload, 5000, "192.168.1.20").has_value(), c.answered);
  }
}

// ---- discovery_reply: HTTP port and the reply bytes ----

TEST(DiscoveryReply, ReplyCarriesNonceAndPortInDecimal) {
  const auto reply = kavrel::log_server::discovery_reply(kProbe, 5000, "192.168.1.20");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->size(), 42u);
  EXPECT_EQ(*reply, kReply5000);

  const auto other = kavrel::log_server::discovery_reply("KAVREL_LOG_DISCOVER_V1 a1b2c3d4e5f60789", 8080,
                                             "10.1.2.3");
  ASSERT_TRUE(other);
  EXPECT_EQ(*other, "KAVREL_LOG_SERVER_V1 a1b2c3d4e5f60789 8080");

  const auto lowest = kavrel::log_server::discovery_reply(kProbe, 1, "127.0.0.1");
  ASSERT_TRUE(lowest);
  EXPECT_EQ(*lowest, "KAVREL_LOG_SERVER_V1 0123456789abcdef 1");
  EXPECT_EQ(lowest->size(), 39u);

  const auto highest = kavrel::log_server::discovery_reply(kProbe, 65535, "127.0.0.1");
  ASSERT_TRUE(highest);
  EXPECT_EQ(*highest, "KAVREL_LOG_SERVER_V1 0123456789abcdef 65535");
  EXPECT_EQ(highest->size(), 43u);
}

TEST(DiscoveryReply, NoReplyForHttpPortOutOfRange) {
  for (long long port : {0LL, -1LL, -5000LL, 65536LL, 70000LL, 4294972296LL}) {
    SCOPED_TRACE(port);
    EXPECT_FALSE(kavrel::log_server::discovery_reply(kProbe, port, "192.168.1.20").has_value());
  }
}

// ---- the running responder over loopback ----

// Open descriptors and threads of this process as Linux's /proc lists them, to show that
// nothing is left behind; nothing where there is no such /proc (Windows, under Wine too).
struct ProcessCounts {
  std::size_t descriptors = 0;
  std::size_t threads = 0;
  bool operator==(const ProcessCounts&) const = default;
};
std::ostream& operator<<(std::ostream& os, const ProcessCounts& c) {
  return os << c.descriptors << " descriptors, " << c.threads << " threads";
}
std::optional<ProcessCounts> process_counts() {
  if (kavrel::test_support::windows_host() || !std::filesystem::exists("/proc/self/task")) return std::nullopt;
  const auto count_entries = [](const char* dir) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++n;
    return n;
  };
  return ProcessCounts{count_entries("/proc/self/fd"), count_entries("/proc/self/task")};
}

class DiscoveryLoopback : public ::testing::Test {
 protected:
  static asio::ip::address_v4 loopback() { return asio::ip::make_address_v4("127.0.0.1"); }

  void send(const std::string& data, int port) {
    client_.send_to(asio::buffer(data), udp::endpoint(loopback(), static_cast<unsigned short>(port)));
  }

  // The next datagram for the client, or nothing within the wait.
  std::optional<std::string> receive(std::chrono::milliseconds wait = 2000ms,
                                     udp::endpoint* from = nullptr) {
    std::array<char, 512> buffer{};
    udp::endpoint sender;
    std::optional<std::string> got;
    client_.async_receive_from(asio::buffer(buffer), sender,
                               [&](const boost::system::error_code& ec, std::size_t n) {
                                 if (!ec) got = std::string(buffer.data(), n);
                               });
    io_.restart();
    io_.run_for(wait);
    if (!io_.stopped()) {
      client_.cancel();
      io_.restart();
      io_.run();
    }
    if (got && from) *from = sender;
    return got;
  }

  asio::io_context io_;
  udp::socket client_{io_, udp::endpoint(loopback(), 0)};
};

TEST_F(DiscoveryLoopback, RepliesToTheProbeSourcePort) {
  kavrel::log_server::DiscoveryResponder responder(5000, "127.0.0.1", 0);
  EXPECT_FALSE(responder.running());
  responder.start();
  ASSERT_TRUE(responder.running());
  ASSERT_NE(responder.port(), 0);

  send(kProbe, responder.port());
  udp::endpoint from;
  const auto reply = receive(2000ms, &from);
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, kReply5000);
  EXPECT_EQ(from.port(), responder.port());
  EXPECT_EQ(from.address().to_string(), "127.0.0.1");
}

TEST_F(DiscoveryLoopback, BadAndOversizedDatagramsGetNoReplyAndTheLoopGoesOn) {
  kavrel::log_server::DiscoveryResponder responder(5000, "127.0.0.1", 0);
  responder.start();
  // Every bad datagram goes first; the first datagram back must answer the good probe.
  send("KAVREL_LOG_DISCOVER_V1 0123456789ABCDEF", responder.port());
  send(kProbe + "\n", responder.port());
  send(std::string(200, 'x'), responder.port());
  send(kProbe + std::string(200 - kProbe.size(), ' '), responder.port());  // a probe, then junk
  send(std::string(), responder.port());
  send("KAVREL_LOG_DISCOVER_V1 fedcba9876543210", responder.port());
  const auto reply = receive();
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, "KAVREL_LOG_SERVER_V1 fedcba9876543210 5000");
  EXPECT_TRUE(responder.running());

  send(kProbe, responder.port());
  EXPECT_EQ(receive(), kReply5000);
}

TEST_F(DiscoveryLoopback, RunsButNeverRepliesWithHttpPortOutOfRange) {
  for (int http_port : {0, 65536}) {
    SCOPED_TRACE(http_port);
    kavrel::log_server::DiscoveryResponder responder(http_port, "127.0.0.1", 0);
    responder.start();
    EXPECT_TRUE(responder.running());
    send(kProbe, responder.port());
    EXPECT_FALSE(receive(400ms));
    EXPECT_TRUE(responder.running());
  }
}

TEST_F(DiscoveryLoopback, NoReplyAfterStopAndThePortIsFree) {
  kavrel::log_server::DiscoveryResponder responder(5000, "127.0.0.1", 0);
  responder.start();
  const int port = responder.port();
  send(kProbe, port);
  ASSERT_EQ(receive(), kReply5000);

  responder.stop();
  EXPECT_FALSE(responder.running());
  send(kProbe, port);
  EXPECT_FALSE(receive(400ms));

  // The socket is released: someone else may bind the port now.
  udp::socket other(io_);
  other.open(udp::v4());
  boost::system::error_code ec;
  other.bind(udp::endpoint(loopback(), static_cast<unsigned short>(port)), ec);
  EXPECT_FALSE(ec) << ec.message();
}

TEST_F(DiscoveryLoopback, StartAndStopAreIdempotent) {
  kavrel::log_server::DiscoveryResponder never_started(5000, "127.0.0.1", 0);
  never_started.stop();
  never_started.stop();
  EXPECT_FALSE(never_started.running());

  kavrel::log_server::DiscoveryResponder responder(5000, "127.0.0.1", 0);
  responder.start();
  const int port = responder.port();
  const std::optional<ProcessCounts> running = process_counts();
  responder.start();  // already running: nothing changes
  EXPECT_EQ(responder.port(), port);
  EXPECT_TRUE(responder.running());
  if (running) {
    EXPECT_EQ(process_counts(), running);
  }
  send(kProbe, port);
  EXPECT_EQ(receive(), kReply5000);
  EXPECT_FALSE(receive(300ms));  // one socket, one loop: exactly one reply

  responder.stop();
  responder.stop();
  EXPECT_FALSE(responder.running());
  if (running) {
    EXPECT_EQ(process_counts()->threads, running->threads - 1);
  }
}

TEST_F(DiscoveryLoopback, RestartsAfterStop) {
  kavrel::log_server::DiscoveryResponder responder(5000, "127.0.0.1", 0);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    responder.start();
    ASSERT_TRUE(responder.running());
    send(kProbe, responder.port());
    EXPECT_EQ(receive(), kReply5000);
    responder.stop();
    EXPECT_FALSE(responder.running());
  }
  // The responder keeps the port it bound first and binds it again.
  const int port = responder.port();
  responder.start();
  EXPECT_EQ(responder.port(), port);
  send(kProbe, port);
  EXPECT_EQ(receive(), kReply5000);
}

TEST_F(DiscoveryLoopback, PortTakenFailsWithNothingLeftOpen) {
  const int port = client_.local_endpoint().port();  // the client already holds it
  const std::optional<ProcessCounts> before = process_counts();
  kavrel::log_server::DiscoveryResponder responder(5000, "127.0.0.1", port);
  try {
    responder.start();
    ADD_FAILURE() << "start bound a port that is taken";
  } catch (const boost::system::system_error& e) {
    EXPECT_EQ(e.code(), asio::error::address_in_use);
    EXPECT_EQ(std::string(e.what()).find(" at "), std::string::npos) << e.what();
  }
  EXPECT_FALSE(responder.running());
  if (before) {
    EXPECT_EQ(process_counts(), before);
  }
  responder.stop();  // harmless after a failed start

  // Once the holder lets go, the port can be bound by someone else, and by the responder.
  client_.close();
  udp::socket other(io_);
  other.open(udp::v4());
  boost::system::error_code ec;
  other.bind(udp::endpoint(loopback(), static_cast<unsigned short>(port)), ec);
  EXPECT_FALSE(ec) << ec.message();
  other.close();
  responder.start();
  EXPECT_TRUE(responder.running());
  EXPECT_EQ(responder.port(), port);
}

TEST_F(DiscoveryLoopback, BadBindAddressFails) {
  kavrel::log_server::DiscoveryResponder responder(5000, "not-an-address", 0);
  EXPECT_THROW(responder.start(), boost::system::system_error);
  EXPECT_FALSE(responder.running());
}

TEST_F(DiscoveryLoopback, DestructorStopsARunningResponder) {
  int port = 0;
  {
    kavrel::log_server::DiscoveryResponder responder(5000, "127.0.0.1", 0);
    responder.start();
    port = responder.port();
  }
  send(kProbe, port);
  EXPECT_FALSE(receive(300ms));
}

}  // namespace
