// The searches' kept read connections when the logbook file is replaced or deleted while they
// are open (POSIX: Windows keeps an open file from being replaced): the next search reads the
// file now at the path, or fails without creating one.
#include <gtest/gtest.h>

#include <string>

#include "logbook/logbook_db.h"
#include "logbook/search.h"
#include "logbook/search_readers.h"
#include "sqlite/database.h"
#include "test_support/scratch_dir.h"

namespace kavrel::logbook {
namespace {

namespace fs = std::filesystem;

void make_logbook(const fs::path& db_path, int rows) {
  init_logbook_db(db_path);
  sqlite::Database db(db_path);
  for (int i = 0; i < rows; ++i) {
    db.exec("INSERT INTO qso_log (call, qso_date, time_on) VALUES ('JA1" + std::to_string(i) +
            "', '20240501', '120000')");
  }
}

std::int64_t count_found(SearchReaders& readers) {
  return for_each_found_qso({}, readers, [](const FoundRow&) {});
}

TEST(SearchReadersPosix, AReplacedOrDeletedLogbookIsNotReadThroughAnOldConnection) {
  test_support::ScratchDir scratch("kavrel_search_readers");
  const fs::path db_path = scratch.path() / "Sat_logbook.db";
  make_logbook(db_path, 1);
  SearchReaders readers(db_path);
  EXPECT_EQ(count_found(readers), 1);

  // Restored from a copy: renamed over the open file.
  const fs::path restored = scratch.path() / "restored.db";
  make_logbook(restored, 3);
  fs::rename(restored, db_path);
  EXPECT_EQ(count_found(readers), 3);
  EXPECT_EQ(readers.opened(), 2u);

  fs::remove(db_path);
  EXPECT_THROW(count_found(readers), sqlite::Error);
  EXPECT_FALSE(fs::exists(db_path));
}

}  // namespace
}  // namespace kavrel::logbook
