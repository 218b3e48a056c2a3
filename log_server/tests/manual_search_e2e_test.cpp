// End-to-end: manual entry and logbook search through the running server.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "test_support/server_process.h"

namespace kavrel::test_support {
namespace {

TEST(ManualAndSearchEndToEnd, RecordDuplicateAndSearches) {
  ServerProcess server(std::string("[Logging]\nSTATION_CALLSIGN = Q0TST\nMY_GRIDSQUARE = PM95\n"));
  // A fixture logbook: one older QSO already in the monthly log, imported at start.
  std::ofstream(server.log_dir() / "SAT_real_time_log_2024_03.adi")
      << "<CALL:5>Q2XYZ <QSO_DATE:8>20240310 <TIME_ON:4>0930 <MODE:3>SSB <BAND:4>70cm "
         "<FREQ:7>435.300 <SAT_NAME:5>RS-44 <EOR>\n";
  server.start();
  ASSERT_TRUE(server.wait_until_serving()) << server.out() << server.err();

  const std::string manual =
      R"({"timeBasis": "local", "utcOffsetMinutes": 540, "call": "q1ab/kh6", "satellite": " iss ", )"
      R"("mode": "fm", "tx": "145.99", "rx": 437.8, "date": "2024-05-01", "time": "%s"})";
  auto manual_at = [&](const char* time) {
    char buf[512];
    std::snprintf(buf, sizeof buf, manual.c_str(), time);
    return http_post("/satlogmanual", buf);
  };
  HttpResult recorded = manual_at("0830");
  ASSERT_EQ(recorded.status, 200) << recorded.raw << server.out();
  const std::filesystem::path april = server.log_dir() / "SAT_real_time_log_2024_04.adi";
  EXPECT_EQ(recorded.body, R"({"status": "ok", "file": ")" + json_path_text(april) + R"(", "call": "Q1AB/KH6", )"
                                R"("new": {"call": true, "onSatellite": true, "dxcc": false}})");
  std::string record = read_file(april);
  EXPECT_NE(record.find("<QSO_DATE:8>20240430 <TIME_ON:6>233000 <MODE:2>FM"), std::string::npos) << record;
  EXPECT_NE(record.find("<FREQ:10>145.990000 <FREQ_RX:10>437.800000"), std::string::npos) << record;
  EXPECT_NE(record.find("<SAT_NAME:5>ARISS <EOR>"), std::string::npos) << record;

  for (const char* again : {"0830", "08:30:45"}) {
    HttpResult dup = manual_at(again);
    EXPECT_EQ(dup.status, 409) << again;
    EXPECT_EQ(dup.body, R"({"status": "duplicate", "message": "This QSO is already recorded"})");
  }
  HttpResult invalid = http_post("/satlogmanual", R"({"call": "Q1AB", "satellite": "SO-50", "mode": "FM", "tx": "145.8000001", "rx": "436.795"})");
  EXPECT_EQ(invalid.status, 400);
  EXPECT_EQ(invalid.body, R"({"status": "error", "message": "TX: at most 6 decimal places"})");

  HttpResult local = http_post("/satsearch", R"({"timeBasis": "LOCAL", "utcOffsetMinutes": 540, "date": "2024-05-01"})");
  ASSERT_EQ(local.status, 200) << local.raw;
  EXPECT_EQ(local.body,
            R"({"status": "ok", "count": 1, "shown": 1, "truncated": false, "results": [{"qso_date": "20240430", )"
            R"("time_on": "233000", "call": "Q1AB/KH6", "mode": "FM", "band": "2m", "freq": 145.99, )"
            R"("freq_rx": 437.8, "sat_name": "ARISS", "gridsquare": "", "country": "", "my_gridsquare": "PM95", )"
            R"("my_vucc_grids": "", "my_state": ""}]})");
  HttpResult prefix = http_post("/satsearch", R"({"call": "^q1"})");
  EXPECT_NE(prefix.body.find(R"("count": 1, "shown": 1)"), std::string::npos) << prefix.body;
  HttpResult sql = http_post("/satsearch", R"({"call": "') OR 1=1 --"})");
  EXPECT_NE(sql.body.find(R"("count": 0)"), std::string::npos) << sql.body;

  HttpResult all = http_post("/satsearch", "{}");
  ASSERT_EQ(all.status, 200);
  EXPECT_EQ(all.body.rfind(R"({"status": "ok", "count": 2, "shown": 2, "truncated": false, "results": [{"qso_date": "20240430")", 0), 0u)
      << all.body;
  EXPECT_NE(all.body.find(R"("qso_date": "20240310", "time_on": "093000", "call": "Q2XYZ")"), std::string::npos);
  EXPECT_EQ(http_post("/satsearch", R"({"year": "24"})").body, R"({"status": "error", "message": "Invalid year"})");
  EXPECT_EQ(server.interrupt(), 0);
}

}  // namespace
}  // namespace kavrel::test_support
