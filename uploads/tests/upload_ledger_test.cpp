// The upload ledger: outcomes written by the worker in order and without secrets, queued rows
// dropped at the next start, and the claim of a re-send (never a sent QSO, never twice).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "logbook/adif.h"
#include "logbook/logbook_db.h"
#include "logbook/logbook_rows.h"
#include "sqlite/database.h"
#include "test_support/console_recording.h"
#include "uploads/tests/upload_test_support.h"
#include "uploads/upload_ledger.h"
#include "uploads/upload_worker.h"

namespace kavrel {
using namespace kavrel::uploads;
using logbook::QsoIdentity;
namespace {
namespace fs = std::filesystem;

const std::string kAdif =
    "<CALL:4>W1AW <QSO_DATE:8>20250131 <TIME_ON:6>140509 <MODE:2>FM <RST_RCVD:2>59 <RST_SENT:2>59 "
    "<BAND:2>2m <FREQ:7>145.850 <FREQ_RX:7>436.795 <STATION_CALLSIGN:6>JA1KVR <MY_GRIDSQUARE:4>PM95 "
    "<PROP_MODE:3>SAT <SAT_NAME:5>SO-50 <EOR>\n";
const QsoIdentity kW1aw{"W1AW", "20250131", "1405", "2m", "FM"};

class Ledger : public test::UploadDirs {
 protected:
  void SetUp() override {
    UploadDirs::SetUp();
    fs::create_directories(logs_);
    db_ = logs_ / "Sat_logbook.db";
    logbook::init_logbook_db(db_);
    init_upload_ledger(db_);
    writer_ = std::make_unique<logbook::LogbookWriter>(db_);
  }
  // "service state outcome" of every row of the QSO, in service order.
  std::vector<std::string> rows_of(const QsoIdentity& qso) {
    std::vector<std::string> out;
    auto rows = newest_ledger_rows(db_, 1000);
    std::sort(rows.begin(), rows.end(), [](auto& a, auto& b) { return a.service < b.service; });
    for (const LedgerRow& row : rows) {
      if (row.qso == qso) out.push_back(std::string(service_name(row.service)) + " " + state_name(row.state) + " " + row.outcome);
    }
    return out;
  }
  UploadItem item_for(const std::string& adi, const std::string& settings = "") {
    UploadItem item;
    item.adi = adi;
    item.settings = test::settings_from(settings);
    item.qso = logbook::get_qso_identity(logbook::parse_adi_entry_no_lookup(adi));
    return item;
  }
  fs::path db_;
  std::unique_ptr<logbook::LogbookWriter> writer_;  // of db_
};

Uploader returning(UploadState state, std::string detail, std::vector<std::string>* calls = nullptr,
                   std::string name = "") {
  return [=](const std::string&, const formats::Settings&) {
    if (calls) calls->push_back(name);
    return UploadOutcome{state, detail};
  };
}

TEST_F(Ledger, EachOutcomeIsOneRedactedLine) {
  Uploaders uploaders{returning(UploadState::sent, "TQSL code 0"),
                      returning(UploadState::skipped, "EQSL_API_URL not set"),
                      returning(UploadState::failed, "HTTP 403: bad key s3cret-key\r\nsecond\tline")};
  process_upload_item(item_for(kAdif, "CLUBLOG_API_KEY = s3cret-key\n"), uploaders, writer_.get());
  EXPECT_EQ(rows_of(kW1aw), (std::vector<std::string>{"LoTW sent TQSL code 0",
                                                       "eQSL skipped EQSL_API_URL not set",
                                                       "ClubLog failed HTTP 403: bad key [REDACTED] second line"}));
}

TEST_F(Ledger, AnEscapedErrorFailsThatServiceAndTheOnesNotRun) {
  Uploaders uploaders{returning(UploadState::sent, "TQSL code 0"),
                      [](const std::string&, const formats::Settings&) -> UploadOutcome {
                        throw std::runtime_error("log file cannot be opened");
                      },
                      returning(UploadState::sent, "HTTP 200")};
  test_support::start_console_recording();
  process_upload_item(item_for(kAdif), uploaders, writer_.get());
  EXPECT_NE(test_support::stop_console_recording().find("[UPLOAD ERROR] log file cannot be opened"),
            std::string::npos);
  EXPECT_EQ(rows_of(kW1aw), (std::vector<std::string>{
                                "LoTW sent TQSL code 0", "eQSL failed log file cannot be opened",
                                "ClubLog failed not run after an error in this QSO's uploads"}));
}

TEST_F(Ledger, QueuedRowsOfTheLastRunAreDroppedOnceAtStart) {
  ledger_mark_queued(*writer_, kW1aw, {ALL_SERVICES.begin(), ALL_SERVICES.end()});
  test_support::start_console_recording();
  EXPECT_EQ(init_upload_ledger(db_), 3);
  EXPECT_EQ(init_upload_ledger(db_), 0);
  std::string console = test_support::stop_console_recording();
  EXPECT_NE(console.find("[UPLOAD] Ledger: 3 queued upload(s) of the last run marked dropped"), std::string::npos);
  for (const std::string& row : rows_of(kW1aw)) EXPECT_NE(row.find(" dropped "), std::string::npos) << row;
}

TEST_F(Ledger, ResendTakesTheChosenStatesOfQsosNeverSentAndOnlyOnce) {
  logbook::insert_to_db({logbook::parse_adi_entry_no_lookup(kAdif)}, db_);
  const QsoIdentity missing{"K1ABC", "20250131", "1405", "2m", "FM"};  // not in the logbook
  struct Row {
    QsoIdentity qso;
    Service service;
    std::vector<UploadState> history;
  } rows[] = {
      {kW1aw, Service::lotw, {UploadState::failed}},
      {kW1aw, Service::eqsl, {UploadState::sent}},
      {kW1aw, Service::clublog, {UploadState::sent, UploadState::failed}},  // sent once: never again
      {missing, Service::lotw, {UploadState::failed}},
  };
  for (const Row& row : rows) {
    for (UploadState state : row.history) ledger_record_outcome(*writer_, row.qso, row.service, {state, ""});
  }
  ledger_record_outcome(*writer_, kW1aw, Service::eqsl, {UploadState::dropped, ""});  // dropped after sent

  std::vector<ResendItem> first = claim_for_resend(*writer_, {ALL_SERVICES.begin(), ALL_SERVICES.end()},
                                                   {UploadState::failed, UploadState::dropped});
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].qso, kW1aw);
  EXPECT_EQ(first[0].services, std::vector<Service>{Service::lotw});
  EXPECT_TRUE(claim_for_resend(*writer_, {Service::lotw}, {UploadState::failed, UploadState::dropped}).empty());
  EXPECT_EQ(rows_of(kW1aw)[0], "LoTW queued ");
  EXPECT_EQ(rows_of(missing)[0], "LoTW failed ");
}

