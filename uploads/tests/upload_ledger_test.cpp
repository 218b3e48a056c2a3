// The upload ledger: outcomes written by the worker in order and without secrets, queued rows
// dropped at the next start, and the claim of a re-send (never a sent QSO, never twice).
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <optional>
#include <chrono>
#include <stop_token>
#include <thread>

#include "logbook/adif_reader.h"
#include "logbook/logbook.h"
#include "logbook/logbook_db.h"
#include "logbook/logbook_rows.h"
#include "logbook/logbook_writer.h"
#include "platform/append_file.h"
#include "platform/platform.h"
#include "sqlite/database.h"
#include "test_support/console_recording.h"
#include "test_support/environment.h"
#include "uploads/tests/upload_test_support.h"
#include "uploads/upload_ledger.h"
#include "uploads/upload_worker.h"

namespace kavrel::uploads {
using logbook::QsoIdentity;
namespace {
namespace fs = std::filesystem;

// Runs the upload ledger on a scratch SQLite logbook, with uploaders that are plain lambdas, and
// checks what it stores by reading the rows back as short text. Rows get there by two routes:
// straight through ledger_mark_queued and ledger_record_outcome, or through process_upload_item,
// which runs a QSO's uploaders in turn and records how they ended. Most cases share one QSO,
// kAdif, whose rows are looked up under kW1aw, so the two constants must change together. Start-up
// behaviour is tested by calling init_upload_ledger again on a database that already holds rows,
// and re-sends by claim_for_resend, which turns matching rows back to queued.
const std::string kAdif =
    "<CALL:4>W1AW <QSO_DATE:8>20250131 <TIME_ON:6>140509 <MODE:2>FM <RST_RCVD:2>59 <RST_SENT:2>59 "
    "<BAND:2>2m <FREQ:7>145.850 <FREQ_RX:7>436.795 <STATION_CALLSIGN:6>JA1KVR <MY_GRIDSQUARE:4>PM95 "
    "<PROP_MODE:3>SAT <SAT_NAME:5>SO-50 <EOR>\n";
// The identity of kAdif. Its time stops at the minute, so TIME_ON 140509 becomes 1405; rows_of
// compares whole identities, and a value with seconds would match no row.
const QsoIdentity kW1aw{"W1AW", "20250131", "1405", "2m", "FM"};

class Ledger : public test_support::UploadDirs {
 protected:
  void SetUp() override {
    UploadDirs::SetUp();
    fs::create_directories(logs_);
    db_ = logs_ / "Sat_logbook.db";
    logbook::init_logbook_db(db_);
    logbook_ = std::make_unique<logbook::Logbook>(logbook::LogbookPaths{logs_, db_, logs_ / "dxcc_list.db"});
    ledger_ = std::make_unique<UploadLedger>(*logbook_);
    ledger_->init();
    writer_ = logbook_->writer().get();
  }
  // "service state outcome" of every row of the QSO, in service order.
  std::vector<std::string> rows_of(const QsoIdentity& qso) {
    std::vector<std::string> out;
    auto rows = ledger_->newest_rows(1000);
    std::sort(rows.begin(), rows.end(), [](auto& a, auto& b) { return a.service < b.service; });
    for (const LedgerRow& row : rows) {
      if (row.qso == qso) out.push_back(std::string(service_name(row.service)) + " " + state_name(row.state) + " " + row.outcome);
    }
    return out;
  }
  UploadItem item_for(const std::string& adi, const std::string& settings = "") {
    UploadItem item;
    item.adi = adi;
    item.settings = test_support::settings_from(settings);
    item.qso = logbook::get_qso_identity(logbook::parse_adi_entry_no_lookup(adi));
    return item;
  }
  fs::path db_;
  std::unique_ptr<logbook::Logbook> logbook_;  // of db_
  std::unique_ptr<UploadLedger> ledger_;       // of logbook_
  logbook::LogbookWriter* writer_ = nullptr;   // logbook_'s
};

// Builds an uploader that ignores its arguments and gives a fixed outcome. The lambda copies what
// it captures, but calls is copied as a pointer, so that vector must outlive the uploader.
Uploader returning(UploadState state, std::string detail, std::vector<std::string>* calls = nullptr,
                   std::string name = "") {
  return [=](const std::string&, const formats::Settings&, std::stop_token) {
    if (calls) calls->push_back(name);
    return UploadOutcome{state, detail};
  };
}

TEST_F(Ledger, EachOutcomeIsOneRedactedLine) {
  Uploaders uploaders{returning(UploadState::sent, "TQSL code 0"),
                      returning(UploadState::skipped, "EQSL_API_URL not set"),
                      returning(UploadState::failed, "HTTP 403: bad key s3cret-key\r\nsecond\tline")};
  process_upload_item(item_for(kAdif, "CLUBLOG_API_KEY = s3cret-key\n"), uploaders, ledger_.get());
  EXPECT_EQ(rows_of(kW1aw), (std::vector<std::string>{"LoTW sent TQSL code 0",
                                                       "eQSL skipped EQSL_API_URL not set",
                                                       "ClubLog failed HTTP 403: bad key [REDACTED] second line"}));
}

TEST_F(Ledger, AnEscapedErrorFailsThatServiceAndTheOnesNotRun) {
  Uploaders uploaders{returning(UploadState::sent, "TQSL code 0"),
                      [](const std::string&, const formats::Settings&, std::stop_token) -> UploadOutcome {
                        throw std::runtime_error("log file cannot be opened");
                      },
                      returning(UploadState::sent, "HTTP 200")};
  test_support::start_console_recording();
  process_upload_item(item_for(kAdif), uploaders, ledger_.get());
  EXPECT_NE(test_support::stop_console_recording().find("[UPLOAD ERROR] log file cannot be opened"),
            std::string::npos);
  EXPECT_EQ(rows_of(kW1aw), (std::vector<std::string>{
                                "LoTW sent TQSL code 0", "eQSL failed log file cannot be opened",
                                "ClubLog failed not run after an error in this QSO's uploads",
                                "QRZ failed not run after an error in this QSO's uploads"}));
}

// What the last run left: queued rows never ran (dropped), sending rows may have arrived
// (unknown); the others stay as they are. Once only.
TEST_F(Ledger, AtStartQueuedRowsBecomeDroppedAndSendingRowsUnknown) {
  const struct {
    UploadState left, after;
  } cases[] = {
      {UploadState::queued, UploadState::dropped}, {UploadState::sending, UploadState::unknown},
      {UploadState::sent, UploadState::sent},      {UploadState::failed, UploadState::failed},
      {UploadState::skipped, UploadState::skipped}, {UploadState::dropped, UploadState::dropped},
      {UploadState::unknown, UploadState::unknown},
  };
  auto qso_of = [](std::size_t i) { return QsoIdentity{"Q" + std::to_string(i) + "AB", "20250131", "1405", "2m", "FM"}; };
  for (std::size_t i = 0; i < std::size(cases); ++i) ledger_->record_outcome(qso_of(i), Service::eqsl, {cases[i].left, ""});
  test_support::start_console_recording();
  const LedgerStart first = ledger_->init();
  const LedgerStart second = ledger_->init();
  std::string console = test_support::stop_console_recording();
  EXPECT_EQ(first.dropped, 1);
  EXPECT_EQ(first.unknown, 1);
  EXPECT_EQ(second.dropped + second.unknown, 0);
  EXPECT_NE(console.find("[UPLOAD] Ledger: 1 queued upload(s) of the last run marked dropped\n"), std::string::npos) << console;
  EXPECT_NE(console.find("[UPLOAD] Ledger: 1 upload(s) interrupted in the last run marked unknown\n"), std::string::npos) << console;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(state_name(cases[i].left));
    const std::vector<std::string> rows = rows_of(qso_of(i));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].substr(0, rows[0].find(' ', 5)), std::string("eQSL ") + state_name(cases[i].after));
  }
}

