// The logbook page and the upload routes without sockets: GET / serves the built-in page,
// /satresend and /satuploads refuse bad input with 400 and clear messages, answer from the
// ledger, and a locked logbook is a 500 with the reason.
#include <gtest/gtest.h>

#include <algorithm>

#include "http/request_head.h"
#include "log_server/routes.h"
#include "log_server/tests/route_test_head.h"
#include "logbook/logbook.h"
#include "logbook/logbook_db.h"
#include "logbook/logbook_writer.h"
#include "sqlite/database.h"
#include "test_support/console_recording.h"
#include "test_support/scratch_dir.h"
#include "uploads/upload_ledger.h"

namespace kavrel::log_server {
namespace {

class UploadRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    paths_ = logbook::LogbookPaths::in(scratch_.path());
    logbook::init_logbook_db(paths_.sat_db);
    logbook_ = std::make_shared<const logbook::Logbook>(paths_);
    uploads::UploadLedger(*logbook_).init();
    worker_ = std::make_unique<uploads::UploadWorker>(uploads::Uploaders{}, uploads::UploadLedger(*logbook_));
    recorder_ = std::make_unique<QsoRecorder>(*logbook_, worker_.get(), QsoRecorder::Ledger::kept);
    // The four services configured, so a recorded QSO's rows are queued (no uploader runs here).
    router_ = make_router({std::make_shared<const formats::Settings>(formats::Settings::parse(
                               "[Logging]\nTQSL_PATH = tqsl\nTQSL_LOCATION = Home\n"
                               "EQSL_API_URL = https://eqsl.invalid/\nCLUBLOG_API_URL = https://clublog.invalid/\n"
                               "QRZ_API_KEY = AB12-CD34-EF56-7890\nQRZ_API_URL = https://qrz.invalid/api\n")),
                           recorder_.get(), worker_.get()});
  }
  http::HttpReply post(const std::string& path, const std::string& body) {
    return router_->handle_post_body(head_of("POST", path), body);
  }
  http::HttpReply get(const std::string& target) { return router_->handle_get(head_of("GET", target)); }

  test_support::ScratchDir scratch_{"kavrel_upload_routes"};
  logbook::LogbookPaths paths_;
  std::shared_ptr<const logbook::Logbook> logbook_;
  std::unique_ptr<uploads::UploadWorker> worker_;
  std::unique_ptr<QsoRecorder> recorder_;
  std::shared_ptr<const http::Router> router_;
};

TEST_F(UploadRoutes, TheRootServesTheBuiltInPageThatInsertsNoMarkup) {
  http::HttpReply page = get("/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.content_type, "text/html; charset=utf-8");
  EXPECT_NE(page.body.find("<title>Kavrel logbook</title>"), std::string::npos);
  // Logbook text reaches the document only through textContent; nothing is loaded from elsewhere.
  for (const char* banned : {"innerHTML", "outerHTML", "insertAdjacentHTML", "document.write", "http://", "https://"}) {
    EXPECT_EQ(page.body.find(banned), std::string::npos) << banned;
  }
}

TEST_F(UploadRoutes, BadResendBodiesAre400WithTheirMessage) {
  const std::string service = R"(service: use \"LoTW\", \"eQSL\", \"ClubLog\", \"QRZ\" or \"all\")";
  const std::string states =
      R"(states: a list of \"failed\", \"dropped\", \"skipped\", \"unknown\" or \"unknown_satellite\")";
  struct Case {
    const char* body;
    std::string message;
  } cases[] = {
      {R"({})", service},
      {R"({"service": "lotw"})", service},
      {R"({"service": "qrz"})", service},
      {R"({"service": ["LoTW"]})", service},
      {R"({"service": "all", "states": []})", states},
      {R"({"service": "all", "states": "failed"})", states},
      {R"({"service": "eQSL", "states": ["sent"]})", states},
      {R"({"service": "LoTW", "states": ["accepted"]})", states},
      {R"({"service": "all", "states": ["failed", "confirmed"]})", states},
      {R"({"service": "eQSL", "states": ["failed", "queued"]})", states},
      {R"({"service": "eQSL", "states": ["sending"]})", states},
      {R"({"service": "ClubLog", "states": [1]})", states},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    http::HttpReply reply = post("/satresend", c.body);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, R"({"status": "error", "message": ")" + c.message + R"("})");
  }
}

TEST_F(UploadRoutes, BadLimitsAre400) {
  for (const char* query : {"?limit=0", "?limit=1001", "?limit=abc", "?limit=", "?limit=-1", "?limit=+5",
                            "?limit=5&x=1", "?limit=99999999999999999999", "?foo=1"}) {
    SCOPED_TRACE(query);
    http::HttpReply reply = get(std::string("/satuploads") + query);
    EXPECT_EQ(reply.status, 400);
    EXPECT_NE(reply.body.find("\"status\": \"error\""), std::string::npos);
  }
}

