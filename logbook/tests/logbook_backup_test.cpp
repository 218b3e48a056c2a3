// Logbook backups: VACUUM INTO published whole and never over a file, the daily backups'
// retention, and the writer's cut of the write-ahead log (which a reader may hold off).
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "logbook/adif_reader.h"
#include "logbook/logbook_backup.h"
#include "logbook/logbook_db.h"
#include "logbook/logbook_keeper.h"
#include "logbook/logbook_writer.h"
#include "platform/platform.h"
#include "sqlite/database.h"
#include "test_support/console_recording.h"
#include "test_support/scratch_dir.h"

namespace kavrel::logbook {
namespace {

using test_support::ScratchDir;
using test_support::list_dir;
using test_support::read_bytes;
using test_support::write_bytes;

QsoRecord qso(const std::string& call) {
  return parse_adi_entry_no_lookup("<CALL:" + std::to_string(call.size()) + ">" + call +
                                   " <QSO_DATE:8>20240501 <TIME_ON:6>093015 <BAND:2>2m <MODE:2>FM <EOR>");
}

std::vector<std::string> calls_in(const std::filesystem::path& db_path) {
  sqlite::Database db(db_path, sqlite::kOpenReadOnly);
  sqlite::Statement check(db, "PRAGMA integrity_check");
  EXPECT_TRUE(check.step());
  EXPECT_EQ(check.column_text(0), "ok");
  std::vector<std::string> calls;
  sqlite::Statement select(db, "SELECT call FROM qso_log ORDER BY id");
  while (select.step()) calls.emplace_back(select.column_text(0));
  return calls;
}

class LogbookBackup : public ::testing::Test {
 protected:
  void SetUp() override {
    init_logbook_db(db_path_);
    insert_to_db({qso("Q1AB"), qso("Q2CD")}, db_path_);
  }
  test_support::ConsoleRecording console_;
  ScratchDir dir_{"kavrel_backup"};
  std::filesystem::path db_path_ = dir_.path() / "Sat_logbook.db";
};

TEST_F(LogbookBackup, WritesACompleteCopyAndNeverReplacesAFile) {
  const auto target = dir_.path() / "copy.db";
  // A partial file left by a crash does not stop the next backup.
  write_bytes(dir_.path() / "copy.db.partial", "half a backup");
  back_up_logbook_file(db_path_, target);
  EXPECT_EQ(calls_in(target), (std::vector<std::string>{"Q1AB", "Q2CD"}));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "copy.db.partial"));

  write_bytes(dir_.path() / "kept.db", "the operator's file");
  EXPECT_THROW(back_up_logbook_file(db_path_, dir_.path() / "kept.db"), BackupTargetExists);
  EXPECT_EQ(read_bytes(dir_.path() / "kept.db"), "the operator's file");
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "kept.db.partial"));
}

TEST_F(LogbookBackup, NameFromTheCommandLineIsNeverSql) {
  const auto target = dir_.path() / "it's'); DROP TABLE qso_log; --.db";
  back_up_logbook_file(db_path_, target);
  EXPECT_EQ(calls_in(target).size(), 2u);
  EXPECT_EQ(calls_in(db_path_).size(), 2u);
}

TEST_F(LogbookBackup, MissingLogbookIsNotCreated) {
  const auto missing = dir_.path() / "none" / "Sat_logbook.db";
  EXPECT_THROW(back_up_logbook_file(dir_.path() / "Nothing.db", dir_.path() / "x.db"), std::runtime_error);
  EXPECT_THROW(back_up_logbook_file(missing, dir_.path() / "y.db"), std::runtime_error);
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "Nothing.db"));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "x.db"));
}

TEST_F(LogbookBackup, WriterBacksUpBetweenItsCommits) {
  LogbookWriter writer(db_path_);
  writer.insert(qso("Q3EF"));
  const auto target = dir_.path() / "Backups_today.db";
  writer.back_up(target);
  writer.insert(qso("Q4GH"));
  EXPECT_EQ(calls_in(target), (std::vector<std::string>{"Q1AB", "Q2CD", "Q3EF"}));
  EXPECT_THROW(writer.back_up(target), BackupTargetExists);
  EXPECT_TRUE(writer.insert(qso("Q5IJ")).stored);  // the writer goes on
}

TEST(DailyBackupName, UtcDateInTheName) {
  namespace chrono = std::chrono;
  using namespace std::chrono_literals;
  EXPECT_EQ(daily_backup_name(chrono::sys_days{2024y / chrono::January / 5}), "Sat_logbook_20240105.db");
  EXPECT_EQ(daily_backup_name(chrono::sys_days{1999y / chrono::December / 31}), "Sat_logbook_19991231.db");
}