// Each service is marked sending before its uploader starts; an upload cut by the stop stays
// sending, and the services after it do not run and stay queued.
TEST_F(Ledger, SendingBeforeTheUploadAndLeftSoWhenTheStopCutsIt) {
  ledger_->mark_queued(kW1aw, {ALL_SERVICES.begin(), ALL_SERVICES.end()});
  std::vector<std::string> seen;  // the uploader's own row, as the ledger shows it during the call
  std::stop_source stop;
  Uploaders uploaders{[&](const std::string&, const formats::Settings&, std::stop_token) {
                        seen.push_back(rows_of(kW1aw)[0]);
                        return UploadOutcome{UploadState::sent, "TQSL code 0"};
                      },
                      [&](const std::string&, const formats::Settings&, std::stop_token) {
                        seen.push_back(rows_of(kW1aw)[1]);
                        stop.request_stop();
                        return UploadOutcome{UploadState::unknown, "cut"};
                      },
                      returning(UploadState::sent, "HTTP 200", nullptr)};
  process_upload_item(item_for(kAdif), uploaders, ledger_.get(), stop.get_token());
  EXPECT_EQ(seen, (std::vector<std::string>{"LoTW sending ", "eQSL sending "}));
  EXPECT_EQ(rows_of(kW1aw), (std::vector<std::string>{"LoTW sent TQSL code 0", "eQSL sending ", "ClubLog queued ",
                                                       "QRZ queued "}));
}

