// End-to-end: the upload ledger across a kill -9, Ctrl+C and restarts. Uploads still queued when
// the server ends become dropped at the next start, once; an upload under way becomes unknown
// and is re-sent only when asked for by name; no row is lost or doubled; QSOs the start imports
// without ever having been queued show as dropped.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sqlite/database.h"
#include "test_support/database_rows.h"
#include "test_support/environment.h"
#include "test_support/http_endpoint.h"
#include "test_support/scratch_dir.h"
#include "test_support/server_process.h"

namespace kavrel::test_support {
namespace {

// "call|service|state" of every ledger row, read straight from the file.
std::multiset<std::string> ledger_rows(const std::filesystem::path& db) {
  std::vector<std::string> rows;
  try {
    rows = database_rows(db, "SELECT call || '|' || service || '|' || state FROM upload_ledger");
  } catch (const sqlite::Error& e) {
    ADD_FAILURE() << e.what();
  }
  return {rows.begin(), rows.end()};
}

std::multiset<std::string> all_rows(const std::string& state) {
  std::multiset<std::string> rows;
  for (const char* call : {"Q1AA", "Q1AB", "Q1AC"}) {
    for (const char* service : {"LoTW", "eQSL", "ClubLog", "QRZ"}) rows.insert(std::string(call) + "|" + service + "|" + state);
  }
  return rows;
}

// The same with Q1AA's LoTW row, whose TQSL ran when the server ended, in state `first`.
std::multiset<std::string> rows_after_stop(const std::string& first, const std::string& state) {
  std::multiset<std::string> rows = all_rows(state);
  rows.erase(rows.find("Q1AA|LoTW|" + state));
  rows.insert("Q1AA|LoTW|" + first);
  return rows;
}

std::string satlog_body(const std::string& call) {
  return R"({"call": ")" + call +
         R"(", "mode": "FM", "satellite": "SO-50", "uplinkHz": 145850000, "downlinkHz": 436795000})";
}

// A TQSL stand-in that says when it runs and then runs until the test lets it go (or a minute
// has passed): it never ends by itself while the test needs it. The object lets it go at the end
// (no program of the test outlives it: under Wine such a program holds the test's output open).
struct HeldTqsl {
  explicit HeldTqsl(const ServerProcess& server)
      : program(server.dir() / ("slow_tqsl" + std::filesystem::path(KAVREL_TEST_CHILD).extension().string())),
        running(server.dir() / "tqsl_running.txt"),
        release(server.dir() / "tqsl_release.txt"),
        script_env("KAVREL_TEST_CHILD_SCRIPT", (server.dir() / "tqsl_script.txt").string()) {
    std::filesystem::copy_file(KAVREL_TEST_CHILD, program);
    test_support::write_bytes(server.dir() / "tqsl_script.txt",
                              "args\t" + running.string() + "\nawait\t" + release.string() + "\t60000\n");
  }
  ~HeldTqsl() { test_support::write_bytes(release, ""); }
  // Under Wine, a program killed while it starts another can leave that one half made: the
  // server is ended only once TQSL runs.
  bool await_running() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(running) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::filesystem::exists(running);
  }
  std::filesystem::path program, running, release;
  test_support::ScopedEnv script_env;
};

// "2025-01-31T14:05:09.042Z" as a moment; the epoch when it is not of that form.
std::chrono::sys_seconds ledger_time(const std::string& text) {
  if (text.size() < 19) return {};
  const std::chrono::year_month_day date{std::chrono::year{std::stoi(text.substr(0, 4))},
                                         std::chrono::month{static_cast<unsigned>(std::stoi(text.substr(5, 2)))},
                                         std::chrono::day{static_cast<unsigned>(std::stoi(text.substr(8, 2)))}};
  return std::chrono::sys_days{date} + std::chrono::hours{std::stoi(text.substr(11, 2))} +
         std::chrono::minutes{std::stoi(text.substr(14, 2))} + std::chrono::seconds{std::stoi(text.substr(17, 2))};
}

