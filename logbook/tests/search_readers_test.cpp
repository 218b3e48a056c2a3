// The searches' read connections: kept open and reused, each search on a fresh snapshot (rows
// committed since the last search are found), a page cache sized for the logbook, a connection
// whose search failed not kept, a damaged one failing its search, a missing logbook never created.
#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <string>

#include "logbook/first_qsos.h"
#include "logbook/logbook_db.h"
#include "logbook/search.h"
#include "logbook/search_readers.h"
#include "sqlite/database.h"
#include "test_support/scratch_dir.h"

namespace kavrel::logbook {
namespace {

namespace fs = std::filesystem;

void insert_call(const fs::path& db_path, const std::string& call) {
  sqlite::Database db(db_path);
  sqlite::Statement s(db, "INSERT INTO qso_log (call, qso_date, time_on) VALUES (?, '20240501', '120000')");
  s.bind(1, std::string_view(call));
  s.step();
}

// A found value as text: NULL as empty text, numbers as written.
std::string text_of(const sqlite::ValueView& value) {
  if (const auto* t = std::get_if<std::string_view>(&value)) return std::string(*t);
  if (const auto* i = std::get_if<std::int64_t>(&value)) return std::to_string(*i);
  return {};
}

std::int64_t count_found(SearchReaders& readers, const SearchFilters& filters = {}) {
  return for_each_found_qso(filters, readers, [](const FoundRow&) {});
}

TEST(SearchReaders, KeptConnectionsAreReusedAndSeeEveryCommit) {
  struct Case {
    std::size_t kept;
    std::uint64_t opened_after_three;
  };
  for (const Case c : {Case{0, 3}, Case{1, 1}, Case{2, 1}}) {
    SCOPED_TRACE("kept " + std::to_string(c.kept));
    test_support::ScratchDir scratch("kavrel_search_readers");
    const fs::path db_path = scratch.path() / "Sat_logbook.db";
    init_logbook_db(db_path);
    SearchReaders readers(db_path, c.kept);
    EXPECT_EQ(readers.opened(), 0u);  // nothing opens before the first search
    insert_call(db_path, "JA1AAA");
    EXPECT_EQ(count_found(readers), 1);
    // A kept connection holds no snapshot between searches: a commit of another connection
    // is found by the next search.
    insert_call(db_path, "JA1BBB");
    EXPECT_EQ(count_found(readers), 2);
    insert_call(db_path, "JA1CCC");
    EXPECT_EQ(count_found(readers), 3);
    EXPECT_EQ(readers.opened(), c.opened_after_three);
  }
}

TEST(SearchReaders, ConcurrentBorrowsGetTheirOwnConnections) {
  test_support::ScratchDir scratch("kavrel_search_readers");
  const fs::path db_path = scratch.path() / "Sat_logbook.db";
  init_logbook_db(db_path);
  SearchReaders readers(db_path, 1);
  {
    SearchReaders::Lease a = readers.borrow();
    SearchReaders::Lease b = readers.borrow();
    EXPECT_NE(&a.db(), &b.db());
  }
  // One of the two is kept, the other closed.
  count_found(readers);
  count_found(readers);
  EXPECT_EQ(readers.opened(), 2u);
}

// A kept connection keeps its compiled searches and its answer on the stored dates; neither may
// outlive what it stands for. More search shapes than statements are kept, asked in turns, give
// the answers of a connection opened for each search; and a blob date committed by another
// connection (it sorts above every text, so the date range would leave it out) is found at once.
TEST(SearchReaders, KeptStatementsAndDateCheckFollowTheLogbook) {
  test_support::ScratchDir scratch("kavrel_search_readers");
  const fs::path db_path = scratch.path() / "Sat_logbook.db";
  init_logbook_db(db_path);
  {
    sqlite::Database db(db_path);
    db.exec("INSERT INTO qso_log (call, qso_date, time_on, mode, band, sat_name, country) VALUES "
            "('JA1AAA', '20240501', '120000', 'FM', '2m', 'SO-50', 'Japan'), "
            "('W1AW', '20240430', '2359', 'SSB', '70cm', 'RS-44', 'United States'), "
            "('JH2XYZ', '20240502', '000100', 'CW', '2m', 'AO-91', 'Japan')");
  }
  std::vector<SearchFilters> shapes;
  for (const char* call : {"", "^JA", "A", "^W1"}) {
    for (const char* date : {"", "20240501", "2024"}) {
      SearchFilters f;
      f.call = call;
      f.date_prefix = date;
      f.utc_offset_minutes = f.date_prefix.empty() ? 0 : 540;
      shapes.push_back(f);
    }
  }
  ASSERT_GT(shapes.size(), SearchReaders::kStatementsKept);
  SearchReaders kept(db_path, 1), each(db_path, 0);
  for (int round = 0; round < 2; ++round) {
    for (const SearchFilters& f : shapes) {
      SCOPED_TRACE(f.call + " " + f.date_prefix);
      EXPECT_EQ(count_found(kept, f), count_found(each, f));
    }
  }
  EXPECT_EQ(kept.opened(), 1u);

  SearchFilters day;
  day.date_prefix = "20240501";
  EXPECT_EQ(count_found(kept, day), 1);
  {
    sqlite::Database db(db_path);
    db.exec("INSERT INTO qso_log (call, qso_date, time_on) VALUES ('Q1B', x'3230323430353031', '130000')");
  }
  EXPECT_EQ(count_found(kept, day), 2);
  EXPECT_EQ(kept.opened(), 1u);
}

TEST(SearchReaders, AConnectionWhoseSearchFailedIsNotKept) {
  test_support::ScratchDir scratch("kavrel_search_readers");
  const fs::path db_path = scratch.path() / "Sat_logbook.db";
  init_logbook_db(db_path);
  insert_call(db_path, "JA1AAA");
  SearchReaders readers(db_path);
  EXPECT_THROW(for_each_found_qso({}, readers, [](const FoundRow&) { throw std::runtime_error("gone"); }),
               std::runtime_error);
  EXPECT_EQ(count_found(readers), 1);
  EXPECT_EQ(readers.opened(), 2u);
  EXPECT_EQ(count_found(readers), 1);
  EXPECT_EQ(readers.opened(), 2u);
}

// A logbook of 3,000 QSOs damaged past its first pages: the schema reads, the later rows do not.
void lay_out_damaged_logbook(const fs::path& db_path) {
  init_logbook_db(db_path);
  {
    sqlite::Database db(db_path);
    db.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
            "INSERT INTO qso_log (call, qso_date, time_on, sat_name, dxcc, qth) "
            "SELECT 'JA' || i, '20240501', '120000', 'AO-91', 339, printf('%.200c', 'x') FROM n");
  }
  const std::uintmax_t size = fs::file_size(db_path);
  std::fstream file(db_path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(static_cast<std::streamoff>(size / 2));
  const std::string junk(static_cast<std::size_t>(size - size / 2), '\xA5');
  file.write(junk.data(), static_cast<std::streamsize>(junk.size()));
}

// On a damaged logbook a page of a search (rows and their count) and the new marks of a QSO fail
// with SQLite's error, which the route answers as 500 (the marks: the reply goes without them),
// and the program goes on: the statements they used are reset without a second throw while the
// first one unwinds.
TEST(SearchReaders, ADamagedLogbookFailsAPageAndTheNewMarksWithItsError) {
  test_support::ScratchDir scratch("kavrel_search_readers");
  const fs::path db_path = scratch.path() / "Sat_logbook.db";
  lay_out_damaged_logbook(db_path);
  SearchReaders readers(db_path);
  SearchFilters page;
  page.limit = 100;
  EXPECT_THROW(count_found(readers, page), sqlite::Error);
  EXPECT_THROW(count_found(readers), sqlite::Error);
  sqlite::Database db(db_path, sqlite::kOpenReadOnly);
  EXPECT_THROW(new_marks_of_row(db, 3000), sqlite::Error);
}

TEST(SearchReaders, AMissingLogbookIsAnErrorAndIsNotCreated) {
  test_support::ScratchDir scratch("kavrel_search_readers");
  const fs::path db_path = scratch.path() / "Sat_logbook.db";
  SearchReaders readers(db_path);
  EXPECT_THROW(count_found(readers), sqlite::Error);
  EXPECT_FALSE(fs::exists(db_path));
  EXPECT_EQ(readers.opened(), 0u);
}

TEST(SearchReaders, CacheSizeFollowsTheLogbook) {
  struct Case {
    std::uintmax_t bytes;
    std::int64_t kib;
  };
  const Case cases[] = {
      {0, 2048},                        // at least 2 MiB
      {1024 * 1024, 2048},
      {5 * 1024 * 1024, 5632},          // the file and a tenth more
      {7 * 1024 * 1024, 7884},
      {8 * 1024 * 1024, 8192},          // at most 8 MiB
      {std::uintmax_t{1} << 40, 8192},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bytes));
    EXPECT_EQ(search_cache_kib(c.bytes), c.kib);
  }

