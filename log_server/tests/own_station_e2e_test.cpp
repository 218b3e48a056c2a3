// End-to-end: the QSO's own station (myGrid, myVuccGrids, myState) through the running server:
// every bad shape refused before anything is written, the record's MY_ fields as given, a home
// QSO written as before, and the logbook's search giving them back. On port 5000.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/platform.h"
#include "test_support/server_process.h"

namespace kavrel::test_support {
namespace {
namespace fs = std::filesystem;

const char* const SETTINGS = "[Logging]\nSTATION_CALLSIGN = Q1ABC\nMY_GRIDSQUARE = FN31\n";

// A /satlog body for call, with the own-station members given (already JSON text, may be empty).
std::string satlog(const std::string& call, const std::string& own = "") {
  return R"({"call": ")" + call + R"(", "mode": "FM", "satellite": "SO-50", "uplinkHz": 145850000, )"
         R"("downlinkHz": 436795000)" + (own.empty() ? "" : ", " + own) + "}";
}

std::string monthly_logs(const fs::path& dir) {
  std::string all;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().extension() == ".adi") all += read_file(e.path());
  }
  return all;
}

TEST(OwnStationEndToEnd, BadShapesAre400NamingTheMemberAndWriteNothing) {
  ServerProcess server{std::string(SETTINGS)};
  server.start();
  ASSERT_TRUE(server.wait_until_serving()) << server.out() << server.err();
  const struct {
    const char* own;
    const char* message;  // its start
  } cases[] = {
      {R"("myGrid": "FN4")", "Invalid myGrid: "},
      {R"("myGrid": "FZ42")", "Invalid myGrid: "},
      {R"("myGrid": 42)", "Invalid myGrid: "},
      {R"("myVuccGrids": "FN42,FN44")", "Invalid myVuccGrids: "},
      {R"("myVuccGrids": "FN42,FN43,FN44")", "Invalid myVuccGrids: "},
      {R"("myVuccGrids": "FN42,FN42")", "Invalid myVuccGrids: "},
      {R"("myGrid": "FN31", "myVuccGrids": "FN42,FN43")", "myGrid FN31 is not in myVuccGrids FN42,FN43"},
      {R"("myState": "ZZ")", "Invalid myState: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.own);
    const HttpResult reply = http_post("/satlog", satlog("W1AW", c.own));
    EXPECT_EQ(reply.status, 400) << reply.raw;
    EXPECT_NE(reply.body.find(std::string(R"("message": ")") + c.message), std::string::npos) << reply.body;
  }
  const HttpResult manual = http_post("/satlogmanual", R"({"call": "W1AW", "satellite": "SO-50", "mode": "FM", )"
                                                       R"("tx": "145.85", "rx": "436.795", "myState": "Texas"})");
  EXPECT_EQ(manual.status, 400) << manual.raw;
  EXPECT_NE(manual.body.find(R"("message": "Invalid myState: )"), std::string::npos) << manual.body;
  EXPECT_EQ(monthly_logs(server.log_dir()), "");
  EXPECT_EQ(http_post("/satsearch", "{}").body.find(R"("count": 0,)") != std::string::npos, true);
  EXPECT_EQ(server.interrupt(), 0);
}

TEST(OwnStationEndToEnd, TheRecordCarriesTheQsosOwnFieldsAndSearchesGiveThemBack) {
  ServerProcess server{std::string(SETTINGS)};
  server.start();
  ASSERT_TRUE(server.wait_until_serving()) << server.out() << server.err();
  const struct {
    const char* call;
    const char* own;
    const char* written;  // from MY_GRIDSQUARE to PROP_MODE
  } cases[] = {
      {"W1AW", "", "<MY_GRIDSQUARE:4>FN31 <PROP_MODE:3>SAT"},
      {"K1ABC", R"("myGrid": "fn42AA")", "<MY_GRIDSQUARE:6>FN42aa <PROP_MODE:3>SAT"},
      {"K1DEF", R"("myVuccGrids": "fn42, FN43")", "<MY_GRIDSQUARE:4>FN42 <MY_VUCC_GRIDS:9>FN42,FN43 <PROP_MODE:3>SAT"},
      {"K1GHI", R"("myGrid": "FN43", "myVuccGrids": "FN42,FN43,FN52,FN53", "myState": "ct")",
       "<MY_GRIDSQUARE:4>FN43 <MY_VUCC_GRIDS:19>FN42,FN43,FN52,FN53 <MY_STATE:2>CT <PROP_MODE:3>SAT"},
      {"K1JKL", R"("myState": "CT", "myGrid": null, "myVuccGrids": "")", "<MY_GRIDSQUARE:4>FN31 <MY_STATE:2>CT <PROP_MODE:3>SAT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    const HttpResult reply = http_post("/satlog", satlog(c.call, c.own));
    ASSERT_EQ(reply.status, 200) << reply.raw << server.out();
    const std::string log = monthly_logs(server.log_dir());
    const std::size_t at = log.rfind("<CALL:");
    ASSERT_NE(at, std::string::npos);
    const std::string last = log.substr(at);
    EXPECT_NE(last.find(std::string("<STATION_CALLSIGN:5>Q1ABC ") + c.written + " <SAT_NAME:5>SO-50 <EOR>"),
              std::string::npos) << last;
  }
  // A home QSO is written byte for byte as before the own station existed.
  const std::string log = monthly_logs(server.log_dir());
  EXPECT_EQ(log.substr(0, log.find('\n') + 1).substr(log.find("<MODE:")),
            platform::native_line_ends("<MODE:2>FM <RST_RCVD:2>59 <RST_SENT:2>59 <BAND:2>2m <FREQ:7>145.850 "
                                       "<FREQ_RX:7>436.795 <STATION_CALLSIGN:5>Q1ABC <MY_GRIDSQUARE:4>FN31 "
                                       "<PROP_MODE:3>SAT <SAT_NAME:5>SO-50 <EOR>\n"));

  const HttpResult manual = http_post("/satlogmanual", R"({"call": "W1XYZ", "satellite": "SO-50", "mode": "FM", )"
                                                       R"("tx": "145.85", "rx": "436.795", "myGrid": "FN42ab"})");
  ASSERT_EQ(manual.status, 200) << manual.raw;
  EXPECT_NE(monthly_logs(server.log_dir()).find("<MY_GRIDSQUARE:6>FN42ab <PROP_MODE:3>SAT <SAT_NAME:5>SO-50 <EOR>"),
            std::string::npos);

  const std::string found = http_post("/satsearch", R"({"call": "K1GHI"})").body;
  EXPECT_NE(found.find(R"("my_gridsquare": "FN43", "my_vucc_grids": "FN42,FN43,FN52,FN53", "my_state": "CT"})"),
            std::string::npos) << found;
  const std::string home = http_post("/satsearch", R"({"call": "W1AW"})").body;
  EXPECT_NE(home.find(R"("my_gridsquare": "FN31", "my_vucc_grids": "", "my_state": ""})"), std::string::npos) << home;
  const std::string manual_found = http_post("/satsearch", R"({"call": "W1XYZ"})").body;
  EXPECT_NE(manual_found.find(R"("my_gridsquare": "FN42ab", )"), std::string::npos) << manual_found;
  EXPECT_EQ(server.interrupt(), 0);
}

// The station's current place: set by /satstation for the QSOs that follow (a QSO's own station
// still wins), kept across a restart, said on the console when it changes, and back to home when
// emptied. Each /satlog reply names the own grid it recorded.
TEST(OwnStationEndToEnd, SatstationSetsThePlaceOfTheQsosThatFollowAcrossARestart) {
  ServerProcess server{std::string(SETTINGS)};
  server.start();
  ASSERT_TRUE(server.wait_until_serving()) << server.out() << server.err();
  auto last_record = [&] {
    const std::string log = monthly_logs(server.log_dir());
    return log.substr(log.rfind("<CALL:"));
  };
  HttpResult reply = http_post("/satlog", satlog("W1AW"));
  EXPECT_NE(reply.body.find(R"(", "myGrid": "FN31", "new": )"), std::string::npos) << reply.body;

  EXPECT_EQ(http_post("/satstation", R"({"myVuccGrids": "FN42,FN54"})").status, 400);
  reply = http_post("/satstation", R"({"myGrid": "fn42aa", "myState": "ct"})");
  ASSERT_EQ(reply.status, 200) << reply.raw << server.out();
  EXPECT_EQ(reply.body, R"({"status": "ok", "myGrid": "FN42aa", "myVuccGrids": "", "myState": "CT", "home": false, "homeGrid": "FN31"})");
  EXPECT_NE(server.out().find("[STATION] Own station for the QSOs that follow: MY_GRIDSQUARE FN42aa, MY_STATE CT\n"),
            std::string::npos) << server.out();
  reply = http_post("/satlog", satlog("K1ABC"));
  EXPECT_NE(reply.body.find(R"(", "myGrid": "FN42aa", "new": )"), std::string::npos) << reply.body;
  EXPECT_NE(last_record().find("<MY_GRIDSQUARE:6>FN42aa <MY_STATE:2>CT <PROP_MODE:3>SAT"), std::string::npos)
      << last_record();
  reply = http_post("/satlog", satlog("K1DEF", R"("myGrid": "FN43")"));  // the QSO's own wins
  EXPECT_NE(reply.body.find(R"(", "myGrid": "FN43", "new": )"), std::string::npos) << reply.body;
  EXPECT_NE(last_record().find("<MY_GRIDSQUARE:4>FN43 <PROP_MODE:3>SAT"), std::string::npos) << last_record();
  EXPECT_EQ(server.interrupt(), 0);

  server.start();
  ASSERT_TRUE(server.wait_until_serving()) << server.out() << server.err();
  EXPECT_EQ(http_get("/satstation").body,
            R"({"status": "ok", "myGrid": "FN42aa", "myVuccGrids": "", "myState": "CT", "home": false, "homeGrid": "FN31"})");
  reply = http_post("/satlog", satlog("K1GHI"));
  EXPECT_NE(reply.body.find(R"(", "myGrid": "FN42aa", "new": )"), std::string::npos) << reply.body;
  EXPECT_NE(last_record().find("<MY_GRIDSQUARE:6>FN42aa <MY_STATE:2>CT <PROP_MODE:3>SAT"), std::string::npos);
  const HttpResult manual = http_post("/satlogmanual", R"({"call": "W1XYZ", "satellite": "SO-50", "mode": "FM", )"
                                                       R"("tx": "145.85", "rx": "436.795"})");
  ASSERT_EQ(manual.status, 200) << manual.raw;
  EXPECT_NE(last_record().find("<MY_GRIDSQUARE:6>FN42aa <MY_STATE:2>CT <PROP_MODE:3>SAT"), std::string::npos);

  reply = http_post("/satstation", "{}");
  EXPECT_EQ(reply.body, R"({"status": "ok", "myGrid": "FN31", "myVuccGrids": "", "myState": "", "home": true, "homeGrid": "FN31"})");
  EXPECT_NE(server.out().find("[STATION] Own station for the QSOs that follow: home (MY_GRIDSQUARE FN31 of settings.ini)\n"),
            std::string::npos) << server.out();
  reply = http_post("/satlog", satlog("K1JKL"));
  EXPECT_NE(reply.body.find(R"(", "myGrid": "FN31", "new": )"), std::string::npos) << reply.body;
  EXPECT_NE(last_record().find("<MY_GRIDSQUARE:4>FN31 <PROP_MODE:3>SAT"), std::string::npos) << last_record();
  EXPECT_EQ(server.interrupt(), 0);
}

}  // namespace
}  // namespace kavrel::test_support
