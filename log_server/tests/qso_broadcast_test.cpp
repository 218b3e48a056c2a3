// The QSO broadcast: WSJT-X's "Logged ADIF" datagram byte by byte, the QSO_BROADCAST reader and
// its start-up line, and the sender to a UDP listener (a datagram per target, a failure one line).
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "formats/settings.h"
#include "log_server/logged_adif.h"
#include "log_server/qso_broadcast.h"
#include "log_server/startup_settings.h"
#include "test_support/console_recording.h"
#include "test_support/udp_probe.h"

namespace kavrel::log_server {
namespace {

std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

TEST(LoggedAdif, DatagramByteByByte) {
  const std::string record = "<CALL:4>W1AW <MODE:3>SSB <SUBMODE:3>USB <EOR>\n";
  const std::string adif = logged_adif_text(record);
  EXPECT_EQ(adif, "<adif_ver:5>3.1.4<programid:6>Kavrel<EOH>\n<CALL:4>W1AW <MODE:3>SSB <SUBMODE:3>USB <EOR>");
  const std::string expected = bytes({0xad, 0xbc, 0xcb, 0xda,  // magic
                                      0, 0, 0, 2,              // schema
                                      0, 0, 0, 12,             // Logged ADIF
                                      0, 0, 0, 6}) +           // Id: 6 bytes
                               "Kavrel" + bytes({0, 0, 0, static_cast<int>(adif.size())}) + adif;
  EXPECT_EQ(encode_logged_adif("Kavrel", adif), expected);
  // Lengths count bytes, in four big-endian bytes; an empty text is a zero count, not null.
  const std::string long_text(0x10203, 'x');
  const std::string encoded = encode_logged_adif("", long_text);
  EXPECT_EQ(encoded.substr(12, 8), bytes({0, 0, 0, 0, 0, 1, 2, 3}));
  EXPECT_EQ(encoded.size(), 20u + long_text.size());
  EXPECT_EQ(encode_logged_adif("\u65e5", "").substr(12), bytes({0, 0, 0, 3, 0xe6, 0x97, 0xa5, 0, 0, 0, 0}));
}

TEST(QsoBroadcastSetting, HostPortListsSeparatedByCommasOrBlanks) {
  using Targets = std::vector<BroadcastTarget>;
  struct Case {
    const char* value;
    Targets targets;
  } good[] = {
      {"", {}},
      {"  ", {}},
      {"127.0.0.1:2237", {{"127.0.0.1", 2237}}},
      {"127.0.0.1:2237, 192.168.1.255:2238 gridtracker.lan:2333",
       {{"127.0.0.1", 2237}, {"192.168.1.255", 2238}, {"gridtracker.lan", 2333}}},
      {",localhost:1,,", {{"localhost", 1}}},
      {"a:65535", {{"a", 65535}}},
  };
  for (const Case& c : good) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(parse_qso_broadcast(c.value), c.targets);
  }
  const char* bad[] = {"127.0.0.1", "127.0.0.1:", ":2237", "127.0.0.1:0", "127.0.0.1:65536", "127.0.0.1:22a",
                       "127.0.0.1:+22", "[::1]:2237", "host_name:2237", "127.0.0.1;2237"};
  for (const char* value : bad) {
    SCOPED_TRACE(value);
    EXPECT_THROW(parse_qso_broadcast(value), std::invalid_argument);
  }
  std::string many;
  for (int i = 0; i <= static_cast<int>(QSO_BROADCAST_MAX_TARGETS); ++i) many += "h:" + std::to_string(1000 + i) + " ";
  EXPECT_THROW(parse_qso_broadcast(many), std::invalid_argument);
  EXPECT_EQ(startup_setting_problems(formats::Settings::parse("[Logging]\nQSO_BROADCAST = 127.0.0.1:2237\n")),
            std::vector<std::string>{});
  EXPECT_EQ(startup_setting_problems(formats::Settings::parse("[Logging]\nQSO_BROADCAST = 127.0.0.1\n")),
            std::vector<std::string>{"[KAVREL LOG ERROR] settings.ini: QSO_BROADCAST is not a list of host:port "
                                     "addresses (for example 127.0.0.1:2237): 127.0.0.1 is not host:port"});
  EXPECT_EQ(QsoBroadcast::from_settings(formats::Settings::parse("[Logging]\nQSO_BROADCAST =\n")), nullptr);
  EXPECT_EQ(QsoBroadcast::from_settings(formats::Settings::parse("[Logging]\n")), nullptr);
}

TEST(QsoBroadcastSender, EachTargetGetsTheDatagramAndAFailureIsOneLine) {
  test_support::UdpListener first, second;
  const QsoBroadcast broadcast({{"127.0.0.1", first.port()}, {"localhost", second.port()}});
  EXPECT_EQ(broadcast.description(), "127.0.0.1:" + std::to_string(first.port()) + ", localhost:" +
                                         std::to_string(second.port()));
  const std::string record = "<CALL:4>W1AW <MODE:2>FM <EOR>\n";
  test_support::start_console_recording();
  broadcast.send(record);
  // A datagram beyond UDP's size cannot be sent: one line per target, and send() returns.
  broadcast.send(std::string(70000, 'x'));
  const std::string console = test_support::stop_console_recording();
  const std::string expected = encode_logged_adif("Kavrel", logged_adif_text(record));
  EXPECT_EQ(first.receive(), expected);
  EXPECT_EQ(second.receive(), expected);
  EXPECT_EQ(first.receive(std::chrono::milliseconds(200)), std::nullopt);
  EXPECT_NE(console.find("[BROADCAST] Logged ADIF not sent to 127.0.0.1:" + std::to_string(first.port()) + ": "),
            std::string::npos) << console;
  EXPECT_NE(console.find("[BROADCAST] Logged ADIF not sent to localhost:"), std::string::npos) << console;
  EXPECT_EQ(std::count(console.begin(), console.end(), '\n'), 2) << console;
  EXPECT_THROW(QsoBroadcast({{"no-such-host.invalid", 2237}}), std::runtime_error);
}

}  // namespace
}  // namespace kavrel::log_server