  test_support::ScratchDir scratch("kavrel_search_readers");
  const fs::path db_path = scratch.path() / "Sat_logbook.db";
  init_logbook_db(db_path);
  {
    sqlite::Database db(db_path);
    db.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40000) "
            "INSERT INTO qso_log (call, qso_date, time_on, sat_name) "
            "SELECT 'JA1' || i, '20240501', '120000', printf('%0100d', i) FROM n");
  }
  SearchReaders readers(db_path);
  SearchReaders::Lease lease = readers.borrow();
  sqlite::Statement s(lease.db(), "PRAGMA cache_size");
  ASSERT_TRUE(s.step());
  EXPECT_EQ(s.column_int64(0), -search_cache_kib(fs::file_size(db_path)));
  EXPECT_GT(search_cache_kib(fs::file_size(db_path)), 2048);
}

// Calls as other programs store them (lower and mixed case, blanks, non-ASCII, numbers, NULL,
// bytes that are not UTF-8): a call prefix search finds exactly the rows that the prefix
// condition alone finds, in the same order, through the index on the upper-cased call.
TEST(SearchCallPrefix, IndexRangeKeepsEveryRowThePrefixMatches) {
  test_support::ScratchDir scratch("kavrel_search_prefix");
  const fs::path db_path = scratch.path() / "Sat_logbook.db";
  {
    // A logbook made before the call index existed: init_logbook_db adds it.
    sqlite::Database db(db_path);
    init_logbook_db(db_path);
    db.exec("DROP INDEX qso_log_by_call");
    db.exec("INSERT INTO qso_log (call, qso_date, time_on) VALUES "
            "('JA1ABC', '20240501', '120000'), ('ja1abc', '20240501', '120100'), "
            "('Ja1x', '20240502', '0930'), (' JA1Y', '20240502', '093000'), "
            "('JA1', '20240503', '000000'), ('JA2AAA', '20240503', '000100'), "
            "('JA0ZZZ', '20240503', '000200'), ('JA1\xc3\xa4', '20240504', '000000'), "
            "('J\xc3\xa4' || '1', '20240504', '000100'), ('JZ', '20240504', '000200'), "
            "('J[', '20240504', '000300'), ('Z9', '20240505', '000000'), "
            "('z9', '20240505', '000100'), ('[9', '20240505', '000200'), "
            "(NULL, '20240506', '000000'), ('', '20240506', '000100'), "
            "(12345, '20240506', '000200'), (x'4A4131FF', '20240506', '000300'), "
            "('JA1ABC', NULL, NULL), ('ja1abc', '', '')");
  }
  init_logbook_db(db_path);
  SearchReaders readers(db_path);
  {
    SearchFilters f;
    f.call = "^JA1";
    const SearchStatement st = search_statement(f);
    SearchReaders::Lease lease = readers.borrow();
    sqlite::Statement plan(lease.db(), "EXPLAIN QUERY PLAN " + st.sql);
    std::string text;
    while (plan.step()) text += std::string(plan.column_text(3)) + "\n";
    EXPECT_NE(text.find("USING INDEX qso_log_by_call"), std::string::npos) << text;
  }

  for (const char* prefix : {"JA1", "JA", "J", "JA1\xc3\xa4", "J\xc3\xa4", "JZ", "Z", "Z9", "1", "12",
                             "JA1\xff", " JA1", "A"}) {
    SCOPED_TRACE(prefix);
    SearchFilters f;
    f.call = std::string("^") + prefix;
    std::vector<std::string> found;
    for_each_found_qso(f, readers, [&](const FoundRow& row) {
      found.push_back(text_of(row[2]) + "|" + text_of(row[0]) + "|" + text_of(row[1]));
    });
    // The prefix condition alone, on a plain scan.
    std::vector<std::string> expected;
    sqlite::Database db(db_path, sqlite::kOpenReadOnly);
    sqlite::Statement s(db,
                        "SELECT coalesce(call, ''), coalesce(qso_date, ''), "
                        "CASE length(trim(coalesce(time_on, ''))) WHEN 4 THEN trim(time_on) || '00' "
                        "ELSE coalesce(time_on, '') END FROM qso_log NOT INDEXED "
                        "WHERE substr(upper(coalesce(call,'')),1,length(?)) = ? "
                        "ORDER BY qso_date DESC, time_on DESC, id DESC");
    s.bind(1, std::string_view(prefix));
    s.bind(2, std::string_view(prefix));
    while (s.step()) {
      expected.push_back(std::string(s.column_text(0)) + "|" + std::string(s.column_text(1)) + "|" +
                         std::string(s.column_text(2)));
    }
    EXPECT_EQ(found, expected);
  }
}

}  // namespace
}  // namespace kavrel::logbook