// The member `name` of the first object in body that holds `marker` (both as JSON text).
std::string member_after(const std::string& body, const std::string& marker, const std::string& name) {
  const std::size_t at = body.find(marker);
  if (at == std::string::npos) return "";
  const std::string key = "\"" + name + "\": \"";
  const std::size_t start = body.find(key, at);
  if (start == std::string::npos) return "";
  return body.substr(start + key.size(), body.find('"', start + key.size()) - start - key.size());
}

bool await_true(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!condition() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return condition();
}

// eQSL, Club Log and QRZ configured, so that their rows wait queued behind the held TQSL (a
// service that is not configured is skipped when the QSO is recorded). Never posted to: the server
// is ended while TQSL runs.
const std::string kUnreachedServices = "EQSL_API_URL = https://eqsl.invalid/\nCLUBLOG_API_URL = https://clublog.invalid/\n"
                                       "QRZ_API_KEY = AB12-CD34-EF56-7890\nQRZ_API_URL = https://qrz.invalid/api\n";

TEST(LedgerEndToEnd, SurvivesKillNineAndRestartsWithoutALostOrDoubledRow) {
  // The first QSO holds the worker in TQSL, the others wait.
  ServerProcess server(std::nullopt);
  HeldTqsl tqsl(server);
  test_support::write_bytes(server.dir() / "settings.ini",
                            "[Logging]\nSTATION_CALLSIGN = Q0TST\nLOG_DIR = " + server.log_dir().string() +
                                "\nTQSL_PATH = " + tqsl.program.string() + "\nTQSL_LOCATION = Home\n" + kUnreachedServices);
  const auto db = server.log_dir() / "Sat_logbook.db";

  server.start();
  ASSERT_TRUE(server.wait_until_serving()) << server.out() << server.err();
  for (const char* call : {"Q1AA", "Q1AB", "Q1AC"}) ASSERT_EQ(http_post("/satlog", satlog_body(call)).status, 200);
  ASSERT_TRUE(tqsl.await_running());
  EXPECT_EQ(ledger_rows(db), rows_after_stop("sending", "queued"));

  EXPECT_EQ(server.kill(), -1);
  test_support::write_bytes(tqsl.release, "");
  server.start();
  ASSERT_TRUE(server.wait_until_serving()) << server.out() << server.err();
  EXPECT_NE(server.out().find("[UPLOAD] Ledger: 11 queued upload(s) of the last run marked dropped\n"),
            std::string::npos) << server.out();
  EXPECT_NE(server.out().find("[UPLOAD] Ledger: 1 upload(s) interrupted in the last run marked unknown\n"),
            std::string::npos) << server.out();
  EXPECT_EQ(ledger_rows(db), rows_after_stop("unknown", "dropped"));
  HttpResult listed = http_get("/satuploads?limit=20");
  EXPECT_NE(listed.body.find(R"("count": 12)"), std::string::npos) << listed.body;

  // A normal stop and start changes nothing more.
  EXPECT_EQ(server.interrupt(), 0);
  server.start();
  ASSERT_TRUE(server.wait_until_serving()) << server.out() << server.err();
  EXPECT_NE(server.out().find("[UPLOAD] Ledger: 0 queued upload(s) of the last run marked dropped\n"),
            std::string::npos) << server.out();
  EXPECT_EQ(ledger_rows(db), rows_after_stop("unknown", "dropped"));
  EXPECT_EQ(server.interrupt(), 0);
}