TEST_F(UploadRoutes, TheNewestRowsComeFirstUpToTheLimit) {
  const logbook::QsoIdentity a{"W1AW", "20250131", "1405", "2m", "FM"};
  uploads::UploadLedger(*logbook_).record_outcome(a, uploads::Service::lotw,
                                 {uploads::UploadState::failed, "TQSL code 1"});
  uploads::UploadLedger(*logbook_).record_outcome(a, uploads::Service::eqsl, {uploads::UploadState::sent, "HTTP 200"});
  EXPECT_EQ(get("/satuploads?limit=1").body,
            R"({"status": "ok", "count": 1, "uploads": [{"call": "W1AW", "qsoDate": "20250131", )"
            R"("timeOn": "1405", "band": "2m", "mode": "FM", "service": "eQSL", "state": "sent", "changedAt": ")" +
                uploads::UploadLedger(*logbook_).newest_rows(1)[0].changed_at +
                R"(", "outcome": "HTTP 200", "everSent": true}]})");
  EXPECT_NE(get("/satuploads").body.find(R"("count": 2)"), std::string::npos);
}

// The intake's queued rows commit in the transaction that stores the QSO; when they cannot be
// written, the failure is printed and the QSO is stored and answered all the same.
TEST_F(UploadRoutes, TheLedgerRowsCommitWithTheQsoAndTheirFailureNeverLosesIt) {
  auto satlog = [&](const char* call) {
    return post("/satlog", std::string(R"({"call": ")") + call +
                               R"(", "mode": "FM", "satellite": "SO-50", "uplinkHz": 145850000, "downlinkHz": 436795000})");
  };
  test_support::start_console_recording();
  const http::HttpReply first = satlog("Q1AA");
  std::vector<std::string> queued;
  for (const uploads::LedgerRow& row : uploads::UploadLedger(*logbook_).newest_rows(10)) {
    queued.push_back(row.qso.call + " " + service_name(row.service) + " " + state_name(row.state));
  }
  std::sort(queued.begin(), queued.end());
  EXPECT_EQ(queued, (std::vector<std::string>{"Q1AA ClubLog queued", "Q1AA LoTW queued", "Q1AA QRZ queued",
                                              "Q1AA eQSL queued"}));
  { sqlite::Database(paths_.sat_db).exec("DROP TABLE upload_ledger"); }
  const http::HttpReply second = satlog("Q1AB");
  const std::string console = test_support::stop_console_recording();
  EXPECT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(second.status, 200) << second.body;
  EXPECT_NE(console.find("[UPLOAD ERROR] Upload ledger not written: no such table: upload_ledger\n"),
            std::string::npos) << console;
  sqlite::Database db(paths_.sat_db);
  sqlite::Statement stored(db, "SELECT group_concat(call) FROM (SELECT call FROM qso_log ORDER BY call)");
  ASSERT_TRUE(stored.step());
  EXPECT_EQ(stored.column_text(0), "Q1AA,Q1AB");
}

// An upload that may have arrived is re-sent only when the request names unknown.
TEST_F(UploadRoutes, UnknownUploadsAreResentOnlyWhenNamed) {
  test_support::start_console_recording();
  ASSERT_EQ(post("/satlog", R"({"call": "Q1AA", "mode": "FM", "satellite": "SO-50", "uplinkHz": 145850000, "downlinkHz": 436795000})")
                .status,
            200);
  const logbook::QsoIdentity qso = uploads::UploadLedger(*logbook_).newest_rows(1).at(0).qso;
  uploads::UploadLedger(*logbook_).record_outcome(qso, uploads::Service::eqsl, {uploads::UploadState::unknown, ""});
  uploads::UploadLedger(*logbook_).record_outcome(qso, uploads::Service::qrz, {uploads::UploadState::failed, "HTTP 500"});
  struct Case {
    const char* body;
    const char* reply;
  } cases[] = {
      {R"({"service": "QRZ"})", R"({"status": "ok", "queued": 1})"},  // its row is queued from here on
      {R"({"service": "eQSL"})", R"({"status": "ok", "queued": 0})"},
      {R"({"service": "all", "states": ["failed", "dropped", "skipped"]})", R"({"status": "ok", "queued": 0})"},
      {R"({"service": "eQSL", "states": ["unknown"]})", R"({"status": "ok", "queued": 1})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(post("/satresend", c.body).body, c.reply);
  }
  test_support::stop_console_recording();
}

TEST_F(UploadRoutes, ALockedLogbookIs500WithTheReason) {
  sqlite::Database holder(paths_.sat_db);
  holder.exec("BEGIN EXCLUSIVE");
  http::HttpReply reply = post("/satresend", R"({"service": "all", "states": ["failed"]})");
  holder.exec("ROLLBACK");
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body, R"({"status": "error", "message": "database is locked"})");
  EXPECT_EQ(post("/satresend", R"({"service": "all"})").body, R"({"status": "ok", "queued": 0})");
}

}  // namespace
}  // namespace kavrel::log_server
