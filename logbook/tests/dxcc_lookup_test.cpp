// Tests of the DXCC entity lookup on small prefix databases that the tests write themselves,
// and a comparison of the cached, indexed lookup with the plain scan on generated databases.
#include <gtest/gtest.h>

#include "test_support/scratch_dir.h"

#include "test_support/console_recording.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "logbook/dxcc_lookup.h"
#include "logbook/logbook_paths.h"
#include "logbook/tests/dxcc_literal_lookup.h"
#include "sqlite/database.h"

namespace kavrel::logbook {

void PrintTo(const DxccResult& r, std::ostream* os) {
  *os << "{" << field_text(r.entity) << ", " << field_text(r.continent) << ", " << field_text(r.itu) << ", "
      << field_text(r.cqzone) << ", " << field_text(r.dxcc) << "}";
}

namespace {

namespace fs = std::filesystem;

struct Row {
  FieldValue prefix;  // the Prefix list, or the Call of an exact row
  std::string entity;
};

// The exact-call table as kavrel_dxcc_build writes it, but with Call of no declared type.
constexpr const char* EXACT_TABLE =
    "CREATE TABLE dxcc_exact (Call, Entity TEXT, Continent TEXT, ITU INTEGER, CQZONE INTEGER, DXCCCode INTEGER)";

// Writes table dxcc with the given rows (in that order) to a new file at path, and table
// dxcc_exact (created by exact_table) when exact_table is given. Prefix and Call have no declared
// type, so an integer stays an integer; the zones and the code derive from the row: ITU n, CQZONE
// 100 + n, DXCCCode 1000 + n for the n-th dxcc row, 50 + n, 500 + n, 5000 + n for exact rows.
void write_dxcc_db(const fs::path& path, const std::vector<Row>& rows, const std::vector<Row>& exact_rows = {},
                   const char* exact_table = nullptr) {
  fs::path tmp = path;
  tmp += ".new";
  fs::remove(tmp);
  {
    sqlite::Database db(tmp);
    db.exec("PRAGMA synchronous = OFF");
    db.exec("CREATE TABLE dxcc (Prefix, Entity TEXT, Continent TEXT, ITU INTEGER, CQZONE INTEGER, DXCCCode INTEGER)");
    sqlite::Statement st(db, "INSERT INTO dxcc VALUES (?, ?, 'XX', ?, ?, ?)");
    sqlite::Transaction transaction(db);
    int n = 0;
    for (const Row& row : rows) {
      ++n;
      st.reset();
      st.bind(1, row.prefix);
      st.bind(2, std::string_view(row.entity));
      st.bind(3, std::int64_t{n});
      st.bind(4, std::int64_t{100 + n});
      st.bind(5, std::int64_t{1000 + n});
      ASSERT_FALSE(st.step());
    }
    if (exact_table) {
      db.exec(exact_table);
      n = 0;
      for (const Row& row : exact_rows) {
        ++n;
        sqlite::Statement ins(db, "INSERT INTO dxcc_exact (Call, Entity) VALUES (?, ?)");
        ins.bind(1, row.prefix);
        ins.bind(2, std::string_view(row.entity));
        ASSERT_FALSE(ins.step());
        // The zones and the code, where the table has these columns.
        const std::string zones = "UPDATE dxcc_exact SET Continent = 'YY', ITU = " + std::to_string(50 + n) +
                                  ", CQZONE = " + std::to_string(500 + n) + ", DXCCCode = " +
                                  std::to_string(5000 + n) + " WHERE rowid = last_insert_rowid()";
        try {
          db.exec(zones);
        } catch (const sqlite::Error&) {  // a table without these columns
        }
      }
    }
    transaction.commit();
  }
  // A new file: the lookup's cache must notice it. On Windows a file that a lookup holds open
  // cannot be replaced, so try again until the lookups let go of it, as kavrel_dxcc_build does.
  std::error_code ec;
  for (int attempt = 0; attempt < 500; ++attempt) {
    fs::rename(tmp, path, ec);
    if (!ec) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  FAIL() << "cannot replace " << path << ": " << ec.message();
}

class DxccLookupTest : public testing::Test {
 protected:
  // Entity name found for the call, "-" for no result.
  std::string entity_of(const std::string& call) {
    auto r = lookup_.find_entity(call);
    return r ? field_text(r->entity) : "-";
  }

  test_support::ScratchDir scratch_{"kavrel_dxcc_test"};
  fs::path dir_ = scratch_.path();
  fs::path db_ = dir_ / "dxcc_list.db";
  DxccLookup lookup_{db_};
};

TEST(DxccProcessCallsign, MovesOnlyATrailingPortablePrefix) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Q1AB/KH6", "KH6/Q1AB"},  {"Q1AB/VP25", "VP25/Q1AB"}, {"Q1AB/P", "Q1AB/P"},
      {"Q1AB/MM", "Q1AB/MM"},    {"Q1AB/KH6A", "Q1AB/KH6A"}, {"Q1AB/5B4", "Q1AB/5B4"},
      {"KH6/Q1AB/P", "KH6/Q1AB/P"}, {"Q1AB", "Q1AB"},        {"", ""},
      {"Q1AB/", "Q1AB/"},        {"/KH6", "KH6/"},           {"Q1AB/KH", "Q1AB/KH"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(process_callsign(in), out) << in;
}

TEST(DxccIsMatch, PrefixesRangesAndEmptyItems) {
  struct Case {
    const char* item;
    const char* call;
    bool match;
  };
  const Case cases[] = {
      {"KH6", "KH6ABC", true}, {"KH6", "KH7ABC", false}, {"KH6", "KH", false},
      {"AA-AC", "AC9", true},  {"AA-AC", "AB1X", true},   {"AA-AC", "AA", true},
      {"AA-AC", "AD1", false}, {"AA-AC", "A1", false},    {"AA-AC", "A", false},
      {"", "ANY", true},       {"", "", true},           {"-AC", "ZZZ", true},
      {"-", "", true},         {"B-", "A1", false},       {"B-", "B1", false},
      {"ÄA-ÄC", "ÄB1", true}, {"ÄA-ÄC", "ÄD1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_match(c.item, c.call), c.match) << c.item << " " << c.call;
  EXPECT_THROW(is_match("AA-AB-AC", "AB1"), std::runtime_error);
}

TEST_F(DxccLookupTest, RanksRowsByTheirLongestItemAndKeepsDatabaseOrder) {
  write_dxcc_db(db_, {{"A, AB", "A-AB"},
                      {"ABC", "ABC"},
                      {"KH6", "KH6"},
                      {"ZZ9Z,K", "ZZ9Z-K"},
                      {"XY", "XY first"},
                      {"XZ ,XY", "XY second"},
                      {"Q1", "Q1"}});
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ABC1", "ABC"},
      {"ABD1", "A-AB"},            // through A of the rank-2 row
      {"KH6ABC", "ZZ9Z-K"},        // rank 4 row before rank 3 KH6
      {"XY1", "XY first"},         // equal rank: the row the database returned first
      {"XZ1", "XY second"},
      {"Q1AB/P", "Q1"},            // looked up unchanged
      {"Q1AB/KH6", "ZZ9Z-K"},      // looked up as KH6/Q1AB
      {"", "-"},
      {"J1", "-"},
  };
  for (const auto& [call, entity] : cases) EXPECT_EQ(entity_of(call), entity) << call;

  // All five values come back as the database stores them.
  auto r = lookup_.find_entity("ABC1");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (DxccResult{std::string("ABC"), std::string("XX"), std::int64_t{2}, std::int64_t{102},
                            std::int64_t{1002}}));
}

TEST_F(DxccLookupTest, RangeItemsCountWholeForTheRank) {
  write_dxcc_db(db_, {{"A", "A"}, {"ABCD", "ABCD"}, {"AA-AC", "AA-AC range"}});
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"AC9", "AA-AC range"}, {"AB1X", "AA-AC range"}, {"ABCD1", "AA-AC range"},  // rank 5 first
      {"AD1", "A"},           {"A1", "A"},
  };
  for (const auto& [call, entity] : cases) EXPECT_EQ(entity_of(call), entity) << call;
}

TEST_F(DxccLookupTest, EmptyItemsAndOpenRangesMatchEveryCall) {
  write_dxcc_db(db_, {{"KH6", "KH6"}, {"J,", "J or empty"}});
  EXPECT_EQ(entity_of("KH6X"), "KH6");
  EXPECT_EQ(entity_of("Z1"), "J or empty");
  EXPECT_EQ(entity_of(""), "J or empty");
  write_dxcc_db(db_, {{"KH6", "KH6"}, {"-B", "open range"}});
  EXPECT_EQ(entity_of("Z1"), "open range");
  EXPECT_EQ(entity_of(""), "open range");
}

TEST_F(DxccLookupTest, MalformedRangeFailsOnlyTheLookupsThatReachIt) {
  write_dxcc_db(db_, {{"LONGPFX9", "long"}, {"K, AA-AB-AC", "K"}, {"J", "J"}});
  test_support::start_console_recording();
  EXPECT_EQ(entity_of("LONGPFX9A"), "long");
  EXPECT_EQ(entity_of("K1ABC"), "K");
  EXPECT_EQ(entity_of("J1ABC"), "-");
  EXPECT_EQ(entity_of("AB1"), "-");
  std::string out = test_support::stop_console_recording();
  EXPECT_EQ(out,
            "エラーが発生しました: invalid prefix range \"AA-AB-AC\": more than one hyphen\n"
            "エラーが発生しました: invalid prefix range \"AA-AB-AC\": more than one hyphen\n");
}

TEST_F(DxccLookupTest, PrefixThatIsNotTextFailsEveryLookup) {
  for (FieldValue bad : {FieldValue{}, FieldValue{std::int64_t{42}}}) {
    write_dxcc_db(db_, {{"K", "K"}, {bad, "bad"}});
    test_support::start_console_recording();
    EXPECT_EQ(entity_of("K1ABC"), "-");
    EXPECT_EQ(entity_of("K1ABC"), "-");  // the second call answers from the cache
    std::string out = test_support::stop_console_recording();
    EXPECT_EQ(out,
              "エラーが発生しました: dxcc: the Prefix of row 2 is not text\n"
              "エラーが発生しました: dxcc: the Prefix of row 2 is not text\n");
    EXPECT_THROW(lookup_.lookup_entity("K1ABC"), std::runtime_error);
  }
}

TEST_F(DxccLookupTest, MissingOrBrokenDatabaseGivesNoResultAndCreatesNothing) {
  test_support::start_console_recording();
  EXPECT_EQ(entity_of("K1ABC"), "-");
  EXPECT_FALSE(fs::exists(db_));  // no empty dxcc_list.db left in the log directory
  EXPECT_FALSE(DxccLookup(dir_ / "no_dir" / "dxcc_list.db").find_entity("K1ABC"));
  { std::ofstream(db_) << "this is not an SQLite database, just some text in a file of its own\n"; }
  EXPECT_EQ(entity_of("K1ABC"), "-");
  fs::remove(db_);
  sqlite::Database(db_).exec("CREATE TABLE other (x)");
  EXPECT_EQ(entity_of("K1ABC"), "-");
  std::string out = test_support::stop_console_recording();
  EXPECT_EQ(out,
            "エラーが発生しました: unable to open database file\n"
            "エラーが発生しました: unable to open database file\n"
            "エラーが発生しました: file is not a database\n"
            "エラーが発生しました: no such table: dxcc\n");
  // Once the database is put in place, lookups work without a restart.
  write_dxcc_db(db_, {{"K", "K"}});
  EXPECT_EQ(entity_of("K1ABC"), "K");
}

void update_in_place(const fs::path& db, const char* sql) {
  ASSERT_NO_THROW(sqlite::Database(db).exec(sql));
}

// Makes the file look written an hour ago, as a database in service is.
void age(const fs::path& db) { fs::last_write_time(db, fs::file_time_type::clock::now() - std::chrono::hours(1)); }

TEST_F(DxccLookupTest, ReloadsWhenTheFileChanges) {
  write_dxcc_db(db_, {{"K", "old"}});
  age(db_);
  EXPECT_EQ(entity_of("K1ABC"), "old");
  write_dxcc_db(db_, {{"K", "new"}});  // replaced by rename: another file
  EXPECT_EQ(entity_of("K1ABC"), "new");
  // Changed in place right after being written, same size, likely within one file-time tick.
  update_in_place(db_, "UPDATE dxcc SET Entity = 'wen'");
  EXPECT_EQ(entity_of("K1ABC"), "wen");
  age(db_);
  EXPECT_EQ(entity_of("K1ABC"), "wen");
  update_in_place(db_, "UPDATE dxcc SET Entity = 'enw'");
  EXPECT_EQ(entity_of("K1ABC"), "enw");
  fs::remove(db_);
  test_support::start_console_recording();
  EXPECT_EQ(entity_of("K1ABC"), "-");
  EXPECT_EQ(test_support::stop_console_recording(), "エラーが発生しました: unable to open database file\n");
}

TEST_F(DxccLookupTest, UnchangedFileIsServedFromMemory) {
  write_dxcc_db(db_, {{"K", "K"}});
  age(db_);
  EXPECT_EQ(entity_of("K1ABC"), "K");
  // Another connection holds an exclusive lock: reading the file now would fail after the busy
  // wait, so answers can only come from the table already in memory.
  sqlite::Database locker(db_);
  locker.exec("BEGIN EXCLUSIVE");
  EXPECT_EQ(entity_of("K1ABC"), "K");
  EXPECT_EQ(entity_of("J1ABC"), "-");
  locker.exec("ROLLBACK");
}

TEST_F(DxccLookupTest, ExactCallsComeBeforeThePrefixes) {
  write_dxcc_db(db_, {{"K", "K"}, {"KH6", "KH6"}},
                {{"K1ABC", "exact K1ABC"},
                 {"KH6/Q1AB", "exact swapped"},
                 {"Q1AB/MM", "exact as received"},
                 {"Q2AB/KH6", "exact received form"},
                 {"Q3AB/KH6", "received form of Q3AB"},
                 {"KH6/Q3AB", "swapped form of Q3AB"},
                 {"K1ABC", "second row of K1ABC"}},
                EXACT_TABLE);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"K1ABC", "exact K1ABC"},           // the first row of a call counts
      {"K1ABCD", "K"},                    // only exactly the call
      {"K1AB", "K"},
      {"Q1AB/KH6", "exact swapped"},      // looked up as KH6/Q1AB
      {"Q1AB/MM", "exact as received"},
      {"Q2AB/KH6", "exact received form"},
      {"Q3AB/KH6", "swapped form of Q3AB"},
      {"Q4AB/KH6", "KH6"},
  };
  for (const auto& [call, entity] : cases) EXPECT_EQ(entity_of(call), entity) << call;
  // The exact row's own values, as the database stores them.
  auto r = lookup_.find_entity("Q1AB/MM");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (DxccResult{std::string("exact as received"), std::string("YY"), std::int64_t{53},
                            std::int64_t{503}, std::int64_t{5003}}));
  // An exact hit answers before the prefix scan could reach a malformed range.
  write_dxcc_db(db_, {{"AA-AB-AC", "malformed"}}, {{"AB1X", "exact"}}, EXACT_TABLE);
  test_support::start_console_recording();
  EXPECT_EQ(entity_of("AB1X"), "exact");
  EXPECT_EQ(entity_of("AB1"), "-");
  EXPECT_EQ(test_support::stop_console_recording(),
            "エラーが発生しました: invalid prefix range \"AA-AB-AC\": more than one hyphen\n");
}

