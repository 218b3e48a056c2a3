// End-to-end: the real server with QSO_BROADCAST sends each stored QSO, and only those, as
// WSJT-X's "Logged ADIF" datagram, decoded here as WSJT-X's NetworkMessage.hpp documents it
// (QDataStream, big-endian: quint32 magic, schema, type; utf8 Id; utf8 ADIF text).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include "test_support/server_process.h"
#include "test_support/udp_probe.h"

namespace kavrel::test_support {
namespace {

struct LoggedAdif {
  std::uint32_t magic = 0, schema = 0, type = 0;
  std::optional<std::string> id, adif;  // nullopt: Qt's null string (length 0xffffffff)
};

// Reads the datagram field by field; nullopt when it ends inside a field or has bytes left over.
std::optional<LoggedAdif> decode(const std::string& d) {
  std::size_t at = 0;
  bool ok = true;
  auto quint32 = [&]() -> std::uint32_t {
    if (d.size() - at < 4) {
      ok = false;
      return 0;
    }
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(d[at++]);
    return v;
  };
  auto utf8 = [&]() -> std::optional<std::string> {
    const std::uint32_t n = quint32();
    if (!ok || n == 0xffffffffu) return std::nullopt;
    if (d.size() - at < n) {
      ok = false;
      return std::nullopt;
    }
    std::string s = d.substr(at, n);
    at += n;
    return s;
  };
  LoggedAdif m;
  m.magic = quint32();
  m.schema = quint32();
  m.type = quint32();
  m.id = utf8();
  m.adif = utf8();
  if (!ok || at != d.size()) return std::nullopt;
  return m;
}

// The ADIF text's single record, from the end of its header to its <EOR>.
std::string record_of(const std::string& adif) {
  const std::size_t eoh = adif.find("<EOH>");
  if (eoh == std::string::npos) return "";
  std::string rest = adif.substr(eoh + 5);
  rest.erase(0, rest.find_first_not_of(" \n"));
  return rest;
}

// Waits for the next minute when the current one is about to end, so that a QSO posted twice
// falls into one minute (the same contact).
void away_from_the_minute_end() {
  const auto now = std::chrono::system_clock::now();
  const auto into = now - std::chrono::floor<std::chrono::minutes>(now);
  if (into > std::chrono::seconds(50)) std::this_thread::sleep_for(std::chrono::seconds(61) - into);
}

TEST(QsoBroadcastEndToEnd, EachStoredQsoGoesToEveryAddressOnce) {
  UdpListener first, second;
  const std::string targets = "127.0.0.1:" + std::to_string(first.port()) + ", localhost:" + std::to_string(second.port());
  ServerProcess server("[Logging]\nSTATION_CALLSIGN = Q0TST\nMY_GRIDSQUARE = PM95\nQSO_BROADCAST = " + targets + "\n");
  server.start();
  ASSERT_TRUE(server.wait_until_serving()) << server.out() << server.err();
  EXPECT_NE(server.out().find("[KAVREL LOG] QSO broadcast (WSJT-X Logged ADIF): " + targets + "\n"), std::string::npos)
      << server.out();

  away_from_the_minute_end();
  const std::string satlog = R"({"call": "W1AW", "mode": "USB", "satellite": "RS-44", "uplinkHz": 145935000, )"
                             R"("downlinkHz": 435795000})";
  const HttpResult posted = http_post("/satlog", satlog);
  ASSERT_EQ(posted.status, 200) << posted.raw << server.out();
  for (UdpListener* listener : {&first, &second}) {
    const std::optional<std::string> datagram = listener->receive();
    ASSERT_TRUE(datagram) << server.out();
    const std::optional<LoggedAdif> m = decode(*datagram);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->magic, 0xadbccbdau);
    EXPECT_EQ(m->schema, 2u);
    EXPECT_EQ(m->type, 12u);
    EXPECT_EQ(m->id, "Kavrel");
    ASSERT_TRUE(m->adif);
    EXPECT_EQ(m->adif->rfind("<adif_ver:5>3.1.4<programid:6>Kavrel<EOH>", 0), 0u) << *m->adif;
    // The record as the monthly log holds it.
    const std::string record = record_of(*m->adif);
    EXPECT_EQ(record.rfind("<CALL:4>W1AW <QSO_DATE:8>", 0), 0u) << record;
    EXPECT_NE(record.find(" <MODE:3>SSB <SUBMODE:3>USB <RST_RCVD:2>59"), std::string::npos) << record;
    EXPECT_TRUE(record.ends_with("<SAT_NAME:5>RS-44 <EOR>")) << record;
  }

  // The same QSO again is a duplicate: recorded, queued, not sent on the LAN again.
  ASSERT_EQ(http_post("/satlog", satlog).status, 200);
  EXPECT_EQ(first.receive(std::chrono::milliseconds(1000)), std::nullopt);
  EXPECT_EQ(second.receive(std::chrono::milliseconds(200)), std::nullopt);

  // A manual entry is sent too.
  const HttpResult manual = http_post(
      "/satlogmanual", R"({"timeBasis": "UTC", "call": "k1abc", "satellite": "SO-50", "mode": "ft4", )"
                       R"("tx": "145.85", "rx": 436.795, "date": "2024-05-01", "time": "0830"})");
  ASSERT_EQ(manual.status, 200) << manual.raw << server.out();
  const std::optional<std::string> datagram = first.receive();
  ASSERT_TRUE(datagram);
  const std::optional<LoggedAdif> m = decode(*datagram);
  ASSERT_TRUE(m && m->adif);
  const std::string record = record_of(*m->adif);
  EXPECT_EQ(record.rfind("<CALL:5>K1ABC <QSO_DATE:8>20240501 <TIME_ON:6>083000 <MODE:4>MFSK <SUBMODE:3>FT4 ", 0), 0u)
      << record;
  EXPECT_TRUE(second.receive());
  EXPECT_EQ(server.interrupt(), 0);
  EXPECT_EQ(server.out().find("[BROADCAST]"), std::string::npos) << server.out();
}

TEST(QsoBroadcastEndToEnd, AnUnusableSettingStopsTheStart) {
  struct Case {
    const char* value;
    const char* line;
  } cases[] = {
      {"127.0.0.1", "[KAVREL LOG ERROR] settings.ini: QSO_BROADCAST is not a list of host:port addresses "
                    "(for example 127.0.0.1:2237): 127.0.0.1 is not host:port\n"},
      {"127.0.0.1:2237 no-such-host.invalid:2237",
       "settings.ini: QSO_BROADCAST: no-such-host.invalid:2237 cannot be resolved to an IPv4 address: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ServerProcess server(std::string("[Logging]\nQSO_BROADCAST = ") + c.value + "\n");
    server.start();
    EXPECT_GT(server.wait_exit(), 0) << server.out() << server.err();
    EXPECT_NE(server.err().find(c.line), std::string::npos) << server.err();
  }
}

}  // namespace
}  // namespace kavrel::test_support
