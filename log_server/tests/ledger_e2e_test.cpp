// End-to-end: the upload ledger across a kill -9 and a normal restart. Uploads still queued when
// the server dies become dropped at the next start, once, and no row is lost or doubled.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "test_support/environment.h"
#include "test_support/scratch_dir.h"
#include "test_support/server_process.h"

namespace kavrel::testing {
namespace {

// "call|service|state" of every ledger row, read straight from the file.
std::multiset<std::string> ledger_rows(const std::filesystem::path& db) {
  std::multiset<std::string> rows;
  sqlite3* conn = nullptr;
  EXPECT_EQ(sqlite3_open_v2(db.string().c_str(), &conn, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_busy_timeout(conn, 5000);  // the running server checkpoints its write-ahead log
  sqlite3_exec(
      conn, "SELECT call || '|' || service || '|' || state FROM upload_ledger",
      [](void* out, int, char** values, char**) {
        static_cast<std::multiset<std::string>*>(out)->insert(values[0] ? values[0] : "NULL");
        return 0;
      },
      &rows, nullptr);
  sqlite3_close(conn);
  return rows;
}

std::multiset<std::string> all_rows(const std::string& state) {
  std::multiset<std::string> rows;
  for (const char* call : {"Q1AA", "Q1AB", "Q1AC"}) {
    for (const char* service : {"LoTW", "eQSL", "ClubLog"}) rows.insert(std::string(call) + "|" + service + "|" + state);
  }
  return rows;
}

TEST(LedgerEndToEnd, SurvivesKillNineAndRestartsWithoutALostOrDoubledRow) {
  // A TQSL that runs until the test lets it go: the first QSO holds the worker, the others wait.
  // The test child program stands in for it, running a script given through the environment;
  // it says when it runs, and ends soon after the server's kill (no program of the test outlives
  // it: under Wine such a program holds the test's output open).
  ServerProcess server(std::nullopt);
  const std::filesystem::path child = KAVREL_TEST_CHILD;
  const auto tqsl = server.dir() / ("slow_tqsl" + child.extension().string());
  std::filesystem::copy_file(child, tqsl);
  const auto script = server.dir() / "tqsl_script.txt";
  const auto running = server.dir() / "tqsl_running.txt";
  const auto release = server.dir() / "tqsl_release.txt";
  test_support::write_bytes(script, "args\t" + running.string() + "\nawait\t" + release.string() + "\t60000\n");
  struct Release {
    std::filesystem::path file;
    ~Release() { test_support::write_bytes(file, ""); }
  } release_at_the_end{release};
  test_support::ScopedEnv script_env("KAVREL_TEST_CHILD_SCRIPT", script.string());
  test_support::write_bytes(server.dir() / "settings.ini",
                            "[Logging]\nSTATION_CALLSIGN = Q0TST\nLOG_DIR = " + server.log_dir().string() +
                                "\nTQSL_PATH = " + tqsl.string() + "\nTQSL_LOCATION = Home\n");
  const auto db = server.log_dir() / "Sat_logbook.db";

  server.start();
  ASSERT_TRUE(server.wait_until_serving()) << server.out() << server.err();
  for (const char* call : {"Q1AA", "Q1AB", "Q1AC"}) {
    std::string body = std::string(R"({"call": ")") + call +
                       R"(", "mode": "FM", "satellite": "SO-50", "uplinkHz": 145850000, "downlinkHz": 436795000})";
    ASSERT_EQ(http_post("/satlog", body).status, 200);
  }
  // Killed only once TQSL runs: under Wine, a program killed while it starts another can leave
  // that one half made, waiting for ever.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!std::filesystem::exists(running) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(std::filesystem::exists(running));
  EXPECT_EQ(ledger_rows(db), all_rows("queued"));

  EXPECT_EQ(server.kill(), -1);
  test_support::write_bytes(release, "");
  server.start();
  ASSERT_TRUE(server.wait_until_serving()) << server.out() << server.err();
  EXPECT_NE(server.out().find("[UPLOAD] Ledger: 9 queued upload(s) of the last run marked dropped\n"),
            std::string::npos) << server.out();
  EXPECT_EQ(ledger_rows(db), all_rows("dropped"));
  HttpResult listed = http_get("/satuploads?limit=20");
  EXPECT_NE(listed.body.find(R"("count": 9)"), std::string::npos) << listed.body;

  // A normal stop and start changes nothing more.
  EXPECT_EQ(server.interrupt(), 0);
  server.start();
  ASSERT_TRUE(server.wait_until_serving()) << server.out() << server.err();
  EXPECT_NE(server.out().find("[UPLOAD] Ledger: 0 queued upload(s) of the last run marked dropped\n"),
            std::string::npos) << server.out();
  EXPECT_EQ(ledger_rows(db), all_rows("dropped"));
  EXPECT_EQ(server.interrupt(), 0);
}

}  // namespace
}  // namespace kavrel::testing
