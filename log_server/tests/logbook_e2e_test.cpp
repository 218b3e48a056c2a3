// End-to-end: /satlog stores each QSO once in the logbook, enriched from dxcc_list.db, a deleted
// logbook is rebuilt from the monthly ADIF logs at the next start, and a server killed under
// load keeps every QSO it acknowledged.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "sqlite/database.h"
#include "test_support/database_rows.h"
#include "test_support/server_process.h"

namespace kavrel::test_support {
namespace {

// The rows read so far; none when the file cannot be read yet.
std::vector<std::string> query_rows(const std::filesystem::path& db, const std::string& sql) {
  try {
    return database_rows(db, sql);
  } catch (const sqlite::Error&) {
    return {};
  }
}

void write_dxcc_fixture(const std::filesystem::path& db) {
  ASSERT_NO_THROW(sqlite::Database(db).exec(
      "CREATE TABLE dxcc (Prefix TEXT, Entity TEXT, Continent TEXT, ITU INTEGER, "
      "CQZONE INTEGER, DXCCCode INTEGER);"
      "INSERT INTO dxcc VALUES ('Q1,Q2', 'Testland', 'AS', 45, 25, 999);"
      "INSERT INTO dxcc VALUES ('KH6', 'Hawaii', 'OC', 61, 31, 110);"));
}

const char* const SATLOG = R"({"call": "%s", "mode": "FM", "satellite": "SO-50", "uplinkHz": 145850000, "downlinkHz": 436795000})";

std::string satlog_body(const std::string& call) {
  char buf[256];
  std::snprintf(buf, sizeof buf, SATLOG, call.c_str());
  return buf;
}

TEST(LogbookEndToEnd, StoresOnceEnrichedAndRebuildsFromTheMonthlyLogs) {
  ServerProcess server(std::string("[Logging]\nSTATION_CALLSIGN = Q0TST\n"));
  write_dxcc_fixture(server.log_dir() / "dxcc_list.db");
  server.start();
  ASSERT_TRUE(server.wait_until_serving()) << server.out() << server.err();

  // The same QSO twice in one minute: two ADIF records, one logbook row. Keep clear of a minute
  // boundary so both posts fall in the same UTC minute.
  while (std::time(nullptr) % 60 >= 57) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_EQ(http_post("/satlog", satlog_body("q1abc")).status, 200);
  ASSERT_EQ(http_post("/satlog", satlog_body("Q1ABC")).status, 200);
  ASSERT_EQ(http_post("/satlog", satlog_body("q1ab/kh6")).status, 200);
  const auto db = server.log_dir() / "Sat_logbook.db";
  const std::string select =
      "SELECT call, band, freq, typeof(freq), itu, cqz, dxcc, country, first_letter FROM qso_log ORDER BY id";
  std::vector<std::string> rows = query_rows(db, select);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], "Q1ABC|2m|145.85|real|45|25|999|Testland|Q");
  EXPECT_EQ(rows[1], "Q1AB/KH6|2m|145.85|real|61|31|110|Hawaii|Q");
  EXPECT_EQ(server.interrupt(), 0);
  const std::string out = server.out();
  EXPECT_NE(out.find("0 件のQSOが新規挿入されました。\n"), std::string::npos) << out;

  // Delete the logbook: the next start rebuilds the same rows before the port opens.
  std::filesystem::remove(db);
  server.start();
  ASSERT_TRUE(server.wait_until_serving()) << server.out() << server.err();
  EXPECT_EQ(query_rows(db, select), rows);
  EXPECT_NE(server.out().find("[KAVREL LOG] ADI history synchronized: 1 file(s), 2 new QSO(s)\n"),
            std::string::npos)
      << server.out();
  EXPECT_EQ(server.interrupt(), 0);
}