// What LoTW's report says of a QSO stays whatever its uploads write later: a repeated report
// (queued again, or skipped), a sync that confirms it while TQSL runs (sending, then the
// outcome), a re-send's claim. The other services' rows go on as before.
TEST_F(Ledger, NoUploadOutcomeReplacesWhatLotwReports) {
  for (UploadState reported : {UploadState::accepted, UploadState::confirmed}) {
    SCOPED_TRACE(state_name(reported));
    logbook::insert_to_db({logbook::parse_adi_entry_no_lookup(kAdif)}, db_);
    ledger_->mark_queued(kW1aw, {ALL_SERVICES.begin(), ALL_SERVICES.end()});
    ledger_->mark_sending(kW1aw, Service::lotw);
    writer_->write_beside([&](sqlite::Database& db) { UploadLedger::mark_lotw_in(db, kW1aw, reported); });
    const std::string lotw = rows_of(kW1aw).at(0);
    ledger_->record_outcome(kW1aw, Service::lotw, {UploadState::sent, "TQSL code 0"});
    EXPECT_EQ(rows_of(kW1aw).at(0), lotw);
    writer_->write_beside([&](sqlite::Database& db) {
      UploadLedger::mark_recorded_in(db, kW1aw, *test_support::settings_from("EQSL_API_URL = https://eqsl.invalid/\n"));
    });
    ledger_->mark_queued(kW1aw, {Service::lotw});
    ledger_->mark_sending(kW1aw, Service::lotw);
    for (UploadState state : {UploadState::failed, UploadState::unknown, UploadState::sent, UploadState::dropped}) {
      ledger_->record_outcome(kW1aw, Service::lotw, {state, "later"});
    }
    EXPECT_TRUE(ledger_->claim_for_resend({Service::lotw}, {UploadState::accepted, UploadState::confirmed}).empty());
    process_upload_item(item_for(kAdif), {returning(UploadState::failed, "TQSL code 8"), nullptr, nullptr}, ledger_.get());
    const std::vector<std::string> rows = rows_of(kW1aw);
    EXPECT_EQ(rows.at(0), lotw);
    EXPECT_EQ(lotw, std::string("LoTW ") + state_name(reported) +
                        (reported == UploadState::confirmed ? " LoTW reports the QSO confirmed" : " LoTW holds the QSO"));
    EXPECT_EQ(rows.at(1), "eQSL queued ");  // the repeated report's row, written again
    sqlite::Database(db_).exec("DELETE FROM upload_ledger; DELETE FROM qso_log");
  }
}

// Ledger times are UTC whatever the local zone: here nine hours ahead of it.
// A ledger damaged past its first pages: reading a QSO's rows fails with SQLite's error (the
// route or the worker reports it) and does not end the program while that error unwinds.
TEST_F(Ledger, ADamagedLedgerFailsTheReadWithItsError) {
  {
    sqlite::Database db(db_);
    db.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
            "INSERT INTO upload_ledger (call, qso_date, time_on, band, mode, service, state, changed_at, outcome) "
            "SELECT 'JA' || i, '20240501', '1200', '2M', 'FM', 'LoTW', 'sent', '2024-05-01T12:00:00.000Z', "
            "printf('%.200c', 'x') FROM n");
  }
  logbook_.reset();
  const std::uintmax_t size = fs::file_size(db_);
  {
    // Every byte from the middle of the file on: the table's and its key's later pages.
    std::fstream file(db_, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(size / 2));
    const std::string junk(static_cast<std::size_t>(size - size / 2), '\xA5');
    file.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }
  sqlite::Database db(db_, sqlite::kOpenReadOnly);
  EXPECT_THROW(UploadLedger::rows_of_in(db, {"JA3000", "20240501", "1200", "2M", "FM"}), sqlite::Error);
}