TEST_F(DxccLookupTest, UnusableExactTableIsReportedOnceAndThePrefixesAnswer) {
  struct Case {
    const char* name;
    std::vector<Row> exact_rows;
    const char* table;
    const char* line;
  };
  const std::vector<Case> cases = {
      {"null call", {{"K1ABC", "exact"}, {FieldValue{}, "null"}}, EXACT_TABLE,
       "エラーが発生しました: dxcc_exact: the Call of row 2 is not text; exact calls not used\n"},
      {"integer call", {{std::int64_t{7}, "seven"}, {"K1ABC", "exact"}}, EXACT_TABLE,
       "エラーが発生しました: dxcc_exact: the Call of row 1 is not text; exact calls not used\n"},
      {"missing column", {{"K1ABC", "exact"}},
       "CREATE TABLE dxcc_exact (Call TEXT, Entity TEXT, Continent TEXT, ITU INTEGER, CQ INTEGER, DXCCCode INTEGER)",
       "エラーが発生しました: dxcc_exact: no such column: CQZONE; exact calls not used\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_dxcc_db(db_, {{"K", "K"}}, c.exact_rows, c.table);
    test_support::start_console_recording();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(entity_of("K1ABC"), "K");
    EXPECT_NO_THROW(EXPECT_TRUE(lookup_.lookup_entity("K1ABC")));
    EXPECT_EQ(test_support::stop_console_recording(), c.line);
  }
}

TEST_F(DxccLookupTest, ExactCallsFollowAReplacedFile) {
  write_dxcc_db(db_, {{"K", "K"}}, {{"K1ABC", "old exact"}}, EXACT_TABLE);
  EXPECT_EQ(entity_of("K1ABC"), "old exact");
  write_dxcc_db(db_, {{"K", "K"}}, {{"K1ABC", "new exact"}}, EXACT_TABLE);
  EXPECT_EQ(entity_of("K1ABC"), "new exact");
  age(db_);
  EXPECT_EQ(entity_of("K1ABC"), "new exact");
  write_dxcc_db(db_, {{"K", "K"}});  // a database made by hand, without the table
  EXPECT_EQ(entity_of("K1ABC"), "K");
}

// A file written a moment ago (as scripts/run.sh does before the first start) is read once and
// then checked a few times per second, not read per lookup; a replacement is seen at once, a
// change in place at the next check.
TEST_F(DxccLookupTest, FreshFileIsReadOnceAndCheckedAFewTimesPerSecond) {
  write_dxcc_db(db_, {{"K", "old"}});
  const std::uint64_t loads_before = lookup_.loads();
  const auto start = std::chrono::steady_clock::now();
  int lookups = 0;
  while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(600)) {
    ASSERT_EQ(entity_of("K1ABC"), "old");
    ++lookups;
  }
  EXPECT_EQ(lookup_.loads() - loads_before, 1u) << lookups << " lookups";
  write_dxcc_db(db_, {{"K", "new"}});
  EXPECT_EQ(entity_of("K1ABC"), "new");
  update_in_place(db_, "UPDATE dxcc SET Entity = 'wen'");
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  EXPECT_EQ(entity_of("K1ABC"), "wen");
}

