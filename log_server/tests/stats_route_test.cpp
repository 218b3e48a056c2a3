// GET /satstats without the server's sockets: the statistics of a small logbook (a row stored as
// USB counted with SSB + USB, a date that is no month, grids of the logbook and of LoTW's matched
// confirmations) and of an empty one.
#include <gtest/gtest.h>

#include "http/request_head.h"
#include "log_server/routes.h"
#include "log_server/tests/route_test_head.h"
#include "logbook/adif_reader.h"
#include "logbook/logbook.h"
#include "logbook/logbook_db.h"
#include "test_support/console_recording.h"
#include "test_support/scratch_dir.h"
#include "uploads/lotw_report.h"
#include "uploads/lotw_store.h"
#include "uploads/upload_ledger.h"

namespace kavrel::log_server {
namespace {

class StatsRoute : public ::testing::Test {
 protected:
  void SetUp() override {
    paths_ = logbook::LogbookPaths::in(scratch_.path());
    test_support::start_console_recording();
    logbook::init_logbook_db(paths_.sat_db);
    uploads::UploadLedger(logbook::Logbook(paths_)).init();
    uploads::init_lotw_store(paths_.sat_db);
    test_support::stop_console_recording();
    logbook_ = std::make_shared<const logbook::Logbook>(paths_);
    recorder_ = std::make_unique<const QsoRecorder>(*logbook_, nullptr);
    router_ = make_router({std::make_shared<const formats::Settings>(formats::Settings::parse("[Logging]\n")),
                           recorder_.get()});
  }
  void insert(const std::vector<std::string>& records) {
    std::vector<logbook::QsoRecord> rows;
    for (const std::string& r : records) rows.push_back(logbook::parse_adi_entry_no_lookup(r + " <BAND:2>2m <PROP_MODE:3>SAT"));
    test_support::start_console_recording();
    logbook::insert_to_db(rows, paths_.sat_db);
    test_support::stop_console_recording();
  }
  http::HttpReply get(const std::string& target) { return router_->handle_get(head_of("GET", target)); }

  test_support::ScratchDir scratch_{"kavrel_stats_route"};
  logbook::LogbookPaths paths_;
  std::shared_ptr<const logbook::Logbook> logbook_;
  std::unique_ptr<const QsoRecorder> recorder_;  // the router holds it by reference
  std::shared_ptr<const http::Router> router_;
};

TEST_F(StatsRoute, CountsPerSatelliteModeMonthCallAndGrids) {
  insert({"<CALL:4>W1AW <QSO_DATE:8>20240501 <TIME_ON:6>093000 <MODE:2>FM <SAT_NAME:5>SO-50 <GRIDSQUARE:6>FN31pr",
          "<CALL:4>W1AW <QSO_DATE:8>20240502 <TIME_ON:6>100000 <MODE:3>USB <SAT_NAME:5>RS-44 <GRIDSQUARE:4>fn31",
          "<CALL:5>K1ABC <QSO_DATE:8>20240510 <TIME_ON:6>110000 <MODE:3>SSB <SUBMODE:3>USB <SAT_NAME:5>RS-44"
          " <GRIDSQUARE:4>FN42",
          "<CALL:5>k1abc <QSO_DATE:8>20240601 <TIME_ON:6>120000 <MODE:4>MFSK <SUBMODE:3>FT4 <SAT_NAME:6>rs-44 ",
          "<CALL:6>JA1XYZ <QSO_DATE:10>2024-06-01 <TIME_ON:6>130000 <MODE:2>FM <SAT_NAME:5>SO-50 <GRIDSQUARE:2>PM"});
  // LoTW confirms the FT4 QSO from a grid corner.
  const auto report = uploads::parse_lotw_report(
      "<eoh><CALL:5>K1ABC<BAND:2>2m<MODE:3>FT4<QSO_DATE:8>20240601<TIME_ON:4>1201<PROP_MODE:3>SAT"
      "<SAT_NAME:5>RS-44<QSL_RCVD:1>Y<GRIDSQUARE:6>FN42aa<VUCC_GRIDS:19>FN42,FN43,FN52,FN53<eor>");
  ASSERT_TRUE(report);
  uploads::store_lotw_sync(*logbook_->writer(), *report, uploads::LotwReport{});

  const http::HttpReply reply = get("/satstats");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body,
            R"({"status": "ok", "qsos": 5, "distinctCalls": 3, )"
            R"("satellites": [{"satellite": "RS-44", "qsos": 3}, {"satellite": "SO-50", "qsos": 2}], )"
            R"("modes": [{"mode": "FM", "submode": "", "qsos": 2}, {"mode": "SSB", "submode": "USB", "qsos": 2}, )"
            R"({"mode": "MFSK", "submode": "FT4", "qsos": 1}], )"
            R"("months": [{"month": "2024-05", "qsos": 3}, {"month": "2024-06", "qsos": 1}], )"
            R"("calls": [{"call": "K1ABC", "qsos": 2}, {"call": "W1AW", "qsos": 2}, {"call": "JA1XYZ", "qsos": 1}], )"
            R"("grids": [{"satellite": "RS-44", "grids": 5}, {"satellite": "SO-50", "grids": 1}]})");
}

TEST_F(StatsRoute, AnEmptyLogbookHasNoRows) {
  EXPECT_EQ(get("/satstats").body,
            R"({"status": "ok", "qsos": 0, "distinctCalls": 0, "satellites": [], "modes": [], "months": [], )"
            R"("calls": [], "grids": []})");
}

}  // namespace
}  // namespace kavrel::log_server
