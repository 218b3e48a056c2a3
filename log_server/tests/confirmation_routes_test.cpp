// The LoTW routes without the server's sockets: the sync on request (202, 409 while one runs,
// 400 when LoTW is not set up), the newest LoTW records and the award progress as JSON.
#include <gtest/gtest.h>

#include "test_support/console_recording.h"
#include "test_support/http_endpoint.h"

#include <future>
#include <thread>

#include "http/request_head.h"
#include "log_server/routes.h"
#include "log_server/tests/route_test_head.h"
#include "logbook/logbook.h"
#include "logbook/logbook_db.h"
#include "logbook/logbook_writer.h"
#include "sqlite/database.h"
#include "test_support/scratch_dir.h"
#include "uploads/lotw_confirmations.h"
#include "uploads/lotw_store.h"
#include "uploads/upload_ledger.h"

namespace kavrel::log_server {
namespace {

class ConfirmationRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    paths_ = logbook::LogbookPaths::in(scratch_.path());
    logbook::init_logbook_db(paths_.sat_db);
    logbook_ = std::make_shared<const logbook::Logbook>(paths_);
    uploads::UploadLedger(*logbook_).init();
    uploads::init_lotw_store(paths_.sat_db);
    writer_ = logbook_->writer();
  }
  void TearDown() override {
    if (lotw_) lotw_->stop();
    release_.set_value();
  }
  void make(std::unique_ptr<uploads::LotwConfirmations> lotw) {
    router_.reset();  // before what it points to
    lotw_ = std::move(lotw);
    worker_ = std::make_unique<uploads::UploadWorker>(uploads::Uploaders{}, uploads::UploadLedger(*logbook_));
    recorder_ = std::make_unique<QsoRecorder>(*logbook_, worker_.get(), QsoRecorder::Ledger::kept);
    router_ = make_router({std::make_shared<const formats::Settings>(formats::Settings::parse("[Logging]\n")),
                           recorder_.get(), worker_.get(), lotw_.get()});
  }
  std::unique_ptr<uploads::LotwConfirmations> service(const std::string& username) {
    uploads::LotwSyncOptions o;
    o.account.username = username;
    o.account.report_url = endpoint_.base_url() + "/stall";
    o.account.interval = std::chrono::hours(0);
    o.writer = writer_;
    return std::make_unique<uploads::LotwConfirmations>(o);
  }
  http::HttpReply post(const std::string& path) {
    return router_->handle_post_body(head_of("POST", path), "{}");
  }
  http::HttpReply get(const std::string& target) { return router_->handle_get(head_of("GET", target)); }

  test_support::ScratchDir scratch_{"kavrel_confirmation_routes"};
  logbook::LogbookPaths paths_;
  std::shared_ptr<const logbook::Logbook> logbook_;
  std::shared_ptr<logbook::LogbookWriter> writer_;
  std::unique_ptr<uploads::LotwConfirmations> lotw_;
  std::unique_ptr<uploads::UploadWorker> worker_;
  std::unique_ptr<QsoRecorder> recorder_;
  std::shared_ptr<const http::Router> router_;
  std::promise<void> release_;
  std::shared_future<void> released_ = release_.get_future().share();
  std::atomic<bool> stalled_{false};
  test_support::HttpEndpoint endpoint_{{}, [this](const test_support::HttpEndpoint::Request&) {
                                         stalled_ = true;
                                         released_.wait();
                                         return std::optional<test_support::HttpEndpoint::Reply>();
                                       }};
};

TEST_F(ConfirmationRoutes, SyncIsRefusedWithoutAUsername) {
  test_support::ConsoleRecording console;
  for (const bool with_service : {false, true}) {
    SCOPED_TRACE(with_service);
    auto lotw = with_service ? service("") : nullptr;
    if (lotw) lotw->start();
    make(std::move(lotw));
    const http::HttpReply reply = post("/satconfirmations/sync");
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, R"({"status": "error", "message": "LoTW confirmations are off: set LOTW_USERNAME"})");
  }
}

