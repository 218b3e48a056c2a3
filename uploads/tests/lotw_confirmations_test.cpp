// The LoTW sync against a plain-HTTP stand-in of LoTW's report query on loopback (every
// platform): the queries sent, a refused login, a second sync of the same reply, matching,
// the ledger, the award progress, and the service's thread. TLS, stalls and redirects are
// tested against an HTTPS stand-in on POSIX (lotw_confirmations_posix_test.cpp).
#include <gtest/gtest.h>

#include "test_support/console_recording.h"
#include "test_support/http_endpoint.h"

#include <future>
#include <thread>
#include <map>
#include <mutex>

#include "uploads/award_cache.h"
#include "uploads/lotw_confirmations.h"
#include "uploads/tests/lotw_test_support.h"

namespace kavrel::uploads {
using test_support::confirmation;
using test_support::lotw_record;
using test_support::lotw_report;
using test_support::HttpEndpoint;
namespace {

// A password that changes when it is percent-encoded.
const std::string kPassword = "Pw&7 3=x%";
const std::string kPasswordInUrl = "Pw%267%203%3Dx%25";

// The query of a request path as name -> value (values left encoded).
std::map<std::string, std::string> query_of(const std::string& path) {
  std::map<std::string, std::string> out;
  const auto mark = path.find('?');
  if (mark == std::string::npos) return out;
  std::string rest = path.substr(mark + 1);
  for (std::size_t at = 0; at <= rest.size();) {
    std::size_t amp = rest.find('&', at);
    if (amp == std::string::npos) amp = rest.size();
    const std::string pair = rest.substr(at, amp - at);
    const auto eq = pair.find('=');
    out[pair.substr(0, eq)] = eq == std::string::npos ? "" : pair.substr(eq + 1);
    at = amp + 1;
  }
  return out;
}

class LotwSync : public test_support::LotwLogbook {
 protected:
  // Released when the test lets a stalled query go on.
  std::promise<void> release_;
  std::shared_future<void> released_ = release_.get_future().share();
  std::atomic<bool> stalled_{false};
  // The stand-in: /stall waits for release_; /lotwreport.adi answers qso_qsl=no with accepted_ and qso_qsl=yes with confirmed_.
  HttpEndpoint endpoint_{{}, [this](const HttpEndpoint::Request& request) -> std::optional<HttpEndpoint::Reply> {
                           if (request.path.rfind("/stall?", 0) == 0) {
                             stalled_ = true;
                             released_.wait();
                           }
                           if (request.path.rfind("/lotwreport.adi?", 0) != 0) return std::nullopt;
                           std::lock_guard lock(mutex_);
                           const bool qsl = query_of(request.path)["qso_qsl"] == "yes";
                           // No Content-Length: the reply ends where the connection closes, as
                           // one cut short in transit looks to the client.
                           return HttpEndpoint::Reply{200, "OK", "application/x-arrl-adif", qsl ? confirmed_ : accepted_, {}, true};
                         }};
  std::mutex mutex_;
  std::string accepted_ = lotw_report("APP_LoTW_LASTQSORX", "2025-02-01 10:00:00", {});
  std::string confirmed_ = lotw_report("APP_LoTW_LASTQSL", "2025-02-01", {});

  void serve(std::string accepted, std::string confirmed) {
    std::lock_guard lock(mutex_);
    accepted_ = std::move(accepted);
    confirmed_ = std::move(confirmed);
  }

  LotwSyncOptions options(const std::string& path = "/lotwreport.adi", std::size_t part_records = LOTW_PART_RECORDS) {
    LotwSyncOptions o;
    o.account.username = "JA1AB";
    o.account.password = kPassword;
    o.account.report_url = endpoint_.base_url() + path;
    o.settings = std::make_shared<const formats::Settings>(
        formats::Settings::parse("[Logging]\nLOTW_USERNAME=JA1AB\nLOTW_PASSWORD=" + kPassword + "\n"));
    o.writer = writer_;
    o.timeout = std::chrono::seconds(10);
    o.temp_dir = scratch_->path();
    o.part_records = part_records;
    return o;
  }

  // One sync; its console output, checked for the password in both forms.
  std::string sync(LotwSyncResult expected, const std::string& path = "/lotwreport.adi",
                   std::size_t part_records = LOTW_PART_RECORDS) {
    test_support::ConsoleRecording console;
    EXPECT_EQ(run_lotw_sync(options(path, part_records)), expected);
    for (const auto& entry : std::filesystem::directory_iterator(scratch_->path())) {
      EXPECT_NE(entry.path().filename().string().rfind("kavrel_lotw_", 0), 0u) << "a reply's file is left: " << entry.path();
    }
    const std::string out = console.out() + console.err();
    EXPECT_EQ(out.find(kPassword), std::string::npos) << out;
    EXPECT_EQ(out.find(kPasswordInUrl), std::string::npos) << out;
    return out;
  }