// Only names of the daily form count; the newest `keep` of them stay, by the date in the name.
TEST(PruneDailyBackups, KeepsTheNewestAndTouchesNothingElse) {
  const std::vector<std::string> others = {"notes.txt", "Sat_logbook.db", "Sat_logbook_2024010.db",
                                           "Sat_logbook_20240101.db.partial", "Sat_logbook_2024O101.db",
                                           "my_Sat_logbook_20200101.db"};
  const std::vector<std::string> daily = {"Sat_logbook_20231231.db", "Sat_logbook_20240102.db",
                                          "Sat_logbook_20240110.db", "Sat_logbook_20240101.db"};
  struct Case {
    int keep;
    std::set<std::string> daily_left;
  } cases[] = {
      {2, {"Sat_logbook_20240110.db", "Sat_logbook_20240102.db"}},
      {1, {"Sat_logbook_20240110.db"}},
      {4, {daily.begin(), daily.end()}},
      {14, {daily.begin(), daily.end()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keep);
    ScratchDir dir("kavrel_prune");
    for (const std::string& name : others) write_bytes(dir.path() / name, "x");
    for (const std::string& name : daily) write_bytes(dir.path() / name, "x");
    const auto removed = prune_daily_backups(dir.path(), c.keep);
    std::set<std::string> left;
    for (const std::string& name : list_dir(dir.path())) left.insert(name);
    std::set<std::string> expected(others.begin(), others.end());
    expected.insert(c.daily_left.begin(), c.daily_left.end());
    EXPECT_EQ(left, expected);
    EXPECT_EQ(removed.size(), daily.size() - c.daily_left.size());
  }
}

std::uintmax_t wal_size(const std::filesystem::path& db_path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(db_path.string() + "-wal", ec);
  return ec ? 0 : size;
}

TEST_F(LogbookBackup, WriterCutsItsWriteAheadLogUnlessAReaderHoldsIt) {
  LogbookWriter writer(db_path_);
  for (int i = 0; i < 20; ++i) writer.insert(qso("Q" + std::to_string(i) + "W"));
  ASSERT_GT(wal_size(db_path_), 0u);
  const std::uint64_t commits = writer.activity().commits;
  EXPECT_GE(commits, 1u);
  {
    // A reader inside a transaction keeps the log: the cut gives up at once, nothing is lost.
    sqlite::Database reader(db_path_, sqlite::kOpenReadOnly);
    reader.exec("BEGIN");
    sqlite::Statement select(reader, "SELECT count(*) FROM qso_log");
    ASSERT_TRUE(select.step());
    EXPECT_FALSE(writer.cut_write_ahead_log());
    EXPECT_GT(wal_size(db_path_), 0u);
  }
  EXPECT_TRUE(writer.cut_write_ahead_log());
  EXPECT_EQ(wal_size(db_path_), 0u);
  EXPECT_EQ(writer.activity().commits, commits);  // a cut is no commit
  EXPECT_TRUE(writer.insert(qso("Q99Z")).stored);
  EXPECT_EQ(calls_in(db_path_).size(), 23u);
}

// The keeper's failures are reported and the logbook goes on: a backup folder that cannot be
// made gives one "Backup failed" line (no retry within the hour), and insertions still work.
TEST_F(LogbookBackup, KeeperReportsAFailedBackupAndTheWriterGoesOn) {
  write_bytes(dir_.path() / "Backups", "a file where the folder should be");
  auto writer = std::make_shared<LogbookWriter>(db_path_);
  {
    LogbookKeeper keeper(*writer, {.backup_dir = dir_.path() / "Backups", .backup_days = 3,
                                  .idle = std::chrono::milliseconds(50), .tick = std::chrono::milliseconds(20)});
    for (int i = 0; i < 250 && console_.out().find("Backup failed") == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(writer->insert(qso("Q7KL")).stored);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  const std::string out = console_.out();
  const std::size_t first = out.find("[KAVREL LOG ERROR] Backup failed: ");
  EXPECT_NE(first, std::string::npos) << out;
  EXPECT_EQ(out.find("[KAVREL LOG ERROR] Backup failed", first + 1), std::string::npos) << out;
  EXPECT_EQ(calls_in(db_path_).size(), 3u);
}

// Today's backup at the keeper's first look, then the -wal cut once the writer is idle.
TEST_F(LogbookBackup, KeeperWritesTodaysBackupAndCutsTheLogWhenIdle) {
  auto writer = std::make_shared<LogbookWriter>(db_path_);
  const auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  const auto backup = dir_.path() / "Backups" / daily_backup_name(today);
  LogbookKeeper keeper(*writer, {.backup_dir = dir_.path() / "Backups", .backup_days = 3,
                                .idle = std::chrono::milliseconds(100), .tick = std::chrono::milliseconds(20)});
  for (int i = 0; i < 250 && !std::filesystem::exists(backup); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(std::filesystem::exists(backup)) << console_.out();
  EXPECT_EQ(calls_in(backup).size(), 2u);
  for (int i = 0; i < 10; ++i) writer->insert(qso("Q" + std::to_string(i) + "X"));
  for (int i = 0; i < 250 && wal_size(db_path_) > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(wal_size(db_path_), 0u);
  EXPECT_NE(console_.out().find("[DB] Backup written: " + platform::path_text(backup) + "\n"), std::string::npos)
      << console_.out();
}

}  // namespace
}  // namespace kavrel::logbook