// Each lookup keeps the table of its own file: lookups of two files, taken in turns, read each
// file once.
TEST_F(DxccLookupTest, EachLookupKeepsItsOwnFilesTable) {
  const fs::path other_db = dir_ / "other_dxcc_list.db";
  write_dxcc_db(db_, {{"K", "first file"}});
  write_dxcc_db(other_db, {{"K", "second file"}});
  age(db_);
  age(other_db);
  const DxccLookup other(other_db);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(entity_of("K1ABC"), "first file");
    auto r = other.find_entity("K1ABC");
    ASSERT_TRUE(r);
    EXPECT_EQ(field_text(r->entity), "second file");
  }
  EXPECT_EQ(lookup_.loads(), 1u);
  EXPECT_EQ(other.loads(), 1u);
}

TEST_F(DxccLookupTest, FindEntityReadsTheLogDirectorysDatabase) {
  write_dxcc_db(db_, {{"JA", "Japan"}});
  auto r = DxccLookup(LogbookPaths::in(dir_).dxcc_db).find_entity("JA1ABC");
  ASSERT_TRUE(r);
  EXPECT_EQ(field_text(r->entity), "Japan");
}

TEST_F(DxccLookupTest, ConcurrentLookupsWhileTheFileIsReplaced) {
  write_dxcc_db(db_, {{"K", "old"}});
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 300; ++i) {
        auto r = lookup_.lookup_entity("K1ABC");
        if (!r || (field_text(r->entity) != "old" && field_text(r->entity) != "new")) ++wrong;
      }
    });
  }
  for (int i = 0; i < 20; ++i) write_dxcc_db(db_, {{"K", i % 2 ? "old" : "new"}});
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(entity_of("K1ABC"), "old");
}