// Ctrl+C while a TQSL that does not end runs (an hour's time-out): the server ends at once and
// leaves TQSL running; the next start shows that upload unknown, its time in UTC although the
// server's zone is nine hours ahead.
TEST(LedgerEndToEnd, CtrlCDuringAnEndlessTqslEndsTheServerAndTheUploadIsUnknown) {
  ServerProcess server(std::nullopt);
  HeldTqsl tqsl(server);
  test_support::ScopedEnv zone("TZ", "JST-9");
  test_support::write_bytes(server.dir() / "settings.ini",
                            "[Logging]\nSTATION_CALLSIGN = Q0TST\nLOG_DIR = " + server.log_dir().string() +
                                "\nTQSL_PATH = " + tqsl.program.string() + "\nTQSL_LOCATION = Home\nTQSL_TIMEOUT = 3600\n" +
                                kUnreachedServices);
  server.start();
  ASSERT_TRUE(server.wait_until_serving()) << server.out() << server.err();
  ASSERT_EQ(http_post("/satlog", satlog_body("Q1AA")).status, 200);
  ASSERT_TRUE(tqsl.await_running());

  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(server.interrupt(), 0) << server.out();
  // A bound on correctness, not a speed target: without the stop the server waits an hour.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10));
  EXPECT_NE(read_file(server.log_dir() / "lotw_upload_log.txt").find("TQSLの終了を待たずに離れました"),
            std::string::npos);

  server.start();
  ASSERT_TRUE(server.wait_until_serving()) << server.out() << server.err();
  const std::string body = http_get("/satuploads?limit=20").body;
  EXPECT_NE(body.find(R"("service": "LoTW", "state": "unknown")"), std::string::npos) << body;
  EXPECT_NE(body.find(R"("service": "eQSL", "state": "dropped")"), std::string::npos) << body;
  const std::string changed = member_after(body, R"("state": "unknown")", "changedAt");
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  EXPECT_LE(std::chrono::abs(ledger_time(changed) - now), std::chrono::minutes(5)) << changed;
  EXPECT_EQ(server.interrupt(), 0);
}

// Killed after the eQSL endpoint got the QSO's form: the upload is unknown at the next start; a
// re-send by default does not post it again, one that names unknown does.
TEST(LedgerEndToEnd, AnUploadUnderWayAtAKillIsUnknownAndResentOnlyWhenNamed) {
  struct Hold {
    std::mutex mutex;
    std::condition_variable changed;
    bool seen = false, released = false;
  };
  auto hold = std::make_shared<Hold>();
  test_support::HttpEndpoint endpoint{{{"/eqsl", {200, "OK", "text/plain", "", [hold](const std::string&) {
                                                    std::unique_lock lock(hold->mutex);
                                                    hold->seen = true;
                                                    hold->changed.notify_all();
                                                    hold->changed.wait_for(lock, std::chrono::seconds(30),
                                                                           [&] { return hold->released; });
                                                    return std::string("no QSO here");
                                                  }}}}};
  ServerProcess server(std::nullopt);
  test_support::write_bytes(server.dir() / "settings.ini",
                            "[Logging]\nSTATION_CALLSIGN = Q0TST\nLOG_DIR = " + server.log_dir().string() +
                                "\nEQSL_API_URL = " + endpoint.base_url() + "/eqsl\n");
  struct Release {
    std::shared_ptr<Hold> hold;
    ~Release() {
      std::lock_guard lock(hold->mutex);
      hold->released = true;
      hold->changed.notify_all();
    }
  } release_at_the_end{hold};

  server.start();
  ASSERT_TRUE(server.wait_until_serving()) << server.out() << server.err();
  ASSERT_EQ(http_post("/satlog", satlog_body("Q1AA")).status, 200);
  {
    std::unique_lock lock(hold->mutex);
    ASSERT_TRUE(hold->changed.wait_for(lock, std::chrono::seconds(30), [&] { return hold->seen; }));
  }
  EXPECT_EQ(server.kill(), -1);
  {
    std::lock_guard lock(hold->mutex);
    hold->released = true;
    hold->changed.notify_all();
  }

  server.start();
  ASSERT_TRUE(server.wait_until_serving()) << server.out() << server.err();
  EXPECT_NE(server.out().find("[UPLOAD] Ledger: 1 upload(s) interrupted in the last run marked unknown\n"),
            std::string::npos) << server.out();
  auto state_of = [](const std::string& service) {
    return member_after(http_get("/satuploads?limit=20").body, R"("service": ")" + service + "\"", "state");
  };
  EXPECT_EQ(state_of("eQSL"), "unknown");
  EXPECT_EQ(state_of("ClubLog"), "skipped");  // no URL: skipped when the QSO was recorded

  // By default the unknown eQSL upload is not posted again (and a skipped one is not re-sent).
  EXPECT_EQ(http_post("/satresend", R"({"service": "all"})").body, R"({"status": "ok", "queued": 0})");
  EXPECT_EQ(endpoint.requests().size(), 1u);
  EXPECT_EQ(state_of("eQSL"), "unknown");

  EXPECT_EQ(http_post("/satresend", R"({"service": "eQSL", "states": ["unknown"]})").body,
            R"({"status": "ok", "queued": 1})");
  EXPECT_TRUE(await_true([&] { return state_of("eQSL") == "failed"; }));
  EXPECT_EQ(endpoint.requests().size(), 2u);
  EXPECT_EQ(server.interrupt(), 0);
}

