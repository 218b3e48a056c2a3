// Logbook search below the request layer: the stored-date range that narrows a date search
// never leaves out a row that the date condition keeps (every offset, month ends, leap days,
// year boundaries, days and hours that SQLite carries over), and it is not used on a qso_log
// whose dates do not compare as text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "logbook/logbook_db.h"
#include "logbook/search.h"
#include "sqlite/database.h"
#include "test_support/scratch_dir.h"

namespace kavrel::logbook {
namespace {

// Stored dates around every month end of a common and a leap year (days that do not exist
// included: SQLite carries 20230231 over to 2023-03-03), year boundaries, the ends of the
// four-digit years, and texts longer or shorter than a date.
std::vector<std::string> stored_dates() {
  std::vector<std::string> dates;
  char text[16];
  for (int year : {2023, 2024}) {
    for (int month = 1; month <= 12; ++month) {
      for (int day : {1, 2, 27, 28, 29, 30, 31}) {
        std::snprintf(text, sizeof text, "%04d%02d%02d", year, month, day);
        dates.push_back(text);
      }
    }
  }
  for (const char* d : {"19991231", "20000101", "20000229", "21000229", "00010101", "00011231",
                        "99991231", "99991230", "20240501xyz", "2024050", ""}) {
    dates.push_back(d);
  }
  return dates;
}

// Times that move the date: midnight, the last second, hour 24 (read as the next day's first
// hour), four-digit times and times that form no stamp.
const char* const STORED_TIMES[] = {"000000", "0000", "235959", "2359", "240000", "245959",
                                    "120000", "",       "12345"};

std::vector<std::string> date_prefixes() {
  std::vector<std::string> prefixes = {"2023", "2024", "1999", "2000", "2100", "0001", "9999",
                                       "199912", "200001", "200002", "000101", "999912",
                                       "20000229", "19991231", "20000101", "00010101", "99991231"};
  char text[16];
  for (int year : {2023, 2024}) {
    for (int month = 1; month <= 12; ++month) {
      std::snprintf(text, sizeof text, "%04d%02d", year, month);
      prefixes.push_back(text);
      for (int day : {1, 2, 3, 4, 28, 29, 30, 31}) {
        std::snprintf(text, sizeof text, "%04d%02d%02d", year, month, day);
        SearchFilters f;
        f.date_prefix = text;
        if (stored_date_range(f)) prefixes.push_back(text);  // only days that exist
      }
    }
  }
  return prefixes;
}

std::vector<int> offsets() {
  std::vector<int> minutes;
  for (int hours = -12; hours <= 14; ++hours) minutes.push_back(hours * 60);
  for (int odd : {-840, -570, -1, 1, 345, 570, 765, 840}) minutes.push_back(odd);
  return minutes;
}

// The date expression of the search at an offset, as the date condition writes it.
std::string date_expression(int offset) {
  SearchFilters f;
  f.utc_offset_minutes = offset;
  f.date_prefix = "2024";
  const std::string where = build_search_query(f).where;
  const std::string head = " WHERE substr(", tail = ", 1, length(?)) = ?";
  return where.substr(head.size(), where.size() - head.size() - tail.size());
}

TEST(StoredDateRange, NeverLeavesOutARowTheDateConditionKeeps) {
  test_support::ScratchDir scratch("kavrel_search_range");
  const auto db_path = scratch.path() / "Sat_logbook.db";
  init_logbook_db(db_path);
  sqlite::Database db(db_path);
  {
    sqlite::Transaction tx(db);
    sqlite::Statement insert(db, "INSERT INTO qso_log (call, qso_date, time_on) VALUES ('Q1A', ?, ?)");
    for (const std::string& date : stored_dates()) {
      for (const char* time : STORED_TIMES) {
        insert.reset();
        insert.bind(1, std::string_view(date));
        insert.bind(2, std::string_view(time));
        insert.step();
      }
    }
    tx.commit();
  }

  const std::vector<std::string> prefixes = date_prefixes();
  int kept = 0;
  for (int offset : offsets()) {
    // Each row's display-basis date, by the search's own SQL expression.
    sqlite::Statement rows(db, "SELECT qso_date, time_on, " + date_expression(offset) +
                                   " FROM qso_log WHERE " + date_expression(offset) + " IS NOT NULL");
    while (rows.step()) {
      const std::string stored(rows.column_text(0)), time(rows.column_text(1));
      const std::string shown(rows.column_text(2));
      for (const std::string& prefix : prefixes) {
        if (shown.compare(0, prefix.size(), prefix) != 0) continue;
        ++kept;
        SearchFilters f;
        f.utc_offset_minutes = offset;
        f.date_prefix = prefix;
        const auto range = stored_date_range(f);
        ASSERT_TRUE(range);
        SCOPED_TRACE("stored " + stored + " " + time + ", offset " + std::to_string(offset) +
                     ", shown " + shown + ", prefix " + prefix + ": range " + range->first + ".." +
                     range->end);
        EXPECT_LE(range->first, stored);
        EXPECT_LT(stored, range->end);
      }
    }
  }
  EXPECT_GT(kept, 10000);  // the table really exercised the range
}

TEST(StoredDateRange, Bounds) {
  struct Case {
    const char* prefix;
    const char* first;
    const char* end;
  };
  const Case cases[] = {
      {"2024", "20231228", "20250102"},     {"202403", "20240226", "20240402"},
      {"20240301", "20240226", "20240303"}, {"202402", "20240128", "20240302"},
      {"00010101", "00001228", "00010103"}, {"9999", "99981228", ":"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    SearchFilters f;
    f.date_prefix = c.prefix;
    const auto range = stored_date_range(f);
    ASSERT_TRUE(range);
    EXPECT_EQ(range->first, c.first);
    EXPECT_EQ(range->end, c.end);
  }
  EXPECT_FALSE(stored_date_range(SearchFilters{}));
}

// The plans that keep searches cheap on a large logbook: a date and call search counts from the
// index alone, and the newest-first order comes from the index without a sort.
TEST(SearchPlan, DateSearchesReadTheIndexAndNothingSortsTheLogbook) {
  test_support::ScratchDir scratch("kavrel_search_plan");
  const auto db_path = scratch.path() / "Sat_logbook.db";
  init_logbook_db(db_path);
  sqlite::Database db(db_path);
  const auto plan = [&](const std::string& sql) {
    sqlite::Statement s(db, "EXPLAIN QUERY PLAN " + sql);
    std::string text;
    while (s.step()) text += std::string(s.column_text(3)) + "\n";
    return text;
  };
  SearchFilters f;
  f.date_prefix = "202405";
  f.utc_offset_minutes = 540;
  f.call = "^JA1";
  const auto range = stored_date_range(f);
  const SearchQuery query = build_search_query(f, &*range);
  EXPECT_NE(plan("SELECT count(*) FROM qso_log" + query.where).find("SEARCH qso_log USING COVERING INDEX qso_log_by_date"),
            std::string::npos);
  const std::string full = plan("SELECT call FROM qso_log ORDER BY qso_date DESC, time_on DESC, id DESC");
  EXPECT_EQ(full.find("TEMP B-TREE"), std::string::npos) << full;
}

// A qso_log made elsewhere, whose qso_date holds values that sort outside the texts or compares
// as a number: the search still finds every row (it then goes without the range).
TEST(StoredDateRange, NotUsedWhereDatesDoNotCompareAsText) {
  struct Case {
    const char* name;
    const char* qso_date_type;
    const char* qso_date_sql;  // the stored value, as SQL
  };
  const Case cases[] = {
      {"blob date", "TEXT", "x'3230323430353031'"},           // the bytes of 20240501
      {"integer affinity", "INTEGER", "'20240501 (UTC)'"},     // stays text in an INTEGER column
      {"number without affinity", "", "20240501"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::ScratchDir scratch("kavrel_search_affinity");
    const auto db_path = scratch.path() / "Sat_logbook.db";
    {
      sqlite::Database db(db_path);
      db.exec(std::string("CREATE TABLE qso_log (id INTEGER PRIMARY KEY, call TEXT, qso_date ") +
              c.qso_date_type +
              ", time_on TEXT, mode TEXT, band TEXT, freq REAL, freq_rx REAL, sat_name TEXT, "
              "gridsquare TEXT, country TEXT, my_gridsquare TEXT, my_vucc_grids TEXT, my_state TEXT)");
      db.exec("CREATE INDEX qso_log_by_date ON qso_log (qso_date, time_on, id, call)");
      db.exec(std::string("INSERT INTO qso_log (call, qso_date, time_on) VALUES ('Q1A', ") +
              c.qso_date_sql + ", '120000')");
    }
    SearchFilters f;
    f.date_prefix = "20240501";
    const FoundQsos found = search_qsos(f, db_path);
    EXPECT_EQ(found.count, 1);
    EXPECT_EQ(found.rows.size(), 1u);
  }
}

}  // namespace
}  // namespace kavrel::logbook