TEST_F(Ledger, TimesAreUtcInAnyTimeZone) {
  test_support::ScopedTimeZone jst("JST-9");
  ledger_->mark_queued(kW1aw, {Service::lotw});
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  const std::string changed = ledger_->newest_rows(1).at(0).changed_at;
  ASSERT_EQ(changed.size(), 24u) << changed;
  EXPECT_EQ(changed.back(), 'Z');
  const std::chrono::year_month_day date{std::chrono::year{std::stoi(changed.substr(0, 4))},
                                         std::chrono::month{static_cast<unsigned>(std::stoi(changed.substr(5, 2)))},
                                         std::chrono::day{static_cast<unsigned>(std::stoi(changed.substr(8, 2)))}};
  const std::chrono::sys_seconds written = std::chrono::sys_days{date} + std::chrono::hours{std::stoi(changed.substr(11, 2))} +
                                           std::chrono::minutes{std::stoi(changed.substr(14, 2))} +
                                           std::chrono::seconds{std::stoi(changed.substr(17, 2))};
  EXPECT_LE(std::chrono::abs(written - now), std::chrono::minutes(5)) << changed;
  EXPECT_LE(std::chrono::abs(ledger_->created_at() - now), std::chrono::minutes(5));
}

// Computes expected times from calendar values alone, so they do not depend on the machine's time
// zone.
std::chrono::sys_seconds utc(int y, unsigned mo, unsigned d, int h, int mi, int sec) {
  return std::chrono::sys_days{std::chrono::year{y} / mo / d} + std::chrono::hours{h} + std::chrono::minutes{mi} +
         std::chrono::seconds{sec};
}

// The creation time is recorded once: a new ledger's is this start; a ledger of an older version
// takes its earliest change, or this start when it has no row.
TEST_F(Ledger, CreationTimeOfNewAndOlderLedgers) {
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  const struct {
    const char* name;
    bool older_table;
    std::vector<const char*> changes;
    std::optional<std::chrono::sys_seconds> expected;  // nullopt: this start
  } cases[] = {
      {"new", false, {}, std::nullopt},
      {"older_empty", true, {}, std::nullopt},
      {"older_with_rows", true, {"2025-03-01T10:00:00.000Z", "2025-02-01T09:30:15.250Z"}, utc(2025, 2, 1, 9, 30, 15)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path db = logs_ / (std::string(c.name) + ".db");
    if (c.older_table) {
      sqlite::Database old(db);
      old.exec("CREATE TABLE upload_ledger (call TEXT NOT NULL, qso_date TEXT NOT NULL, time_on TEXT NOT NULL,"
               " band TEXT NOT NULL, mode TEXT NOT NULL, service TEXT NOT NULL, state TEXT NOT NULL,"
               " changed_at TEXT NOT NULL, outcome TEXT NOT NULL DEFAULT '', ever_sent INTEGER NOT NULL DEFAULT 0,"
               " PRIMARY KEY (call, qso_date, time_on, band, mode, service))");
      int n = 0;
      for (const char* when : c.changes) {
        old.exec(std::string("INSERT INTO upload_ledger VALUES ('Q") + std::to_string(n++) +
                 "AB', '20250101', '1200', '2m', 'FM', 'LoTW', 'sent', '" + when + "', '', 1)");
      }
    }
    const logbook::Logbook book(logbook::LogbookPaths{logs_, db, logs_ / "dxcc_list.db"});
    const UploadLedger ledger(book);
    test_support::start_console_recording();
    ledger.init();
    const auto created = ledger.created_at();
    {
      sqlite::Database later(db);  // a change older than the creation, then another start
      later.exec("INSERT INTO upload_ledger VALUES ('Q9ZZ', '20200101', '1200', '2m', 'FM', 'LoTW', 'sent',"
                 " '2020-01-01T00:00:00.000Z', '', 1)");
    }
    ledger.init();
    test_support::stop_console_recording();
    if (c.expected) {
      EXPECT_EQ(created, *c.expected);
    } else {
      EXPECT_LE(std::chrono::abs(created - now), std::chrono::minutes(5));
    }
    EXPECT_EQ(ledger.created_at(), created);
  }
}

TEST(QsoMoment, DateAndTimeOfTheRecordInUtc) {
  // Four time digits mean second 0, and spaces around the date are accepted. Wrong lengths,
  // separators, an empty time, 30 February and 24:60 give nullopt rather than a nearby valid
  // moment.
  const struct {
    const char* date;
    const char* time;
    std::optional<std::chrono::sys_seconds> expected;
  } cases[] = {
      {"20250131", "1405", utc(2025, 1, 31, 14, 5, 0)},
      {"20250131", "140509", utc(2025, 1, 31, 14, 5, 9)},
      {" 20241231 ", "235959", utc(2024, 12, 31, 23, 59, 59)},
      {"2025013", "1405", std::nullopt},
      {"20250230", "1405", std::nullopt},
      {"2025-01-31", "1405", std::nullopt},
      {"20250131", "2460", std::nullopt},
      {"20250131", "14051", std::nullopt},
      {"20250131", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.date) + " " + c.time);
    logbook::QsoRecord qso;
    // Set on the record directly, so qso_moment receives the spaces and malformed digits without
    // the ADIF parser in between.
    qso.set("qso_date", std::string(c.date));
    qso.set("time_on", std::string(c.time));
    EXPECT_EQ(qso_moment(qso), c.expected);
  }
}