// QRZ's Logbook API answering a 500, then that the logbook holds the QSO already: the QSO's QRZ
// row is written with it, the 500 leaves it failed (one console line), a re-send of QRZ posts the
// record again and the duplicate counts as sent, never sent again. The key reaches the service
// and shows nowhere else.
TEST(LedgerEndToEnd, QrzRowFailsOnA500AndAReSendThatFindsItThereIsSent) {
  const std::string key = "AB12-CD34-EF56-7890";
  auto answers = std::make_shared<std::vector<test_support::HttpEndpoint::Reply>>(std::vector<test_support::HttpEndpoint::Reply>{
      {500, "Internal Server Error", "text/html", "<html>Internal Server Error</html>", {}},
      {200, "OK", "text/plain", "RESULT=FAIL&REASON=Unable to add QSO to database: duplicate&EXTENDED=", {}}});
  auto served = std::make_shared<std::size_t>(0);  // the endpoint's thread only
  test_support::HttpEndpoint endpoint{
      {}, [answers, served](const test_support::HttpEndpoint::Request& r) -> std::optional<test_support::HttpEndpoint::Reply> {
        if (r.path != "/qrz/api" || *served >= answers->size()) return std::nullopt;
        return (*answers)[(*served)++];
      }};
  ServerProcess server(std::nullopt);
  test_support::write_bytes(server.dir() / "settings.ini",
                            "[Logging]\nSTATION_CALLSIGN = Q0TST\nLOG_DIR = " + server.log_dir().string() +
                                "\nQRZ_API_KEY = " + key + "\nQRZ_API_URL = " + endpoint.base_url() + "/qrz/api\n");
  server.start();
  ASSERT_TRUE(server.wait_until_serving()) << server.out() << server.err();
  ASSERT_EQ(http_post("/satlog", satlog_body("Q1AA")).status, 200);
  const auto db = server.log_dir() / "Sat_logbook.db";
  auto qrz_row = [] {
    const std::string body = http_get("/satuploads?limit=20").body;
    return member_after(body, R"("service": "QRZ")", "state") + " " + member_after(body, R"("service": "QRZ")", "outcome");
  };
  EXPECT_TRUE(await_true([&] { return qrz_row().rfind("failed ", 0) == 0; })) << qrz_row();
  EXPECT_EQ(qrz_row(), "failed HTTP 500: <html>Internal Server Error</html>");
  EXPECT_EQ(ledger_rows(db), (std::multiset<std::string>{"Q1AA|LoTW|skipped", "Q1AA|eQSL|skipped",
                                                          "Q1AA|ClubLog|skipped", "Q1AA|QRZ|failed"}));
  EXPECT_TRUE(await_true([&] { return server.out().find("[QRZ] Q1AA ") != std::string::npos; })) << server.out();

  EXPECT_EQ(http_post("/satresend", R"({"service": "QRZ"})").body, R"({"status": "ok", "queued": 1})");
  EXPECT_TRUE(await_true([&] { return qrz_row().rfind("sent ", 0) == 0; })) << qrz_row();
  EXPECT_EQ(qrz_row(), "sent HTTP 200: QRZ already holds the QSO (Unable to add QSO to database: duplicate)");
  EXPECT_EQ(http_post("/satresend", R"({"service": "QRZ", "states": ["failed", "unknown"]})").body,
            R"({"status": "ok", "queued": 0})");

  const auto requests = endpoint.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& r : requests) {
    EXPECT_EQ(r.body.rfind("KEY=" + key + "&ACTION=INSERT&ADIF=%3CCALL%3A4%3EQ1AA%20", 0), 0u) << r.body;
  }
  EXPECT_EQ(server.interrupt(), 0);
  for (const std::string& shown : {server.out(), server.err(), read_file(server.log_dir() / "qrz_upload_log.txt")}) {
    EXPECT_EQ(shown.find(key), std::string::npos) << shown;
  }
  EXPECT_NE(read_file(server.log_dir() / "qrz_upload_log.txt").find("sent: HTTP 200: QRZ already holds the QSO"),
            std::string::npos);
}