  void add_logbook(const std::vector<logbook::QsoRecord>& rows) { logbook::insert_to_db(rows, db_); }
};

TEST_F(LotwSync, SendsLotwsQueryAndTheSinceValuesOfTheLastSync) {
  // A since-value stored before it was checked counts as none.
  writer_->write_beside([](sqlite::Database& db) { db.exec("INSERT INTO lotw_state VALUES ('last_qsorx', '9999-99-99')"); });
  sync(LotwSyncResult::stored);
  sync(LotwSyncResult::stored);
  const auto requests = endpoint_.requests();
  ASSERT_EQ(requests.size(), 4u);
  const std::map<std::string, std::string> common = {
      {"login", "JA1AB"},      {"password", kPasswordInUrl}, {"qso_query", "1"},
      {"qso_qsldetail", "yes"}, {"qso_mydetail", "yes"},     {"qso_withown", "yes"}};
  struct Row {
    std::string qsl, since_name, since;
  } rows[] = {
      {"no", "qso_qsorxsince", "1900-01-01"},  // the first sync asks for everything
      {"yes", "qso_qslsince", "1900-01-01"},
      {"no", "qso_qsorxsince", "2025-02-01%2010%3A00%3A00"},
      {"yes", "qso_qslsince", "2025-02-01"},
  };
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(requests[i].path);
    EXPECT_EQ(requests[i].method, "GET");
    auto expected = common;
    expected["qso_qsl"] = rows[i].qsl;
    expected[rows[i].since_name] = rows[i].since;
    EXPECT_EQ(query_of(requests[i].path), expected);
  }
}

TEST_F(LotwSync, RefusedLoginStoresNothingAndKeepsTheSinceValues) {
  add_logbook({test_support::logbook_qso("W1AW", "140509", "SO-50", "2m")});
  sync(LotwSyncResult::stored);
  const std::string before = stored();
  for (const bool second : {false, true}) {
    SCOPED_TRACE(second ? "second query refused" : "first query refused");
    const std::string html = "<html><body>Username/password incorrect</body></html>";
    serve(second ? lotw_report("APP_LoTW_LASTQSORX", "2025-03-01", {lotw_record("W1AW", "1405", "SO-50", "2m")}) : html,
          second ? html : lotw_report("APP_LoTW_LASTQSL", "2025-03-01", {}));
    const std::string out = sync(LotwSyncResult::refused);
    EXPECT_EQ(out, "[LOTW] Confirmations: LoTW refused the login or is unavailable\n");
    EXPECT_EQ(stored(), before);
  }
  endpoint_.clear_requests();
  serve(lotw_report("APP_LoTW_LASTQSORX", "2025-03-01", {}), lotw_report("APP_LoTW_LASTQSL", "2025-03-01", {}));
  sync(LotwSyncResult::stored);
  EXPECT_EQ(query_of(endpoint_.requests().at(0).path)["qso_qsorxsince"], "2025-02-01%2010%3A00%3A00");
}

TEST_F(LotwSync, FailedQueryLeavesThePreviousStateWhole) {
  sync(LotwSyncResult::stored);
  const std::string before = stored();
  const std::string out = sync(LotwSyncResult::failed, "/missing");
  EXPECT_EQ(out, "[LOTW] Confirmations: sync failed, nothing stored: HTTP 404\n");
  EXPECT_EQ(stored(), before);
}

TEST_F(LotwSync, CutReplyStoresNothingAndKeepsTheSinceValues) {
  add_logbook({test_support::logbook_qso("W1AW", "140509", "SO-50", "2m")});
  sync(LotwSyncResult::stored);
  const std::string before = stored();
  const std::string whole =
      lotw_report("APP_LoTW_LASTQSORX", "2025-03-01", {lotw_record("W1AW", "1405", "SO-50", "2m"), lotw_record("K1AB", "1500", "AO-91", "70cm")});
  const std::string qsl = lotw_report("APP_LoTW_LASTQSL", "2025-03-01",
                                      {lotw_record("W1AW", "1405", "SO-50", "2m", confirmation("FN31", "CT", "291", "USA"))});
  std::string recounted = whole;
  recounted.replace(recounted.find("<APP_LoTW_NUMREC:1>2"), 20, "<APP_LoTW_NUMREC:1>3");
  struct Row {
    std::string name, accepted, confirmed, why;
  } rows[] = {
      {"closed inside a record", whole.substr(0, whole.find("K1AB") + 10), qsl, "no <APP_LoTW_EOF> at its end"},
      {"closed after a record", whole.substr(0, whole.find("<APP_LoTW_EOF>")), qsl, "no <APP_LoTW_EOF> at its end"},
      {"the second reply closed early", whole, qsl.substr(0, qsl.size() / 2), "no <APP_LoTW_EOF> at its end"},
      {"fewer records than the header counts", recounted, qsl, "APP_LoTW_NUMREC 3 but 2 record(s)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    serve(row.accepted, row.confirmed);
    const std::string out = sync(LotwSyncResult::cut);
    EXPECT_EQ(out, "[LOTW] Confirmations: LoTW's reply was cut short (" + row.why +
                       "): nothing stored, the next sync asks again\n");
    EXPECT_EQ(stored(), before);
    EXPECT_EQ(read_lotw_sync_outcome(db_).outcome, "cut");
  }
  endpoint_.clear_requests();
  serve(whole, qsl);
  sync(LotwSyncResult::stored);
  EXPECT_EQ(query_of(endpoint_.requests().at(0).path)["qso_qsorxsince"], "2025-02-01%2010%3A00%3A00");
  EXPECT_EQ(dump("SELECT call, qsl_rcvd FROM lotw_qso ORDER BY call"), "K1AB|\nW1AW|Y\n");
}

// Parts of two records: matching holds across parts, the since-values move with the last part,
// and a part that fails leaves them where they were, so that the next sync asks again.
TEST_F(LotwSync, ReportIsStoredInPartsAndTheSinceValuesMoveOnlyWithTheLast) {
  std::vector<logbook::QsoRecord> logbook_rows;
  std::vector<std::string> accepted, confirmed;
  for (int i = 0; i < 7; ++i) {
    const std::string call = "K" + std::to_string(i) + "AB", time = "1" + std::to_string(i) + "00";
    logbook_rows.push_back(test_support::logbook_qso(call, time + "00", "SO-50", "2m"));
    accepted.push_back(lotw_record(call, time, "SO-50", "2m"));
    if (i % 2) confirmed.push_back(lotw_record(call, time, "SO-50", "2m", confirmation("FN31", "CT", "291", "USA")));
  }
  add_logbook(logbook_rows);
  serve(lotw_report("APP_LoTW_LASTQSORX", "2025-03-01 10:00:00", accepted), lotw_report("APP_LoTW_LASTQSL", "2025-03-01", confirmed));
  const std::string ledger = "SELECT call, state FROM upload_ledger ORDER BY call";
  const std::string all = "K0AB|accepted\nK1AB|confirmed\nK2AB|accepted\nK3AB|confirmed\nK4AB|accepted\nK5AB|confirmed\nK6AB|accepted\n";
  // K5AB's accepted record is in the third part, its confirmation in the last (the tenth record).
  for (const std::string failing : {"K5AB", "Y"}) {
    SCOPED_TRACE("a part fails at " + failing);
    writer_->write_beside([&](sqlite::Database& db) {
      db.exec("CREATE TRIGGER fail BEFORE INSERT ON lotw_qso WHEN NEW.call = '" + failing +
              "' OR NEW.qsl_rcvd = '" + failing + "' BEGIN SELECT RAISE(ABORT, 'disk full'); END;"
              "CREATE TRIGGER fail_update BEFORE UPDATE ON lotw_qso WHEN NEW.qsl_rcvd = '" + failing +
              "' BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
    });
    const std::string out = sync(LotwSyncResult::failed, "/lotwreport.adi", 2);
    EXPECT_NE(out.find("[LOTW] Confirmations: sync failed after "), std::string::npos) << out;
    EXPECT_NE(out.find(" record(s) stored, the next sync asks again: disk full\n"), std::string::npos) << out;
    EXPECT_EQ(dump("SELECT * FROM lotw_state WHERE name LIKE 'last_q%'"), "");
    EXPECT_EQ(read_lotw_sync_outcome(db_).outcome, "failed");
    writer_->write_beside([](sqlite::Database& db) { db.exec("DROP TRIGGER fail; DROP TRIGGER fail_update;"); });
  }
  EXPECT_EQ(dump("SELECT count(*) FROM lotw_qso WHERE qso_id IS NULL"), "0\n");
  endpoint_.clear_requests();
  const std::string out = sync(LotwSyncResult::stored, "/lotwreport.adi", 2);
  EXPECT_EQ(query_of(endpoint_.requests().at(0).path)["qso_qsorxsince"], "1900-01-01");
  EXPECT_NE(out.find("10 record(s) received, 3 confirmed, 10 matched to the logbook"), std::string::npos) << out;
  EXPECT_EQ(dump("SELECT name, value FROM lotw_state WHERE name LIKE 'last_q%' ORDER BY name"),
            "last_qsl|2025-03-01\nlast_qsorx|2025-03-01 10:00:00\n");
  EXPECT_EQ(dump("SELECT count(*), count(qso_id), sum(qsl_rcvd = 'Y') FROM lotw_qso"), "7|7|3\n");
  EXPECT_EQ(dump(ledger), all);
  const LotwSyncOutcome outcome = read_lotw_sync_outcome(db_);
  EXPECT_EQ(outcome.outcome, "ok");
  EXPECT_EQ(outcome.message.rfind("10 record(s) received", 0), 0u) << outcome.message;
  EXPECT_EQ(outcome.at.size(), 20u);
  EXPECT_EQ(outcome.at.back(), 'Z');
}

TEST_F(LotwSync, SecondSyncOfTheSameReplyChangesNothing) {
  add_logbook({test_support::logbook_qso("W1AW", "140509", "SO-50", "2m")});
  serve(lotw_report("APP_LoTW_LASTQSORX", "2025-02-01 10:00:00",
                    {lotw_record("W1AW", "1405", "SO-50", "2m"), lotw_record("K1AB", "1500", "AO-91", "70cm")}),
        lotw_report("APP_LoTW_LASTQSL", "2025-02-01",
                    {lotw_record("W1AW", "1405", "SO-50", "2m", confirmation("FN31", "CT", "291", "UNITED STATES OF AMERICA"))}));
  std::string out = sync(LotwSyncResult::stored);
  EXPECT_NE(out.find("3 record(s) received, 1 confirmed, 2 matched to the logbook, 3 row(s) changed"), std::string::npos) << out;
  const std::string first = stored();
  out = sync(LotwSyncResult::stored);
  EXPECT_NE(out.find(", 0 row(s) changed"), std::string::npos) << out;
  EXPECT_EQ(stored(), first);
}

TEST_F(LotwSync, TwoSatellitesWithTheSameCallInTheSameMinute) {
  add_logbook({test_support::logbook_qso("W1AW", "140509", "SO-50", "2m"), test_support::logbook_qso("W1AW", "140540", "AO-91", "70cm", "", "", "435.250")});
  serve(lotw_report("APP_LoTW_LASTQSORX", "2025-02-01", {lotw_record("W1AW", "1405", "SO-50", "2m"), lotw_record("W1AW", "1405", "AO-91", "70cm")}),
        lotw_report("APP_LoTW_LASTQSL", "2025-02-01",
                    {lotw_record("W1AW", "1405", "AO-91", "70cm", confirmation("FN31", "CT", "291", "USA"))}));
  sync(LotwSyncResult::stored);
  EXPECT_EQ(dump("SELECT sat_name, qsl_rcvd, qso_id FROM lotw_qso ORDER BY sat_name"), "AO-91|Y|2\nSO-50||1\n");
  EXPECT_EQ(dump("SELECT band, state, ever_sent FROM upload_ledger WHERE service = 'LoTW' ORDER BY band"),
            "2m|accepted|1\n70cm|confirmed|1\n");
}

TEST_F(LotwSync, ConfirmationFillsTheGridOfAnAcceptedQso) {
  add_logbook({test_support::logbook_qso("JA1XYZ", "080000", "SO-50", "2m", "", "", "435.250")});  // a 2m row of a 70cm uplink
  serve(lotw_report("APP_LoTW_LASTQSORX", "2025-02-01", {lotw_record("JA1XYZ", "0801", "SO-50", "70cm", test_support::field("QSL_RCVD", "N"))}),
        lotw_report("APP_LoTW_LASTQSL", "2025-02-01", {}));
  sync(LotwSyncResult::stored);
  EXPECT_EQ(dump("SELECT qsl_rcvd, gridsquare, qso_id IS NOT NULL FROM lotw_qso"), "N||1\n");
  EXPECT_EQ(dump("SELECT state FROM upload_ledger"), "accepted\n");
  EXPECT_TRUE(read_award_progress(db_).grids.empty());

  serve(lotw_report("APP_LoTW_LASTQSORX", "2025-02-02", {}),
        lotw_report("APP_LoTW_LASTQSL", "2025-02-02",
                    {lotw_record("JA1XYZ", "0801", "SO-50", "70cm", confirmation("PM95vq", "", "339", "JAPAN") +
                                                                       test_support::field("APP_LoTW_DXCC_ENTITY_STATUS", "Current"))}));
  sync(LotwSyncResult::stored);
  EXPECT_EQ(dump("SELECT qsl_rcvd, gridsquare, dxcc, dxcc_entity_status FROM lotw_qso"), "Y|PM95vq|339|Current\n");
  EXPECT_EQ(dump("SELECT state FROM upload_ledger"), "confirmed\n");
  EXPECT_EQ(read_award_progress(db_).grids, std::vector<std::string>{"PM95"});

  // A later report of the same QSO without the confirmation takes nothing back.
  serve(lotw_report("APP_LoTW_LASTQSORX", "2025-02-03", {lotw_record("JA1XYZ", "0801", "SO-50", "70cm", test_support::field("QSL_RCVD", "N"))}),
        lotw_report("APP_LoTW_LASTQSL", "2025-02-03", {}));
  sync(LotwSyncResult::stored);
  EXPECT_EQ(dump("SELECT qsl_rcvd, gridsquare, dxcc_entity_status FROM lotw_qso"), "Y|PM95vq|Current\n");
  EXPECT_EQ(dump("SELECT state FROM upload_ledger"), "confirmed\n");
}

TEST_F(LotwSync, RecordLoggedAfterItsReportIsMatchedByTheNextSync) {
  serve(lotw_report("APP_LoTW_LASTQSORX", "2025-02-01", {lotw_record("W1AW", "1405", "SO-50", "2m")}),
        lotw_report("APP_LoTW_LASTQSL", "2025-02-01", {}));
  sync(LotwSyncResult::stored);
  EXPECT_EQ(dump("SELECT qso_id FROM lotw_qso"), "\n");
  add_logbook({test_support::logbook_qso("W1AW", "140509", "SO-50", "2m")});
  serve(lotw_report("APP_LoTW_LASTQSORX", "2025-02-02", {}), lotw_report("APP_LoTW_LASTQSL", "2025-02-02", {}));
  sync(LotwSyncResult::stored);
  EXPECT_EQ(dump("SELECT qso_id FROM lotw_qso"), "1\n");
  EXPECT_EQ(dump("SELECT state FROM upload_ledger"), "accepted\n");
}

TEST_F(LotwSync, UnreadableRecordIsNamedAndTheRestStored) {
  serve(lotw_report("APP_LoTW_LASTQSORX", "2025-02-01",
                    {test_support::field("CALL", "K1AB") + test_support::field("BAND", "2m") + "<eor>\n", lotw_record("W1AW", "1405", "SO-50", "2m")}),
        lotw_report("APP_LoTW_LASTQSL", "2025-02-01", {}));
  const std::string out = sync(LotwSyncResult::stored);
  EXPECT_NE(out.find("[LOTW] Confirmations: skipped record 1 (K1AB): no QSO_DATE value\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("<EOR>"), std::string::npos) << "the end mark is no record: " << out;
  EXPECT_EQ(dump("SELECT call FROM lotw_qso"), "W1AW\n");
}

TEST_F(LotwSync, TenUnreadableRecordsAreNamedAndTheRestCounted) {
  std::vector<std::string> records;
  for (int i = 0; i < 14; ++i) records.push_back(test_support::field("CALL", "K" + std::to_string(i) + "AB") + "<eor>\n");
  records.push_back(lotw_record("W1AW", "1405", "SO-50", "2m"));
  serve(lotw_report("APP_LoTW_LASTQSORX", "2025-02-01", records), lotw_report("APP_LoTW_LASTQSL", "2025-02-01", {records[0]}));
  const std::string out = sync(LotwSyncResult::stored);
  std::string named;
  for (int i = 0; i < 10; ++i) named += "[LOTW] Confirmations: skipped record " + std::to_string(i + 1) + " (K" + std::to_string(i) + "AB): no QSO_DATE value\n";
  EXPECT_EQ(out, named + "[LOTW] Confirmations: skipped 5 more unreadable record(s)\n"
                          "[LOTW] Confirmations: 1 record(s) received, 0 confirmed, 0 matched to the logbook, 1 row(s) changed\n");
}

// VUCC from the right place: with home FN31 (centre 41.5 N, 73 W), a confirmed QSO made from
// home or 80 km away gives its grid, one made 150 km away (or from a far grid line) does not and
// is counted apart; the logbook's QSOs from away list the grids they activated.
TEST_F(LotwSync, VuccCountsOnlyQsosFromWithin100KmOfHome) {
  const auto from = [](const std::string& call, const std::string& time, const std::string& grid,
                       const std::string& vucc = "") {
    logbook::QsoRecord r = test_support::logbook_qso(call, time, "SO-50", "2m", "291", "United States");
    r.set("my_gridsquare", grid);
    if (!vucc.empty()) r.set("my_vucc_grids", vucc);
    return r;
  };
  add_logbook({from("W1AW", "100000", "FN31"), from("K1AB", "101000", "FN32mf"), from("N1XX", "102000", "FN32mu"),
               from("W2XX", "103000", "FN42", "FN42,FN43"), from("W3XX", "104000", "FN42", "FN42,FN43")});
  const auto usa = [](const std::string& grid) { return confirmation(grid, "CT", "291", "UNITED STATES OF AMERICA"); };
  serve(lotw_report("APP_LoTW_LASTQSORX", "2025-02-01", {}),
        lotw_report("APP_LoTW_LASTQSL", "2025-02-01",
                    {lotw_record("W1AW", "1000", "SO-50", "2m", usa("FN31")),
                     lotw_record("K1AB", "1010", "SO-50", "2m", usa("FN44")),
                     lotw_record("N1XX", "1020", "SO-50", "2m", usa("FN45")),
                     lotw_record("W2XX", "1030", "SO-50", "2m", usa("FN46")),
                     lotw_record("K9ZZ", "1040", "SO-50", "2m", usa("FN47"))}));  // not in the logbook: home's
  sync(LotwSyncResult::stored);
  const AwardProgress p = read_award_progress(db_, {}, "FN31");
  EXPECT_EQ(p.grids, (std::vector<std::string>{"FN31", "FN44", "FN47"}));
  EXPECT_EQ(p.vucc_from_away, 2u);
  EXPECT_EQ(p.states, std::vector<std::string>{"CT"});  // WAS whatever the place
  EXPECT_EQ(p.rover_qsos, 3u);
  EXPECT_EQ(p.rover_grids, (std::vector<std::pair<std::string, std::size_t>>{{"FN32", 1}, {"FN42", 2}, {"FN43", 2}}));
  // Without a home grid every QSO counts for VUCC, and none is apart.
  const AwardProgress all = read_award_progress(db_);
  EXPECT_EQ(all.grids, (std::vector<std::string>{"FN31", "FN44", "FN45", "FN46", "FN47"}));
  EXPECT_EQ(all.rover_qsos, 0u);
}

TEST_F(LotwSync, AwardProgress) {
  logbook::QsoRecord ve = test_support::logbook_qso("VE3AB", "120000", "SO-50", "2m", "1", "CANADA");
  ve.set("gridsquare", "fn03ab");
  logbook::QsoRecord ve_later = test_support::logbook_qso("VE3CD", "121000", "AO-91", "2m", "1", "CANADA");
  ve_later.set("gridsquare", "FN03");
  add_logbook({test_support::logbook_qso("W1AW", "100000", "SO-50", "2m", "291", "United States"),
               test_support::logbook_qso("JA1XYZ", "110000", "SO-50", "2m", "339", "Japan"),
               ve, ve_later,
               // Today's prefix entity of an old QSO: LoTW reports it for the deleted 85.
               test_support::logbook_qso("PJ2AB", "130000", "SO-50", "2m", "517", "Curacao")});
  const auto usa = [](const std::string& grid, const std::string& state) {
    return confirmation(grid, state, "291", "UNITED STATES OF AMERICA");
  };
  serve(lotw_report("APP_LoTW_LASTQSORX", "2025-02-01", {}),
        lotw_report("APP_LoTW_LASTQSL", "2025-02-01",
                    {lotw_record("W1AW", "1000", "SO-50", "2m", usa("FN31pr", "CT")),
                     lotw_record("K1AB", "1010", "SO-50", "2m", usa("FN42", "MA")),
                     lotw_record("N1XX", "1020", "RS-44", "2m", usa("", "CT") + test_support::field("VUCC_GRIDS", "FN32,FN33")),
                     lotw_record("KH6AB", "1030", "AO-91", "70cm", confirmation("BL11", "HI", "110", "HAWAII")),
                     lotw_record("K3DC", "1040", "SO-50", "2m", usa("FM18", "DC")),
                     lotw_record("PJ2AB", "1300", "SO-50", "2m", confirmation("FK52", "", "85", "BONAIRE, CURACAO") +
                                                                   test_support::field("APP_LoTW_DXCC_ENTITY_STATUS", "Deleted")),
                     lotw_record("JA1XYZ", "1100", "SO-50", "2m", confirmation("PM95", "13", "339", "JAPAN")),
                     lotw_record("VE3AB", "1200", "SO-50", "2m", test_support::field("QSL_RCVD", "N") + test_support::field("DXCC", "1") +
                                                                    test_support::field("GRIDSQUARE", "FN03") + test_support::field("STATE", "ON")),
                     // Not a satellite QSO: no award here counts it.
                     test_support::field("CALL", "VK2XX") + test_support::field("BAND", "20m") + test_support::field("MODE", "SSB") +
                         test_support::field("QSO_DATE", "20250131") + test_support::field("TIME_ON", "0900") +
                         confirmation("QF56", "NS", "291", "AUSTRALIA") + "<eor>\n"}));
  sync(LotwSyncResult::stored);
  const auto listed = [](const std::vector<DxccProgress>& of) {
    std::string out;
    for (const DxccProgress& e : of) out += std::to_string(e.dxcc) + " " + e.name + (e.confirmed ? " Y\n" : " N\n");
    return out;
  };
  const AwardProgress p = read_award_progress(db_);
  // Current entities only; Hawaii: confirmed, though no logbook row names its code; not
  // Curacao (517), today's entity of PJ2AB's prefix, as LoTW gives that QSO's entity.
  EXPECT_EQ(p.dxcc_worked, 4u);
  EXPECT_EQ(p.dxcc_confirmed, 3u);
  // Names in capitals (LoTW's, or a logbook row's own COUNTRY) are written as the prefix database writes its names.
  EXPECT_EQ(listed(p.entities), "1 Canada N\n110 Hawaii Y\n291 United States Y\n339 Japan Y\n");
  EXPECT_EQ(listed(p.deleted_entities), "85 Bonaire, Curacao Y\n");
  EXPECT_EQ(p.grids, (std::vector<std::string>{"BL11", "FK52", "FM18", "FN31", "FN32", "FN33", "FN42", "PM95"}));
  EXPECT_EQ(p.states, (std::vector<std::string>{"CT", "HI", "MA"}));  // not DC
  EXPECT_TRUE(p.dc_confirmed);
  // QSOs per entity (PJ2AB's for LoTW's 85); the grids worked: confirmed ones and the logbook's.
  std::string qsos;
  for (const DxccProgress& e : p.entities) qsos += std::to_string(e.dxcc) + ":" + std::to_string(e.qsos) + " ";
  EXPECT_EQ(qsos, "1:2 110:0 291:1 339:1 ");
  EXPECT_EQ(p.deleted_entities[0].qsos, 1u);
  std::string worked;
  for (const GridWorked& g : p.worked_grids) worked += g.grid + (g.confirmed ? "Y" : "N") + std::to_string(g.qsos) + " ";
  EXPECT_EQ(worked, "BL11Y0 FK52Y0 FM18Y0 FN03N2 FN31Y0 FN32Y0 FN33Y0 FN42Y0 PM95Y0 ");
  EXPECT_EQ(p.states_worked, (std::vector<std::string>{"CT", "HI", "MA"}));  // ON is Canada's
  EXPECT_EQ(p.states_needed.size(), 47u);
  EXPECT_EQ(std::count(p.states_needed.begin(), p.states_needed.end(), "CT"), 0);
  // To chase: Canada and FN03, each with the newest QSO that would do.
  ASSERT_EQ(p.chase_entities.size(), 1u);
  EXPECT_EQ(p.chase_entities[0].dxcc, 1);
  EXPECT_EQ(p.chase_entities[0].name, "Canada");
  EXPECT_EQ(p.chase_entities[0].call + " " + p.chase_entities[0].time_on + " " + p.chase_entities[0].sat_name, "VE3CD 121000 AO-91");
  ASSERT_EQ(p.chase_grids.size(), 1u);
  EXPECT_EQ(p.chase_grids[0].grid + " " + p.chase_grids[0].call, "FN03 VE3CD");
  EXPECT_EQ(p.steps, (std::vector<AwardStep>{{"DXCC", 3, 100, 100}, {"VUCC", 8, 100, 100}, {"WAS", 3, 50, 50}}));

  // The DXCC prefix database's names come first; one that cannot be read names nothing.
  const std::filesystem::path dxcc_db = scratch_->path() / "dxcc_list.db";
  EXPECT_EQ(listed(read_award_progress(db_, dxcc_db).entities), listed(p.entities));
  {
    sqlite::Database dxcc(dxcc_db);
    dxcc.exec("CREATE TABLE dxcc (Prefix TEXT, Entity TEXT, Continent TEXT, ITU INTEGER, CQZONE INTEGER, DXCCCode INTEGER);"
              "INSERT INTO dxcc VALUES ('K,W', 'United States of America', 'NA', 8, 5, 291), ('KH6', 'Hawaii', 'OC', 61, 31, 110);");
  }
  EXPECT_EQ(listed(read_award_progress(db_, dxcc_db).entities),
            "1 Canada N\n110 Hawaii Y\n291 United States of America Y\n339 Japan Y\n");
}

// The kept progress: read whole once; a QSO stored since is added alone and shows at once, as a
// whole read gives it; a commit of other tables changes nothing; a LoTW sync makes it read
// everything again; a new DXCC database names the entities again without a read.
TEST_F(LotwSync, AwardCacheAddsNewQsosAndReadsAgainAfterASync) {
  const auto summary = [](const AwardProgress& p) {
    std::string out;
    for (const DxccProgress& e : p.entities) out += std::to_string(e.dxcc) + " " + e.name + (e.confirmed ? " Y " : " N ") + std::to_string(e.qsos) + "\n";
    for (const GridWorked& g : p.worked_grids) out += g.grid + (g.confirmed ? " Y " : " N ") + std::to_string(g.qsos) + "\n";
    for (const ChaseQso& q : p.chase_grids) out += "chase " + q.grid + " " + q.call + "\n";
    return out;
  };
  const std::filesystem::path dxcc_db = scratch_->path() / "dxcc_list.db";
  add_logbook({test_support::logbook_qso("W1AW", "100000", "SO-50", "2m", "291", "United States")});
  AwardCache cache(db_, dxcc_db, "FN31");
  EXPECT_EQ(cache.get()->dxcc_worked, 1u);
  const std::shared_ptr<const AwardProgress> first = cache.get();
  EXPECT_EQ(cache.reads(), 1u);

  logbook::QsoRecord ja = test_support::logbook_qso("JA1XYZ", "110000", "SO-50", "2m", "339", "Japan");
  ja.set("gridsquare", "PM95");
  ASSERT_TRUE(writer_->insert(ja).stored);
  const std::shared_ptr<const AwardProgress> added = cache.get();
  EXPECT_EQ(summary(*added), "291 United States N 1\n339 Japan N 1\nPM95 N 1\nchase PM95 JA1XYZ\n");
  EXPECT_EQ(summary(*added), summary(read_award_progress(db_, dxcc_db, "FN31")));
  EXPECT_EQ(cache.reads(), 1u);
  EXPECT_EQ(cache.additions(), 1u);

  writer_->write_beside([](sqlite::Database& db) { db.exec("CREATE TABLE other (x); INSERT INTO other VALUES (1)"); });
  EXPECT_EQ(cache.get(), added);
  EXPECT_EQ(cache.reads() + cache.additions(), 2u);

  serve(lotw_report("APP_LoTW_LASTQSORX", "2025-02-01", {}),
        lotw_report("APP_LoTW_LASTQSL", "2025-02-01",
                    {lotw_record("JA1XYZ", "1100", "SO-50", "2m", confirmation("PM95", "", "339", "JAPAN"))}));
  sync(LotwSyncResult::stored);
  EXPECT_EQ(summary(*cache.get()), "291 United States N 1\n339 Japan Y 1\nPM95 Y 1\n");
  EXPECT_EQ(cache.reads(), 2u);

  {
    sqlite::Database dxcc(dxcc_db);
    dxcc.exec("CREATE TABLE dxcc (Prefix TEXT, Entity TEXT, Continent TEXT, ITU INTEGER, CQZONE INTEGER, DXCCCode INTEGER);"
              "INSERT INTO dxcc VALUES ('JA', 'Japan (JA)', 'AS', 45, 25, 339);");
  }
  EXPECT_EQ(cache.get()->entities[1].name, "Japan (JA)");
  EXPECT_EQ(cache.reads(), 2u);
}

// The next endorsement: DXCC Satellite 100, then by 25 to 200, by 10 to 250, by 5 after; VUCC
// Satellite 100, then by 25; WAS 50 and no more.
TEST(AwardSteps, NextEndorsement) {
  const struct {
    const char* award;
    std::size_t count, next;
  } cases[] = {{"DXCC", 0, 100},  {"DXCC", 99, 100},  {"DXCC", 100, 125}, {"DXCC", 124, 125}, {"DXCC", 199, 200},
               {"DXCC", 200, 210}, {"DXCC", 249, 250}, {"DXCC", 250, 255}, {"DXCC", 301, 305}, {"VUCC", 26, 100},
               {"VUCC", 100, 125}, {"VUCC", 180, 200}, {"WAS", 18, 50},    {"WAS", 50, 50}};
  for (const auto& c : cases) {
    const AwardStep step = award_step(c.award, c.count);
    EXPECT_EQ(step.next, c.next) << c.award << " " << c.count;
    EXPECT_EQ(step.target, std::string(c.award) == "WAS" ? 50u : 100u);
  }
}

TEST_F(LotwSync, LogbookWithoutTheEntityStatusGainsItAndTheNextSyncAsksForEverything) {
  add_logbook({test_support::logbook_qso("PJ2AB", "130000", "SO-50", "2m", "517", "Curacao")});
  {
    // lotw_qso as logbooks held it before the entity status, with a row and the since-values.
    sqlite::Database db(db_);
    db.exec("DROP TABLE lotw_qso;"
            "CREATE TABLE lotw_qso (call TEXT NOT NULL, qso_date TEXT NOT NULL, time_on TEXT NOT NULL,"
            " band TEXT NOT NULL, band_rx TEXT NOT NULL DEFAULT '', mode TEXT NOT NULL, sat_name TEXT NOT NULL,"
            " prop_mode TEXT NOT NULL DEFAULT '', qsl_rcvd TEXT NOT NULL DEFAULT '', qslrdate TEXT NOT NULL DEFAULT '',"
            " gridsquare TEXT NOT NULL DEFAULT '', vucc_grids TEXT NOT NULL DEFAULT '', state TEXT NOT NULL DEFAULT '',"
            " dxcc TEXT NOT NULL DEFAULT '', country TEXT NOT NULL DEFAULT '', cqz TEXT NOT NULL DEFAULT '',"
            " ituz TEXT NOT NULL DEFAULT '', qso_id INTEGER, UNIQUE (call, qso_date, time_on, band, mode, sat_name));"
            "INSERT INTO lotw_qso (call, qso_date, time_on, band, mode, sat_name, prop_mode, qsl_rcvd, dxcc, country, qso_id)"
            " VALUES ('PJ2AB', '20250131', '1300', '2m', 'FM', 'SO-50', 'SAT', 'Y', '85', 'BONAIRE, CURACAO', 1);"
            "INSERT INTO lotw_state VALUES ('last_qsl', '2025-02-01'), ('last_qsorx', '2025-02-01 10:00:00');");
  }
  const std::string rows = "PJ2AB|20250131|1300|2m||FM|SO-50|SAT|Y|||||85|BONAIRE, CURACAO|||1";
  init_lotw_store(db_);
  init_lotw_store(db_);  // once added, the column is there: nothing more changes
  EXPECT_EQ(dump("SELECT * FROM lotw_qso"), rows + "|\n");
  EXPECT_EQ(dump("SELECT * FROM lotw_state ORDER BY name"), "last_qsl|1900-01-01\nlast_qsorx|1900-01-01\n");
  EXPECT_EQ(read_award_progress(db_).dxcc_worked, 1u);  // 85, not yet known as deleted

  serve(lotw_report("APP_LoTW_LASTQSORX", "2025-03-01", {}),
        lotw_report("APP_LoTW_LASTQSL", "2025-03-01",
                    {lotw_record("PJ2AB", "1300", "SO-50", "2m", confirmation("", "", "85", "BONAIRE, CURACAO") +
                                                                   test_support::field("APP_LoTW_DXCC_ENTITY_STATUS", "Deleted"))}));
  sync(LotwSyncResult::stored);
  for (const auto& request : endpoint_.requests()) {
    const auto query = query_of(request.path);
    EXPECT_EQ(query.at(query.at("qso_qsl") == "yes" ? "qso_qslsince" : "qso_qsorxsince"), "1900-01-01") << request.path;
  }
  EXPECT_EQ(dump("SELECT dxcc, dxcc_entity_status, qso_id FROM lotw_qso"), "85|Deleted|1\n");
  const AwardProgress p = read_award_progress(db_);
  EXPECT_EQ(p.dxcc_worked, 0u);
  ASSERT_EQ(p.deleted_entities.size(), 1u);
  EXPECT_EQ(p.deleted_entities[0].dxcc, 85);
}

TEST_F(LotwSync, ServiceRunsOneSyncAtATimeAndStopCutsAStalledQuery) {
  test_support::ConsoleRecording console;
  {
    LotwSyncOptions off = options();
    off.account.username.clear();
    LotwConfirmations service(off);
    service.start();
    EXPECT_EQ(service.request_sync(), LotwConfirmations::Request::off);
  }
  LotwSyncOptions o = options("/stall");
  o.account.interval = std::chrono::hours(0);  // on request only: nothing at start
  o.timeout = std::chrono::seconds(600);       // only the stop can end the stalled query in time
  LotwConfirmations service(o);
  service.start();
  EXPECT_TRUE(endpoint_.requests().empty());
  EXPECT_EQ(service.request_sync(), LotwConfirmations::Request::started);
  for (int i = 0; i < 500 && !stalled_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(stalled_);
  EXPECT_EQ(service.request_sync(), LotwConfirmations::Request::running);
  service.stop();
  release_.set_value();
  EXPECT_EQ(service.request_sync(), LotwConfirmations::Request::off);
  const std::string out = console.out();
  EXPECT_NE(out.find("[LOTW] Confirmations: off (no LOTW_USERNAME)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[LOTW] Confirmations: on for JA1AB, on request only\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[LOTW] Confirmations: sync failed, nothing stored: Stopped\n"), std::string::npos) << out;
  EXPECT_EQ(stored(), "--\n--\n");
}

TEST(LotwAccount, SettingsAndTheirDefaults) {
  const auto account = [](const std::string& body) {
    return lotw_account(formats::Settings::parse("[Logging]\n" + body));
  };
  const LotwAccount defaults = account("");
  EXPECT_EQ(defaults.username, "");
  EXPECT_EQ(defaults.report_url, "https://lotw.arrl.org/lotwuser/lotwreport.adi");
  EXPECT_EQ(defaults.interval, std::chrono::hours(6));
  const LotwAccount set = account("LOTW_USERNAME= JA1AB \nLOTW_PASSWORD=x\nLOTW_REPORT_URL=https://example.org/r\nLOTW_SYNC_HOURS=0\n");
  EXPECT_EQ(set.username, "JA1AB");
  EXPECT_EQ(set.report_url, "https://example.org/r");
  EXPECT_EQ(set.interval, std::chrono::hours(0));
  for (const std::string bad : {"-1", "1.5", "x", "9000"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(account("LOTW_SYNC_HOURS=" + bad + "\n"), std::runtime_error);
  }
}

}  // namespace
}  // namespace kavrel::uploads