// Same answer (result, no result, or an error with the same description) as the plain scan.
TEST_F(DxccLookupTest, IndexedLookupAgreesWithThePlainScan) {
  std::mt19937 rng(20240617);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const std::vector<std::string> symbols = {"A", "B", "K", "1", "Ä"};
  auto word = [&](int max_len) {
    std::string w;
    for (int n = pick(max_len + 1); n > 0; --n) w += symbols[pick(static_cast<int>(symbols.size()))];
    return w;
  };
  auto item = [&]() -> std::string {
    int kind = pick(40);
    if (kind == 0) return "";
    if (kind == 1) return word(1) + "-" + word(2) + "-" + word(2);  // malformed
    if (kind < 6) return word(2) + "-" + word(3);
    std::string w = word(4);
    if (w.empty()) w = "K";
    return pick(4) == 0 ? " " + w + " " : w;
  };
  const std::vector<std::string> suffixes = {"/P", "/AB1", "/KA12", "/K1", "/KH6A", "/A/B"};
  int compared = 0, errors = 0, found = 0;
  for (int db_index = 0; db_index < 150; ++db_index) {
    std::vector<Row> rows;
    for (int r = 1 + pick(12); r > 0; --r) {
      std::string list = item();
      for (int i = pick(4); i > 0; --i) list += "," + item();
      rows.push_back({pick(200) == 0 ? FieldValue{} : FieldValue{list}, "E" + std::to_string(rows.size())});
    }
    write_dxcc_db(db_, rows);
    for (int c = 0; c < 60; ++c) {
      std::string call = word(6);
      if (pick(4) == 0) call += suffixes[pick(static_cast<int>(suffixes.size()))];
      std::optional<DxccResult> expected, actual;
      std::string expected_error = "none", actual_error = "none";
      try {
        expected = reference::literal_lookup(db_, call);
      } catch (const std::exception& e) {
        expected_error = e.what();
      }
      try {
        actual = lookup_.lookup_entity(call);
      } catch (const std::exception& e) {
        actual_error = e.what();
      }
      ++compared;
      if (expected_error == "Prefix is not text") {
        EXPECT_NE(actual_error, "none") << call;
      } else {
        EXPECT_EQ(actual_error, expected_error) << call;
      }
      if (expected_error != "none") ++errors;
      if (expected) ++found;
      EXPECT_EQ(actual, expected) << "call " << call << " database " << db_index;
    }
  }
  // The generated data must exercise both outcomes and the errors.
  EXPECT_GT(found, compared / 4);
  EXPECT_GT(errors, 0);
}

}  // namespace
}  // namespace kavrel::logbook