// Records that cannot be stored (a record cut short with the next one behind it, the pieces of a
// callsign that held an end-of-record marker) are skipped at every start with a line each; the
// server starts, and no junk row is ever added. Another program's header is passed over.
TEST(LogbookEndToEnd, RecordsThatCannotBeStoredAreSkippedAtStartUp) {
  ServerProcess server(std::string("[Logging]\n"));
  const auto log = server.log_dir() / "SAT_real_time_log_2024_01.adi";
  {
    std::ofstream(log)
        << "<ADIF_VER:5>3.1.0 <EOH>\n<CALL:4>Q1AB <QSO_DATE:8>20240101 <TIME_ON:4>1200 <BAND:2>2m <MODE:2>FM <EOR>\n"
           "<CALL:4>Q2CD <QSO_DATE:8>20240101 <TIME_ON:4>1300 <BAND:2>2m <MODE:2>FM <EOR>\n"
           "<CALL:4>Q3EF <QSO_DATE:8>20240101 <TIME_ON:6>14"
           "<CALL:4>Q4GH <QSO_DATE:8>20240101 <TIME_ON:4>1500 <BAND:2>2m <MODE:2>FM <EOR>\n"
           "<CALL:5><EOR> <QSO_DATE:8>20240101 <TIME_ON:6>160000 <BAND:2>2m <MODE:2>FM <EOR>\n";
  }
  const std::string skipped =
      "[KAVREL LOG ERROR] Skipped record 3 (line 4) of " + log.string() +
      ": torn record: the value of field time_on holds \"<\"\n"
      "[KAVREL LOG ERROR] Skipped record 4 (line 5) of " + log.string() +
      ": torn record: the value of field call runs past the end of the record\n"
      "[KAVREL LOG ERROR] Skipped record 5 (line 5) of " + log.string() + ": no CALL value\n";
  const auto db = server.log_dir() / "Sat_logbook.db";
  for (const char* summary : {"1 file(s), 2 new QSO(s), 3 record(s) skipped\n",
                              "1 file(s), 0 new QSO(s), 3 record(s) skipped\n"}) {
    SCOPED_TRACE(summary);
    server.start();
    ASSERT_TRUE(server.wait_until_serving()) << server.out() << server.err();
    // The DXCC lookup's error line (no dxcc_list.db here) may stand between the skip lines.
    const std::string out = server.out();
    std::size_t from = 0;
    for (std::size_t at = 0, end; (end = skipped.find('\n', at)) != std::string::npos; at = end + 1) {
      from = out.find(skipped.substr(at, end - at + 1), from);
      ASSERT_NE(from, std::string::npos) << skipped.substr(at, end - at + 1) << out;
    }
    EXPECT_NE(out.find("[KAVREL LOG] ADI history synchronized: " + std::string(summary), from), std::string::npos)
        << out;
    EXPECT_EQ(query_rows(db, "SELECT call, time_on FROM qso_log ORDER BY id"),
              (std::vector<std::string>{"Q1AB|1200", "Q2CD|1300"}));
    EXPECT_EQ(server.interrupt(), 0);
  }
}

// Killed (as by kill -9) while eight clients post new QSOs, so that commits of several posts are in
// progress: every post answered 200 is in the logbook exactly once, straight after the kill and
// again after the restart's history import, and no QSO is stored twice.
TEST(LogbookEndToEnd, KilledUnderLoadKeepsEveryAcknowledgedQsoOnce) {
  ServerProcess server(std::string("[Logging]\nSTATION_CALLSIGN = Q0TST\n"));
  server.start();
  ASSERT_TRUE(server.wait_until_serving()) << server.out() << server.err();

  constexpr int kClients = 8;
  constexpr std::size_t kBeforeKill = 150;
  std::atomic<int> next{0};
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::vector<std::string> acknowledged;
  {
    std::vector<std::jthread> clients;
    for (int c = 0; c < kClients; ++c) {
      clients.emplace_back([&] {
        while (!stop) {
          const std::string call = "Q" + std::to_string(next++) + "K";
          if (http_post("/satlog", satlog_body(call)).status != 200) continue;
          std::lock_guard lock(mutex);
          acknowledged.push_back(call);
        }
      });
    }
    for (int i = 0; i < 600; ++i) {
      {
        std::lock_guard lock(mutex);
        if (acknowledged.size() >= kBeforeKill) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(server.kill(), -1);
    stop = true;
  }
  ASSERT_GE(acknowledged.size(), kBeforeKill);

  const auto db = server.log_dir() / "Sat_logbook.db";
  auto check = [&](const char* when) {
    SCOPED_TRACE(when);
    std::map<std::string, int> stored;
    for (const std::string& row : query_rows(db, "SELECT call || '|' || count(*) FROM qso_log GROUP BY call")) {
      const std::size_t bar = row.find('|');
      stored[row.substr(0, bar)] = std::stoi(row.substr(bar + 1));
    }
    for (const auto& [call, count] : stored) EXPECT_EQ(count, 1) << call;
    for (const std::string& call : acknowledged) EXPECT_TRUE(stored.contains(call)) << call;
  };
  check("after the kill");
  server.start();
  ASSERT_TRUE(server.wait_until_serving()) << server.out() << server.err();
  check("after the restart");
  EXPECT_EQ(server.interrupt(), 0);
}

}  // namespace
}  // namespace kavrel::test_support