// The UTC calendar date and time of a moment, as ADIF writes them (YYYYMMDD, HHMMSS).
std::pair<std::string, std::string> adif_date_time(std::chrono::sys_seconds t) {
  const auto day = std::chrono::floor<std::chrono::days>(t);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss time{t - day};
  char d[16], h[16];
  std::snprintf(d, sizeof d, "%04d%02u%02u", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()));
  std::snprintf(h, sizeof h, "%02d%02d%02d", static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()));
  return {d, h};
}

// When the ledger was created, as its meta table holds it (UTC, whole seconds).
std::chrono::sys_seconds ledger_created(const std::filesystem::path& db) {
  std::string value;
  try {
    for (const std::string& row : database_rows(db, "SELECT value FROM upload_ledger_meta WHERE name = 'created_at'")) {
      value = row;
    }
  } catch (const sqlite::Error& e) {
    ADD_FAILURE() << e.what();
  }
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
  EXPECT_EQ(std::sscanf(value.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &y, &mo, &d, &h, &mi, &sec), 6) << value;
  return std::chrono::sys_days{std::chrono::year{y} / mo / d} + std::chrono::hours(h) + std::chrono::minutes(mi) +
         std::chrono::seconds(sec);
}

// A QSO that reached its monthly log but not the logbook (its request failed after the ADIF
// write) is imported at the next start and shown dropped when it is of the ledger's creation
// second or later (a new install's first QSOs included); an older QSO of the history gets no rows.
TEST(LedgerEndToEnd, ImportedQsosFromTheLedgersCreationOnAreShownDropped) {
  ServerProcess server("[Logging]\nSTATION_CALLSIGN = Q0TST\n");
  server.start();
  ASSERT_TRUE(server.wait_until_serving()) << server.out() << server.err();
  EXPECT_EQ(server.interrupt(), 0);
  const std::chrono::sys_seconds created = ledger_created(server.log_dir() / "Sat_logbook.db");

  auto log_qso = [&](const std::string& call, std::chrono::sys_seconds t) {
    const auto [date, time] = adif_date_time(t);
    std::ofstream(server.log_dir() / ("SAT_real_time_log_" + date.substr(0, 4) + "_" + date.substr(4, 2) + ".adi"),
                  std::ios::binary | std::ios::app)
        << "<CALL:" << call.size() << ">" << call << " <QSO_DATE:8>" << date << " <TIME_ON:6>" << time
        << " <BAND:2>2m <MODE:2>FM <EOR>\n";
  };
  log_qso("Q1NEW", created + std::chrono::seconds(1));
  log_qso("Q1SAME", created);  // the ledger's first second
  log_qso("Q1BEFORE", created - std::chrono::seconds(1));
  log_qso("Q1OLD", std::chrono::sys_days{std::chrono::year{2020} / 1 / 15} + std::chrono::hours(12));
  server.start();
  ASSERT_TRUE(server.wait_until_serving()) << server.out() << server.err();
  EXPECT_NE(server.out().find("[UPLOAD] Ledger: 2 QSO(s) from the monthly logs never queued for upload marked dropped\n"),
            std::string::npos) << server.out();
  EXPECT_EQ(ledger_rows(server.log_dir() / "Sat_logbook.db"),
            (std::multiset<std::string>{"Q1NEW|LoTW|dropped", "Q1NEW|eQSL|dropped", "Q1NEW|ClubLog|dropped",
                                        "Q1NEW|QRZ|dropped", "Q1SAME|LoTW|dropped", "Q1SAME|eQSL|dropped",
                                        "Q1SAME|ClubLog|dropped", "Q1SAME|QRZ|dropped"}));
  EXPECT_EQ(server.interrupt(), 0);
}

}  // namespace
}  // namespace kavrel::test_support