TEST_F(ConfirmationRoutes, SyncStartsOnceAndIs409WhileItRuns) {
  test_support::ConsoleRecording console;
  auto lotw = service("JA1AB");
  lotw->start();
  make(std::move(lotw));
  http::HttpReply reply = post("/satconfirmations/sync");
  EXPECT_EQ(reply.status, 202);
  EXPECT_EQ(reply.body, R"({"status": "ok", "started": true})");
  for (int i = 0; i < 500 && !stalled_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  reply = post("/satconfirmations/sync");
  EXPECT_EQ(reply.status, 409);
  EXPECT_EQ(reply.body, R"({"status": "error", "message": "A sync is running"})");
}

TEST_F(ConfirmationRoutes, NewestRecordsAndAwardAsJson) {
  make(nullptr);
  logbook::QsoRecord qso = logbook::parse_adi_entry_no_lookup(
      "<CALL:6>JA1XYZ <QSO_DATE:8>20250131 <TIME_ON:6>080000 <MODE:2>FM <BAND:2>2m <FREQ:7>435.250"
      " <PROP_MODE:3>SAT <SAT_NAME:5>SO-50 <EOR>");
  qso.set("dxcc", std::int64_t{339});
  qso.set("country", std::string("Japan"));
  logbook::insert_to_db({qso}, paths_.sat_db);
  const auto report = uploads::parse_lotw_report(
      "<eoh><CALL:6>JA1XYZ<BAND:4>70cm<MODE:2>FM<QSO_DATE:8>20250131<TIME_ON:4>0801<PROP_MODE:3>SAT"
      "<SAT_NAME:5>SO-50<QSL_RCVD:1>Y<QSLRDATE:8>20250202<GRIDSQUARE:6>PM95vq<DXCC:3>339<COUNTRY:5>JAPAN<eor>"
      "<CALL:4>W1AW<BAND:2>2m<MODE:2>FM<QSO_DATE:8>20250130<TIME_ON:4>1405<PROP_MODE:3>SAT<SAT_NAME:5>AO-91<eor>"
      "<CALL:5>PJ2AB<BAND:2>2m<MODE:2>FM<QSO_DATE:8>20090101<TIME_ON:4>1200<PROP_MODE:3>SAT<SAT_NAME:5>AO-51"
      "<QSL_RCVD:1>Y<DXCC:2>85<COUNTRY:16>BONAIRE, CURACAO<APP_LoTW_DXCC_ENTITY_STATUS:7>Deleted<eor>"
      "<CALL:4>K3DC<BAND:2>2m<MODE:2>FM<QSO_DATE:8>20240101<TIME_ON:4>1200<PROP_MODE:3>SAT<SAT_NAME:5>SO-50"
      "<QSL_RCVD:1>Y<STATE:2>DC<DXCC:3>291<COUNTRY:24>UNITED STATES OF AMERICA<eor>");
  ASSERT_TRUE(report);
  uploads::store_lotw_sync(*writer_, *report, uploads::LotwReport{});

  http::HttpReply reply = get("/satconfirmations?limit=1");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body,
            R"({"status": "ok", "count": 1, "confirmations": [{"call": "JA1XYZ", "qsoDate": "20250131", )"
            R"("timeOn": "0801", "band": "70cm", "mode": "FM", "satName": "SO-50", "qslRcvd": "Y", )"
            R"("qslrDate": "20250202", "gridsquare": "PM95vq", "state": "", "dxcc": "339", "country": "JAPAN", )"
            R"("matched": true}], "lastSync": null})");
  uploads::keep_lotw_sync_outcome(*writer_, {"2025-02-03T04:05:06Z", "refused", "LoTW refused the login or is unavailable"});
  reply = get("/satconfirmations?limit=1");
  EXPECT_NE(reply.body.find(R"("lastSync": {"at": "2025-02-03T04:05:06Z", "outcome": "refused", )"
                            R"("message": "LoTW refused the login or is unavailable"}})"),
            std::string::npos)
      << reply.body;
  reply = get("/satconfirmations");
  EXPECT_NE(reply.body.find(R"("count": 4)"), std::string::npos);
  EXPECT_NE(reply.body.find(R"("call": "W1AW")"), std::string::npos);
  EXPECT_NE(reply.body.find(R"("matched": false)"), std::string::npos);
  for (const char* bad : {"/satconfirmations?limit=0", "/satconfirmations?limit=1001", "/satconfirmations?x=1"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(get(bad).status, 400);
  }

  {
    // The prefix database names the entities and places them (cty.csv's coordinates, east positive).
    sqlite::Database dxcc(paths_.dxcc_db);
    dxcc.exec("CREATE TABLE dxcc (Prefix TEXT, Entity TEXT, Continent TEXT, ITU INTEGER, CQZONE INTEGER, DXCCCode INTEGER);"
              "INSERT INTO dxcc VALUES ('JA', 'Japan', 'AS', 45, 25, 339), ('VE', 'Canada', 'NA', 9, 5, 1);"
              "CREATE TABLE dxcc_place (DXCCCode INTEGER PRIMARY KEY, Entity TEXT, Lat REAL, Lon REAL);"
              "INSERT INTO dxcc_place VALUES (339, 'Japan', 36.4, 138.38);");
  }
  std::string needed;
  for (const char* state : {"AK", "AL", "AR", "AZ", "CA", "CO", "CT", "DE", "FL", "GA", "HI", "IA", "ID", "IL", "IN", "KS", "KY",
                            "LA", "MA", "MD", "ME", "MI", "MN", "MO", "MS", "MT", "NC", "ND", "NE", "NH", "NJ", "NM", "NV", "NY",
                            "OH", "OK", "OR", "PA", "RI", "SC", "SD", "TN", "TX", "UT", "VA", "VT", "WA", "WI", "WV", "WY"}) {
    needed += std::string(needed.empty() ? "" : ", ") + "\"" + state + "\"";
  }
  const std::string progress = R"("progress": [{"award": "DXCC", "count": 2, "target": 100, "next": 100}, )"
                               R"({"award": "VUCC", "count": 1, "target": 100, "next": 100}, )"
                               R"({"award": "WAS", "count": 0, "target": 50, "next": 50}], )";
  reply = get("/sataward");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body,
            R"({"status": "ok", "dxcc": {"worked": 2, "confirmed": 2, "entities": [{"dxcc": 291, )"
            R"("name": "United States of America", "confirmed": true, "lat": null, "lon": null, "qsos": 0}, )"
            R"({"dxcc": 339, "name": "Japan", "confirmed": true, "lat": 36.4, "lon": 138.38, "qsos": 1}], )"
            R"("deleted": {"worked": 1, "confirmed": 1, "entities": [{"dxcc": 85, "name": "Bonaire, Curacao", )"
            R"("confirmed": true, "lat": null, "lon": null, "qsos": 0}]}}, "vucc": {"confirmed": 1, "grids": ["PM95"], "fromAway": 0, )"
            R"("worked": [{"grid": "PM95", "confirmed": true, "qsos": 0}]}, )"
            R"("was": {"confirmed": 0, "states": [], "dcConfirmed": true, "needed": [)" + needed + R"(], "worked": []}, )"
            R"("rover": {"qsos": 0, "grids": []}, )" + progress + R"("chase": {"entities": [], "grids": []}})");

  // A QSO just stored shows at the next call: its entity and grid worked, to be chased with it.
  logbook::QsoRecord ve = logbook::parse_adi_entry_no_lookup(
      "<CALL:5>VE3AB <QSO_DATE:8>20250201 <TIME_ON:6>101500 <MODE:2>FM <BAND:2>2m <GRIDSQUARE:6>FN03aa"
      " <PROP_MODE:3>SAT <SAT_NAME:5>AO-91 <EOR>");
  ve.set("dxcc", std::int64_t{1});
  ve.set("country", std::string("CANADA"));
  ASSERT_TRUE(writer_->insert(ve).stored);
  reply = get("/sataward");
  EXPECT_NE(reply.body.find(R"({"dxcc": 1, "name": "Canada", "confirmed": false, "lat": null, "lon": null, "qsos": 1})"),
            std::string::npos) << reply.body;
  EXPECT_NE(reply.body.find(R"("worked": [{"grid": "FN03", "confirmed": false, "qsos": 1}, {"grid": "PM95", )"), std::string::npos)
      << reply.body;
  EXPECT_NE(reply.body.find(R"("chase": {"entities": [{"dxcc": 1, "name": "Canada", "call": "VE3AB", "qsoDate": "20250201", )"
                            R"("timeOn": "101500", "satName": "AO-91"}], "grids": [{"grid": "FN03", "call": "VE3AB", )"
                            R"("qsoDate": "20250201", "timeOn": "101500", "satName": "AO-91"}]}})"),
            std::string::npos) << reply.body;
}

}  // namespace
}  // namespace kavrel::log_server
