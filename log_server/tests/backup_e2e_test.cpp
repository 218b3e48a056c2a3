// End-to-end: copies of the logbook that restore. --backup from a second process while QSOs are
// posted, the daily backup at start with its retention (BACKUP_DAYS), and the cut of the -wal
// once the server has been idle after a burst of posts.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sqlite/database.h"
#include "test_support/database_rows.h"
#include "test_support/scratch_dir.h"
#include "test_support/server_process.h"

namespace kavrel::test_support {
namespace {

using namespace std::chrono_literals;

std::string satlog_body(const std::string& call) {
  return R"({"call": ")" + call +
         R"(", "mode": "FM", "satellite": "SO-50", "uplinkHz": 145850000, "downlinkHz": 436795000})";
}

// integrity_check's answer and the calls of qso_log, read from a copy of the logbook.
struct Contents {
  std::string integrity;
  std::multiset<std::string> calls;
};

Contents read_logbook(const std::filesystem::path& db) {
  Contents contents;
  try {
    const std::vector<std::string> integrity = database_rows(db, "PRAGMA integrity_check");
    if (!integrity.empty()) contents.integrity = integrity.front();
    const std::vector<std::string> calls = database_rows(db, "SELECT call FROM qso_log");
    contents.calls.insert(calls.begin(), calls.end());
  } catch (const sqlite::Error&) {
  }
  return contents;
}

std::string todays_backup_name() {
  const std::chrono::year_month_day ymd{std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())};
  char name[40];
  std::snprintf(name, sizeof name, "Sat_logbook_%04d%02u%02u.db", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return name;
}