// QSOs the history import added without ever being queued get dropped rows; a QSO that the
// ledger already follows is left as it is.
TEST_F(Ledger, NeverQueuedQsosGetDroppedRowsForEveryService) {
  ledger_->record_outcome(kW1aw, Service::eqsl, {UploadState::failed, "HTTP 500"});
  const QsoIdentity fresh{"K1ABC", "20250131", "1500", "2m", "FM"};
  test_support::start_console_recording();
  EXPECT_EQ(ledger_->drop_unqueued({kW1aw, fresh}), 1);
  EXPECT_EQ(ledger_->drop_unqueued({}), 0);
  std::string console = test_support::stop_console_recording();
  EXPECT_EQ(console, "[UPLOAD] Ledger: 1 QSO(s) from the monthly logs never queued for upload marked dropped\n");
  EXPECT_EQ(rows_of(kW1aw), std::vector<std::string>{"eQSL failed HTTP 500"});
  const std::string why = " found in a monthly log at start, never queued";
  EXPECT_EQ(rows_of(fresh), (std::vector<std::string>{"LoTW dropped" + why, "eQSL dropped" + why, "ClubLog dropped" + why,
                                                       "QRZ dropped" + why}));
}

// A ledger written when the identity compared the mode as given (USB) keys its rows by the ADIF
// mode at the next start, so that the QSO stored as USB is still found, re-sent and confirmed by
// its rows; the re-sent record carries MODE SSB and SUBMODE USB.
TEST_F(Ledger, RowsOfAModeAsGivenAreKeyedByTheAdifModeAtStart) {
  const std::string usb = "<CALL:4>W1AW <QSO_DATE:8>20250131 <TIME_ON:6>140509 <MODE:3>USB <RST_RCVD:2>59 "
                          "<RST_SENT:2>59 <BAND:2>2m <FREQ:7>145.850 <FREQ_RX:7>436.795 "
                          "<STATION_CALLSIGN:6>JA1KVR <MY_GRIDSQUARE:4>PM95 <PROP_MODE:3>SAT <SAT_NAME:5>RS-44 <EOR>\n";
  logbook::insert_to_db({logbook::parse_adi_entry_no_lookup(usb)}, db_);
  {
    sqlite::Database db(db_);
    db.exec("INSERT INTO upload_ledger (call, qso_date, time_on, band, mode, service, state, changed_at)"
            " VALUES ('W1AW', '20250131', '1405', '2m', 'USB', 'LoTW', 'failed', '2025-01-31T14:06:00.000Z'),"
            " ('W1AW', '20250131', '1405', '2m', 'FM', 'LoTW', 'sent', '2025-01-31T14:06:00.000Z')");
  }
  test_support::start_console_recording();
  ledger_->init();
  test_support::stop_console_recording();
  const QsoIdentity ssb{"W1AW", "20250131", "1405", "2m", "SSB"};
  EXPECT_EQ(rows_of(ssb), std::vector<std::string>{"LoTW failed "});
  EXPECT_EQ(rows_of(kW1aw), std::vector<std::string>{"LoTW sent "});
  const std::vector<ResendItem> claimed = ledger_->claim_for_resend({Service::lotw}, {UploadState::failed});
  ASSERT_EQ(claimed.size(), 1u);
  EXPECT_EQ(claimed[0].qso, ssb);
  EXPECT_NE(claimed[0].adi.find("<MODE:3>SSB <SUBMODE:3>USB <RST_RCVD:2>59"), std::string::npos) << claimed[0].adi;
  EXPECT_EQ(rows_of(ssb), std::vector<std::string>{"LoTW queued "});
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
    for (UploadState state : row.history) ledger_->record_outcome(row.qso, row.service, {state, ""});
  }
  ledger_->record_outcome(kW1aw, Service::eqsl, {UploadState::dropped, ""});  // dropped after sent

  std::vector<ResendItem> first = ledger_->claim_for_resend({ALL_SERVICES.begin(), ALL_SERVICES.end()},
                                                   {UploadState::failed, UploadState::dropped});
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].qso, kW1aw);
  EXPECT_EQ(first[0].services, std::vector<Service>{Service::lotw});
  EXPECT_TRUE(ledger_->claim_for_resend({Service::lotw}, {UploadState::failed, UploadState::dropped}).empty());
  EXPECT_EQ(rows_of(kW1aw)[0], "LoTW queued ");
  EXPECT_EQ(rows_of(missing)[0], "LoTW failed ");
}

