// The writer's bound on its write-ahead log: searches that hold snapshots back to back do not
// let the -wal file grow past its limit, and no search fails for the cut (a small limit here).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "logbook/logbook_db.h"
#include "logbook/logbook_writer.h"
#include "logbook/search_readers.h"
#include "logbook/wal_gate.h"
#include "sqlite/database.h"
#include "test_support/console_recording.h"
#include "test_support/scratch_dir.h"

namespace kavrel::logbook {
namespace {

std::uint64_t size_of(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? 0 : size;
}

// Peak -wal size while two readers keep overlapping snapshots open and the writer rewrites a
// 32 KiB row 300 times (about 11 MB of log without a bound; the file itself stays small).
struct WalRun {
  std::uint64_t peak = 0;
  int searches = 0;
  int failed = 0;
  std::uint64_t cuts = 0;
};

WalRun rewrite_under_readers(const std::filesystem::path& db, bool bounded) {
  const std::uint64_t limit = 1024 * 1024;
  auto gate = std::make_shared<WalGate>();
  WalBound bound{.floor = limit, .gate = bounded ? gate : nullptr, .wait = std::chrono::milliseconds(1000)};
  if (!bounded) bound.floor = UINT64_MAX;
  LogbookWriter writer(db, nullptr, bound);
  SearchReaders readers(db, 2, gate);
  writer.write_beside([](sqlite::Database& d) {
    d.exec("CREATE TABLE filler (id INTEGER PRIMARY KEY, x BLOB)");
    d.exec("INSERT INTO filler VALUES (1, zeroblob(32768))");
  });
  std::atomic<bool> stop{false};
  std::atomic<int> searches{0}, failed{0};
  auto search_loop = [&](int offset_ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(offset_ms));
    while (!stop) {
      try {
        SearchReaders::Lease lease = readers.borrow();
        lease.db().exec("BEGIN");
        sqlite::Statement& count = lease.statement("SELECT count(*), sum(length(x)) FROM filler");
        count.step();
        count.reset();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a long search
        lease.db().exec("COMMIT");
        ++searches;
      } catch (...) {
        ++failed;
      }
    }
  };
  std::thread a(search_loop, 0), b(search_loop, 10);
  WalRun run;
  const std::filesystem::path wal = db.string() + "-wal";
  for (int i = 0; i < 300; ++i) {
    writer.write_beside([](sqlite::Database& d) { d.exec("UPDATE filler SET x = randomblob(32768) WHERE id = 1"); });
    run.peak = std::max(run.peak, size_of(wal));
  }
  stop = true;
  a.join();
  b.join();
  run.searches = searches;
  run.failed = failed;
  run.cuts = writer.bounded_cuts();
  return run;
}

TEST(WalBound, SearchesBackToBackDoNotGrowTheLogPastTwiceItsLimit) {
  test_support::ConsoleRecording console;
  test_support::ScratchDir scratch{"kavrel_wal_bound"};
  const auto bounded_db = scratch.path() / "bounded.db";
  const auto free_db = scratch.path() / "free.db";
  init_logbook_db(bounded_db);
  init_logbook_db(free_db);
  const WalRun bounded = rewrite_under_readers(bounded_db, true);
  EXPECT_LE(bounded.peak, 2u * 1024 * 1024) << bounded.cuts << " cut(s)";
  EXPECT_GT(bounded.cuts, 0u);
  EXPECT_GT(bounded.searches, 10);
  EXPECT_EQ(bounded.failed, 0);
  // The same without the bound grows by megabytes.
  const WalRun free = rewrite_under_readers(free_db, false);
  EXPECT_GT(free.peak, 6u * 1024 * 1024);
  EXPECT_EQ(free.failed, 0);
}

}  // namespace
}  // namespace kavrel::logbook
