// Satellite names as TQSL's list gives them: /satlog and manual entry write the list's name into
// SAT_NAME (aliases, the hyphen rule), and GET /satsatellites lists the names and aliases, or no
// configuration when none is found.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "http/request_head.h"
#include "log_server/routes.h"
#include "log_server/tests/route_test_head.h"
#include "logbook/logbook.h"
#include "logbook/logbook_db.h"
#include "test_support/console_recording.h"
#include "test_support/scratch_dir.h"
#include "uploads/satellite_names.h"
#include "uploads/tqsl_config.h"

namespace kavrel::log_server {
namespace {
namespace fs = std::filesystem;

class SatelliteNames : public ::testing::Test {
 protected:
  void SetUp() override {
    paths_ = logbook::LogbookPaths::in(scratch_.path());
    logbook::init_logbook_db(paths_.sat_db);
    logbook_ = std::make_shared<const logbook::Logbook>(paths_);
    config_ = scratch_.path() / "config.xml";
    test_support::write_bytes(config_,
                              "<tqslconfig majorversion=\"11\" minorversion=\"20\"><satellites>"
                              "<satellite name=\"RS-44\">Radio Sputnik 44</satellite>"
                              "<satellite name=\"SO-50\">Saudi-OSCAR &amp; 50</satellite></satellites></tqslconfig>");
    satellites_ = std::make_unique<const uploads::TqslSatellites>(
        uploads::TqslConfigPlaces{.user = std::nullopt, .system = {config_}});
    recorder_ = std::make_unique<QsoRecorder>(*logbook_, nullptr, QsoRecorder::Ledger::none, satellites_.get());
    router_ = make_router({std::make_shared<const formats::Settings>(formats::Settings::parse("[Logging]\n")),
                           recorder_.get()});
  }
  // SAT_NAME of the record the route wrote.
  std::string written_sat_name(const std::string& path, const std::string& body) {
    test_support::start_console_recording();
    const http::HttpReply reply = router_->handle_post_body(head_of("POST", path), body);
    const std::string console = test_support::stop_console_recording();
    EXPECT_EQ(reply.status, 200) << reply.body;
    const std::size_t at = console.find("<SAT_NAME:");
    if (at == std::string::npos) return "";
    const std::size_t value = console.find('>', at) + 1;
    return console.substr(value, console.find(' ', value) - value);
  }
  // The aliases as /satsatellites lists them.
  static std::string aliases_json() {
    std::string out;
    for (const uploads::SatelliteAlias& a : uploads::satellite_aliases()) {
      out += std::string(out.empty() ? "" : ", ") + R"({"alias": ")" + std::string(a.alias) + R"(", "name": ")" +
             std::string(a.name) + "\"}";
    }
    return "[" + out + "]";
  }

  test_support::ScratchDir scratch_{"kavrel_satellite_names"};
  logbook::LogbookPaths paths_;
  fs::path config_;
  std::shared_ptr<const logbook::Logbook> logbook_;
  std::unique_ptr<const uploads::TqslSatellites> satellites_;
  std::unique_ptr<QsoRecorder> recorder_;
  std::shared_ptr<const http::Router> router_;
};

TEST_F(SatelliteNames, BothIntakesWriteTheListsName) {
  struct Case {
    const char* satellite;
    const char* written;
  } cases[] = {{"rs44", "RS-44"}, {" SaudiSat 1C ", "SO-50"}, {"iss", "ARISS"}, {"GREENCUBE", "IO-117"},
               {"FO-99", "FO-99"}};
  int minute = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.satellite);
    EXPECT_EQ(written_sat_name("/satlog", R"({"call": "JA1AB", "mode": "FM", "satellite": ")" + std::string(c.satellite) +
                                              R"(", "uplinkHz": 145900000, "downlinkHz": 435800000})"),
              c.written);
    const std::string time = "10" + std::string(minute < 10 ? "0" : "") + std::to_string(minute);
    ++minute;
    EXPECT_EQ(written_sat_name("/satlogmanual", R"({"call": "JA1CD", "mode": "FM", "satellite": ")" +
                                                    std::string(c.satellite) + R"(", "tx": "145.9", "rx": "435.8",)"
                                                    R"( "date": "2024-05-01", "time": ")" + time + "\"}"),
              c.written);
  }
}

TEST_F(SatelliteNames, TheListAndTheAliasesAreServed) {
  http::HttpReply reply = router_->handle_get(head_of("GET", "/satsatellites"));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"status": "ok", "configuration": "11.20", "configurationFile": ")" +
                            formats::to_json(formats::JsonValue(config_.string())).substr(1) +
                            R"(, "satellites": [{"name": "RS-44", "description": "Radio Sputnik 44"}, )"
                            R"({"name": "SO-50", "description": "Saudi-OSCAR & 50"}], "aliases": )" +
                            aliases_json() + "}");

  fs::remove(config_);
  reply = router_->handle_get(head_of("GET", "/satsatellites"));
  EXPECT_EQ(reply.body, R"({"status": "ok", "configuration": null, "configurationFile": null, "satellites": [], )"
                        R"("aliases": )" + aliases_json() + "}");
}

}  // namespace
}  // namespace kavrel::log_server