// Ledger writes go between the logbook writer's commits of QSOs: the stored identities it holds
// stay valid (read again, they cost a pass over the logbook at every QSO).
TEST_F(Ledger, LedgerWritesKeepTheWritersStoredIdentities) {
  test_support::start_console_recording();
  writer_->insert(logbook::parse_adi_entry_no_lookup(kAdif));
  ledger_->mark_queued(kW1aw, {ALL_SERVICES.begin(), ALL_SERVICES.end()});
  ledger_->record_outcome(kW1aw, Service::lotw, {UploadState::failed, "TQSL code 1"});
  EXPECT_EQ(ledger_->claim_for_resend({Service::lotw}, {UploadState::failed}).size(), 1u);
  writer_->insert(logbook::parse_adi_entry_no_lookup(kAdif));
  test_support::stop_console_recording();
  EXPECT_EQ(writer_->identity_reads(), 1u);
  EXPECT_EQ(rows_of(kW1aw)[0], "LoTW queued ");
}

TEST_F(Ledger, ConcurrentResendsClaimEachQsoOnce) {
  logbook::insert_to_db({logbook::parse_adi_entry_no_lookup(kAdif)}, db_);
  for (Service s : ALL_SERVICES) ledger_->record_outcome(kW1aw, s, {UploadState::failed, ""});
  std::atomic<std::size_t> claimed{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      claimed += ledger_->claim_for_resend({ALL_SERVICES.begin(), ALL_SERVICES.end()}, {UploadState::failed}).size();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(claimed.load(), 1u);
}

TEST_F(Ledger, ARebuiltRecordReadsBackAsTheWrittenOne) {
  // The second text adds a country: the last seven characters, a space, <EOR> and the line feed,
  // are cut off and put back after the new field.
  for (const std::string& adi : {kAdif, kAdif.substr(0, kAdif.size() - 7) + "<COUNTRY:5>Japan <EOR>\n"}) {
    SCOPED_TRACE(adi);
    logbook::QsoRecord written = logbook::parse_adi_entry_no_lookup(adi);
    sqlite::Database db(db_);
    // Both texts have the same identity, so the row of the first pass must go before the second is
    // stored.
    db.exec("DELETE FROM qso_log");
    logbook::insert_to_db({written}, db_);
    auto stored = logbook::find_qsos_by_identity(db, {kW1aw});
    ASSERT_EQ(stored.size(), 1u);
    logbook::QsoRecord rebuilt = logbook::parse_adi_entry_no_lookup(logbook::adif_record_from_row(stored.at(kW1aw)));
    for (const char* name : {"call", "qso_date", "time_on", "mode", "rst_rcvd", "rst_sent", "band",
                             "station_callsign", "my_gridsquare", "prop_mode", "sat_name", "country"}) {
      EXPECT_EQ(rebuilt.text(name), written.text(name)) << name;
    }
    // Frequencies are compared as numbers because their text may change in storage: 145.850 and
    // 145.85 are equal here.
    EXPECT_DOUBLE_EQ(std::stod(rebuilt.text("freq")), std::stod(written.text("freq")));
    EXPECT_DOUBLE_EQ(std::stod(rebuilt.text("freq_rx")), std::stod(written.text("freq_rx")));
  }
}

// A normal upload that succeeded between the claim of a re-send and its turn in the queue.
TEST_F(Ledger, AResentItemSkipsAServiceSentMeanwhile) {
  ledger_->record_outcome(kW1aw, Service::clublog, {UploadState::sent, "HTTP 200"});
  std::vector<std::string> calls;
  UploadItem item = item_for(kAdif);
  item.services = {Service::clublog};
  item.resend = true;
  process_upload_item(item, {nullptr, nullptr, returning(UploadState::failed, "", &calls, "clublog")}, ledger_.get());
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
  process_upload_item(item, {nullptr, nullptr, returning(UploadState::sent, "HTTP 200", &calls, "clublog")}, ledger_.get());
  std::string console = test_support::stop_console_recording();
  holder.exec("ROLLBACK");
  EXPECT_EQ(calls, std::vector<std::string>{"clublog"});
  EXPECT_NE(console.find("[UPLOAD ERROR] Upload ledger not written: database is locked"), std::string::npos)
      << console;
}

// The queue keeps a recorded QSO's key and its place in the monthly log, not its text; at its turn
// the uploaders get the record as the log holds it, byte for byte (the logbook's row would give
// another text: a REAL frequency, a looked-up country). A log rewritten since gives the logbook's
// row; neither gives a failed upload that says so.
TEST_F(Ledger, TheQueueKeepsKeysAndTheUploadersGetTheMonthlyLogsRecord) {
  const fs::path log = logs_ / "SAT_real_time_log_2025_01.adi";
  const std::string other = "<CALL:4>K1AB <QSO_DATE:8>20250131 <TIME_ON:6>140000 <MODE:2>FM <BAND:2>2m <EOR>\n";
  platform::append_whole_or_nothing(log, platform::native_line_ends(other));
  const std::uint64_t offset = platform::append_whole_or_nothing(log, platform::native_line_ends(kAdif));
  logbook::insert_to_db({logbook::parse_adi_entry_no_lookup(kAdif)}, db_);
  std::string from_row;
  {
    sqlite::Database db(db_);
    from_row = logbook::adif_record_from_row(logbook::find_qsos_by_identity(db, {kW1aw}).at(kW1aw));
  }
  ASSERT_NE(from_row, kAdif);

  const RecordPlace place{log, offset, platform::native_line_ends(kAdif).size()};
  UploadQueue queue;
  UploadItem queued = item_for(kAdif);
  queued.place = place;
  queue.push(queued);
  const UploadItem popped = queue.pop().value();
  EXPECT_TRUE(popped.adi.empty());
  EXPECT_EQ(popped.qso, kW1aw);
  ASSERT_TRUE(popped.place);
  EXPECT_EQ(popped.place->offset, offset);

  const struct {
    const char* name;
    RecordPlace place;
    bool in_logbook;
    std::string uploaded;  // empty: failed
  } cases[] = {
      {"its_place", place, true, kAdif},
      {"log_rewritten", RecordPlace{log, 0, place.size}, true, from_row},
      {"neither", RecordPlace{logs_ / "gone.adi", offset, place.size}, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.in_logbook) sqlite::Database(db_).exec("DELETE FROM qso_log");
    UploadItem item = popped;
    item.place = c.place;
    std::vector<std::string> sent;
    Uploader keep = [&](const std::string& adi, const formats::Settings&, std::stop_token) {
      sent.push_back(adi);
      return UploadOutcome{UploadState::sent, "taken"};
    };
    test_support::start_console_recording();
    process_upload_item(item, {keep, keep, keep}, ledger_.get());
    const std::string console = test_support::stop_console_recording();
    if (c.uploaded.empty()) {
      EXPECT_TRUE(sent.empty());
      EXPECT_NE(console.find("The record of W1AW 20250131 1405 2m FM is neither in its monthly ADIF log nor in "
                             "the logbook: not uploaded"),
                std::string::npos)
          << console;
      EXPECT_EQ(rows_of(kW1aw)[0].rfind("LoTW failed The record of W1AW", 0), 0u) << rows_of(kW1aw)[0];
    } else {
      EXPECT_EQ(sent, std::vector<std::string>(3, c.uploaded));
    }
  }
}

}  // namespace
}  // namespace kavrel::uploads