// Clients posting distinct QSOs to /satlog until destroyed; remembers the calls answered 200.
class Posters {
 public:
  explicit Posters(int clients, const std::string& tag) {
    for (int c = 0; c < clients; ++c) {
      threads_.emplace_back([this, tag](std::stop_token stop) {
        while (!stop.stop_requested()) {
          const std::string call = "Q" + std::to_string(next_++) + tag;
          if (http_post("/satlog", satlog_body(call)).status != 200) continue;
          std::lock_guard lock(mutex_);
          acknowledged_.push_back(call);
        }
      });
    }
  }
  std::vector<std::string> acknowledged() const {
    std::lock_guard lock(mutex_);
    return acknowledged_;
  }
  bool wait_for(std::size_t count) const {
    for (int i = 0; i < 600; ++i) {
      if (acknowledged().size() >= count) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

 private:
  std::atomic<int> next_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> acknowledged_;
  std::vector<std::jthread> threads_;  // last: joined before the rest goes
};

bool wait_for_text(const ServerProcess& server, const std::string& text) {
  for (int i = 0; i < 400; ++i) {
    if (server.out().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

void expect_holds(const Contents& backup, const std::vector<std::string>& calls) {
  EXPECT_EQ(backup.integrity, "ok");
  for (const std::string& call : calls) {
    EXPECT_EQ(backup.calls.count(call), 1u) << call;
  }
}

// The daily backup at start holds the QSOs stored before it; --backup run from a second process
// while four clients post holds every QSO acknowledged before it began, and opens clean.
TEST(BackupEndToEnd, BackupsTakenUnderWritesHoldEveryAcknowledgedQso) {
  ServerProcess server(std::string("[Logging]\nSTATION_CALLSIGN = Q0TST\n"));
  const auto backups = server.log_dir() / "Backups";
  std::vector<std::string> first_run;
  server.start();
  ASSERT_TRUE(server.wait_until_serving()) << server.out() << server.err();
  for (int i = 0; i < 20; ++i) {
    first_run.push_back("Q" + std::to_string(i) + "F");
    ASSERT_EQ(http_post("/satlog", satlog_body(first_run.back())).status, 200);
  }
  ASSERT_EQ(server.interrupt(), 0);
  std::filesystem::remove_all(backups);

  server.start();
  ASSERT_TRUE(server.wait_until_serving()) << server.out() << server.err();
  const auto daily = backups / todays_backup_name();
  ASSERT_TRUE(wait_for_text(server, "[DB] Backup written: " + daily.string() + "\n")) << server.out();
  expect_holds(read_logbook(daily), first_run);

  const auto copy = server.dir() / "copy of the logbook.db";
  std::vector<std::string> before;
  ServerProcess::OneRun run;
  {
    Posters posters(4, "B");
    ASSERT_TRUE(posters.wait_for(60));
    before = posters.acknowledged();
    run = server.run_once({"--backup", copy.string()});
    ASSERT_TRUE(posters.wait_for(before.size() + 20));  // the server went on taking QSOs
  }
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.out, "[DB] Backup written: " + copy.string() + "\n");
  const Contents backup = read_logbook(copy);
  expect_holds(backup, first_run);
  expect_holds(backup, before);
  EXPECT_FALSE(std::filesystem::exists(copy.string() + ".partial"));
  EXPECT_EQ(server.interrupt(), 0);
}

TEST(BackupEndToEnd, BackupCommandNeverReplacesAFile) {
  ServerProcess server(std::string("[Logging]\n"));
  const auto kept = server.dir() / "kept.db";
  test_support::write_bytes(kept, "the operator's own file");
  // No logbook yet: nothing to copy, and none is created.
  ServerProcess::OneRun run = server.run_once({"--backup", (server.dir() / "early.db").string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("[KAVREL LOG ERROR] Backup failed: "), std::string::npos) << run.err;
  EXPECT_FALSE(std::filesystem::exists(server.log_dir() / "Sat_logbook.db"));
  EXPECT_FALSE(std::filesystem::exists(server.dir() / "early.db"));

  server.start();
  ASSERT_TRUE(server.wait_until_serving()) << server.out() << server.err();
  ASSERT_EQ(http_post("/satlog", satlog_body("Q1AB")).status, 200);
  ASSERT_EQ(server.interrupt(), 0);

  run = server.run_once({"--backup", kept.string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "[KAVREL LOG ERROR] Backup failed: " + kept.string() +
                         " already exists: a backup never replaces a file\n");
  EXPECT_EQ(test_support::read_bytes(kept), "the operator's own file");

  const auto fresh = server.dir() / "fresh.db";
  run = server.run_once({"--backup", fresh.string()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "[DB] Backup written: " + fresh.string() + "\n");
  expect_holds(read_logbook(fresh), {"Q1AB"});
}

// Start keeps the newest BACKUP_DAYS daily backups, today's included; other files stay. With 0
// none is written and none removed.
TEST(BackupEndToEnd, StartKeepsTheNewestBackupDays) {
  const std::vector<std::string> older = {"Sat_logbook_20200101.db", "Sat_logbook_20200103.db",
                                          "Sat_logbook_20200102.db"};
  struct Case {
    const char* days_line;
    std::set<std::string> left;  // besides notes.txt
  } cases[] = {
      {"BACKUP_DAYS = 2\n", {todays_backup_name(), "Sat_logbook_20200103.db"}},
      {"BACKUP_DAYS = 0\n", {older.begin(), older.end()}},
      {"", {todays_backup_name(), older[0], older[1], older[2]}},  // 14 by default
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.days_line);
    ServerProcess server("[Logging]\n" + std::string(c.days_line));
    const auto backups = server.log_dir() / "Backups";
    std::filesystem::create_directory(backups);
    for (const std::string& name : older) test_support::write_bytes(backups / name, "an old backup");
    test_support::write_bytes(backups / "notes.txt", "kept");
    server.start();
    ASSERT_TRUE(server.wait_until_serving()) << server.out() << server.err();
    if (c.left.contains(todays_backup_name())) {
      ASSERT_TRUE(wait_for_text(server, "[DB] Backup written: ")) << server.out();
    } else {
      std::this_thread::sleep_for(2s);  // the keeper's first look has long come
      EXPECT_EQ(server.out().find("Backup"), std::string::npos) << server.out();
    }
    EXPECT_EQ(server.interrupt(), 0);
    std::set<std::string> left;
    for (const std::string& name : test_support::list_dir(backups)) left.insert(name);
    std::set<std::string> expected = c.left;
    expected.insert("notes.txt");
    EXPECT_EQ(left, expected);
  }
}

std::uintmax_t wal_size(const std::filesystem::path& db) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(db.string() + "-wal", ec);
  return ec ? 0 : size;
}

// After a burst of posts the -wal holds their pages; once the server has been idle it is cut to
// nothing while the server runs, and the server goes on storing QSOs.
TEST(WalEndToEnd, WriteAheadLogIsCutAfterABurst) {
  ServerProcess server(std::string("[Logging]\nBACKUP_DAYS = 0\n"));
  server.start();
  ASSERT_TRUE(server.wait_until_serving()) << server.out() << server.err();
  const auto db = server.log_dir() / "Sat_logbook.db";
  std::vector<std::string> calls;
  {
    Posters posters(4, "W");
    ASSERT_TRUE(posters.wait_for(80));
    calls = posters.acknowledged();
  }
  EXPECT_GT(wal_size(db), 0u);
  for (int i = 0; i < 300 && wal_size(db) > 0; ++i) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(wal_size(db), 0u);
  EXPECT_TRUE(server.running());
  ASSERT_EQ(http_post("/satlog", satlog_body("Q1AFTER")).status, 200);
  calls.push_back("Q1AFTER");
  EXPECT_EQ(server.interrupt(), 0);
  expect_holds(read_logbook(db), calls);
}

}  // namespace
}  // namespace kavrel::test_support