// Ledger writes go between the logbook writer's commits of QSOs: the stored identities it holds
// stay valid (read again, they cost a pass over the logbook at every QSO).
TEST_F(Ledger, LedgerWritesKeepTheWritersStoredIdentities) {
  test_support::start_console_recording();
  writer_->insert(logbook::parse_adi_entry_no_lookup(kAdif));
  ledger_mark_queued(*writer_, kW1aw, {ALL_SERVICES.begin(), ALL_SERVICES.end()});
  ledger_record_outcome(*writer_, kW1aw, Service::lotw, {UploadState::failed, "TQSL code 1"});
  EXPECT_EQ(claim_for_resend(*writer_, {Service::lotw}, {UploadState::failed}).size(), 1u);
  writer_->insert(logbook::parse_adi_entry_no_lookup(kAdif));
  test_support::stop_console_recording();
  EXPECT_EQ(writer_->identity_reads(), 1u);
  EXPECT_EQ(rows_of(kW1aw)[0], "LoTW queued ");
}

TEST_F(Ledger, ConcurrentResendsClaimEachQsoOnce) {
  logbook::insert_to_db({logbook::parse_adi_entry_no_lookup(kAdif)}, db_);
  for (Service s : ALL_SERVICES) ledger_record_outcome(*writer_, kW1aw, s, {UploadState::failed, ""});
  std::atomic<std::size_t> claimed{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      claimed += claim_for_resend(*writer_, {ALL_SERVICES.begin(), ALL_SERVICES.end()}, {UploadState::failed}).size();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(claimed.load(), 1u);
}

TEST_F(Ledger, ARebuiltRecordReadsBackAsTheWrittenOne) {
  for (const std::string& adi : {kAdif, kAdif.substr(0, kAdif.size() - 7) + "<COUNTRY:5>Japan <EOR>\n"}) {
    SCOPED_TRACE(adi);
    logbook::QsoRecord written = logbook::parse_adi_entry_no_lookup(adi);
    sqlite::Database db(db_);
    db.exec("DELETE FROM qso_log");
    logbook::insert_to_db({written}, db_);
    auto stored = logbook::find_qsos_by_identity(db, {kW1aw});
    ASSERT_EQ(stored.size(), 1u);
    logbook::QsoRecord rebuilt = logbook::parse_adi_entry_no_lookup(logbook::adif_record_from_row(stored.at(kW1aw)));
    for (const char* name : {"call", "qso_date", "time_on", "mode", "rst_rcvd", "rst_sent", "band",
                             "station_callsign", "my_gridsquare", "prop_mode", "sat_name", "country"}) {
      EXPECT_EQ(rebuilt.text(name), written.text(name)) << name;
    }
    EXPECT_DOUBLE_EQ(std::stod(rebuilt.text("freq")), std::stod(written.text("freq")));
    EXPECT_DOUBLE_EQ(std::stod(rebuilt.text("freq_rx")), std::stod(written.text("freq_rx")));
  }
}

// A normal upload that succeeded between the claim of a re-send and its turn in the queue.
TEST_F(Ledger, AResentItemSkipsAServiceSentMeanwhile) {
  ledger_record_outcome(*writer_, kW1aw, Service::clublog, {UploadState::sent, "HTTP 200"});
  std::vector<std::string> calls;
  UploadItem item = item_for(kAdif);
  item.services = {Service::clublog};
  item.resend = true;
  process_upload_item(item, {nullptr, nullptr, returning(UploadState::failed, "", &calls, "clublog")}, writer_.get());
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(rows_of(kW1aw), std::vector<std::string>{"ClubLog sent HTTP 200"});
}

// Another connection holds the write lock: the ledger write waits its 5 s, is reported, and the
// upload itself still runs.
TEST_F(Ledger, ALockedLogbookIsReportedAndTheUploadGoesOn) {
  sqlite::Database holder(db_);
  holder.exec("BEGIN EXCLUSIVE");
  std::vector<std::string> calls;
  UploadItem item = item_for(kAdif);
  item.services = {Service::clublog};
  test_support::start_console_recording();
  process_upload_item(item, {nullptr, nullptr, returning(UploadState::sent, "HTTP 200", &calls, "clublog")}, writer_.get());
  std::string console = test_support::stop_console_recording();
  holder.exec("ROLLBACK");
  EXPECT_EQ(calls, std::vector<std::string>{"clublog"});
  EXPECT_NE(console.find("[UPLOAD ERROR] Upload ledger not written: database is locked"), std::string::npos)
      << console;
}

}  // namespace
}  // namespace kavrel
