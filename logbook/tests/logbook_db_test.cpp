// Satellite logbook: schema, QSO identities, insertion without duplicates (also concurrent),
// storage by column affinity, rollback, history import and locked databases.
#include <gtest/gtest.h>

#include "test_support/console_recording.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <mutex>
#include <thread>

#include "logbook/adif.h"
#include "logbook/logbook.h"
#include "logbook/logbook_db.h"
#include "logbook/logbook_paths.h"
#include "platform/platform.h"
#include "sqlite/database.h"
#include "test_support/environment.h"
#include "test_support/scratch_dir.h"

namespace kavrel::logbook {
namespace {

using test_support::ScratchDir;
using test_support::write_bytes;

QsoRecord record(std::initializer_list<std::pair<const char*, const char*>> fields) {
  QsoRecord r;
  for (const auto& [name, value] : fields) r.set(name, std::string(value));
  return r;
}

QsoRecord qso(const char* call, const char* time_on = "093015", const char* mode = "FM",
              const char* band = "2m", const char* date = "20240501") {
  return parse_adi_entry_no_lookup(std::string("<CALL:") + std::to_string(std::strlen(call)) + ">" + call +
                                   " <QSO_DATE:" + std::to_string(std::strlen(date)) + ">" + date +
                                   " <TIME_ON:" + std::to_string(std::strlen(time_on)) + ">" + time_on +
                                   " <MODE:" + std::to_string(std::strlen(mode)) + ">" + mode +
                                   " <BAND:" + std::to_string(std::strlen(band)) + ">" + band +
                                   " <FREQ:7>145.800 <SAT_NAME:5>SO-50");
}

std::int64_t row_count(const std::filesystem::path& db_path) {
  sqlite::Database db(db_path);
  sqlite::Statement s(db, "SELECT count(*) FROM qso_log");
  s.step();
  return s.column_int64(0);
}

// Runs f with standard output captured and returns what it printed.
template <typename F>
std::string printed(F&& f) {
  test_support::start_console_recording();
  try {
    f();
  } catch (...) {
    test_support::stop_console_recording();
    throw;
  }
  return test_support::stop_console_recording();
}

class LogbookDb : public testing::Test {
 protected:
  void SetUp() override {
    // A small DXCC file in the log directory: Q1 and Q2 belong to one entity.
    dxcc_ = dir_.path() / "dxcc_list.db";
    {
      sqlite::Database dxcc(dxcc_);
      dxcc.exec("CREATE TABLE dxcc (Prefix TEXT, Entity TEXT, Continent TEXT, ITU INTEGER, "
                "CQZONE INTEGER, DXCCCode INTEGER);"
                "INSERT INTO dxcc VALUES ('Q1, Q2', 'Testland', 'AS', 45, 25, 339)");
    }
    db_ = dir_.path() / "Sat_logbook.db";
    printed([&] { init_logbook_db(db_); });
  }
  int insert(const std::vector<QsoRecord>& entries) {
    int n = 0;
    printed([&] { n = insert_to_db(entries, db_); });
    return n;
  }
  ScratchDir dir_;
  std::filesystem::path db_, dxcc_;
};

TEST_F(LogbookDb, SchemaColumnsTypesAndComments) {
  sqlite::Database db(db_);
  sqlite::Statement info(db, "PRAGMA table_info(qso_log)");
  std::vector<std::pair<std::string, std::string>> columns;
  while (info.step()) columns.emplace_back(info.column_text(1), info.column_text(2));
  ASSERT_EQ(columns.size(), 32u);
  for (std::size_t i = 0; i < 28; ++i) EXPECT_EQ(columns[i].first, QSO_LOG_COLUMNS[i]);
  for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(columns[28 + i].first, OWN_STATION_COLUMNS[i]);
  for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(columns[30 + i].first, PAPER_QSL_COLUMNS[i]);
  const std::map<std::string, std::string> types = {{"id", "INTEGER"}, {"freq", "REAL"}, {"freq_rx", "REAL"},
                                                    {"itu", "INTEGER"}, {"cqz", "INTEGER"}, {"dxcc", "INTEGER"}};
  for (const auto& [name, type] : columns) {
    EXPECT_EQ(type, types.contains(name) ? types.at(name) : "TEXT") << name;
  }

  sqlite::Statement schema(db, "SELECT sql FROM sqlite_master WHERE name = 'qso_log'");
  ASSERT_TRUE(schema.step());
  const std::string sql(schema.column_text(0));
  EXPECT_NE(sql.find("id INTEGER PRIMARY KEY AUTOINCREMENT"), std::string::npos);
  for (const char* column : {"freq_rx REAL,", "prop_mode TEXT,", "sat_name TEXT,"}) {
    const std::size_t at = sql.find(column);
    ASSERT_NE(at, std::string::npos) << column;
    const std::string line = sql.substr(at, sql.find('\n', at) - at);
    EXPECT_TRUE(line.ends_with("-- ★ SAT追加")) << line;
  }
  EXPECT_EQ(std::count(sql.begin(), sql.end(), '\xE2'), 3);  // the star appears on three lines only
}

// A logbook of before the own station's (and the paper QSL's) columns gains them at the end; its
// rows stay as stored, and a QSO from a grid line is stored with them.
TEST_F(LogbookDb, InitAddsTheOwnStationColumnsToAStoredLogbook) {
  {
    sqlite::Database db(db_);
    db.exec("ALTER TABLE qso_log DROP COLUMN qslrdate");
    db.exec("ALTER TABLE qso_log DROP COLUMN qsl_rcvd");
    db.exec("ALTER TABLE qso_log DROP COLUMN my_state");
    db.exec("ALTER TABLE qso_log DROP COLUMN my_vucc_grids");
  }
  insert({qso("Q1AB")});
  printed([&] { init_logbook_db(db_); });
  printed([&] { init_logbook_db(db_); });  // nothing to add the second time
  QsoRecord rover = qso("Q1CD");
  rover.set("my_gridsquare", std::string("FN42"));
  rover.set("my_vucc_grids", std::string("FN42,FN43"));
  rover.set("my_state", std::string("CT"));
  EXPECT_EQ(insert({rover}), 1);
  sqlite::Database db(db_);
  sqlite::Statement rows(db, "SELECT call, my_vucc_grids, my_state, qsl_rcvd, qslrdate FROM qso_log ORDER BY id");
  ASSERT_TRUE(rows.step());
  EXPECT_EQ(rows.column_text(0), "Q1AB");
  EXPECT_TRUE(std::holds_alternative<std::monostate>(rows.column_value(1)));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(rows.column_value(3)));
  ASSERT_TRUE(rows.step());
  EXPECT_EQ(rows.column_text(1), "FN42,FN43");
  EXPECT_EQ(rows.column_text(2), "CT");
}

TEST_F(LogbookDb, InitPrintsAndKeepsRows) {
  insert({qso("Q1AB")});
  EXPECT_EQ(printed([&] { init_logbook_db(db_); }), "[DB] " + platform::path_text(db_) + " initialized\n");
  EXPECT_EQ(row_count(db_), 1);
  EXPECT_THROW(init_logbook_db(dir_.path() / "missing" / "x.db"), std::exception);
}

TEST(QsoIdentity, Normalisation) {
  struct Case {
    QsoRecord in;
    QsoIdentity expected;
  };
  const std::vector<Case> cases = {
      {record({{"call", " q1ab "}, {"qso_date", " 20240501 "}, {"time_on", "093045"}, {"band", " 2M "},
               {"mode", " fm "}}),
       {"Q1AB", "20240501", "0930", "2m", "FM"}},
      // The ADIF mode: a submode counts as its mode, so USB and SSB + USB are one contact.
      {record({{"mode", " usb "}, {"submode", "USB"}}), {"", "", "0000", "", "SSB"}},
      {record({{"mode", "FT4"}}), {"", "", "0000", "", "MFSK"}},
      {record({{"mode", "MFSK"}, {"submode", "FT4"}}), {"", "", "0000", "", "MFSK"}},
      {record({{"mode", "data"}}), {"", "", "0000", "", "DATA"}},
      {record({{"time_on", "7"}}), {"", "", "0007", "", ""}},
      {record({{"time_on", " 930 "}}), {"", "", "0930", "", ""}},
      {record({{"time_on", ""}}), {"", "", "0000", "", ""}},
      {record({}), {"", "", "0000", "", ""}},
      {record({{"qso_date", "2024-05-01"}, {"time_on", "0930"}}), {"", "2024-05-01", "0930", "", ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(get_qso_identity(c.in), c.expected);
}

TEST_F(LogbookDb, DuplicatesAreSkipped) {
  EXPECT_EQ(insert({}), 0);
  EXPECT_EQ(insert({qso("Q1AB", "0930"), qso("Q1AB", "093059")}), 1);
  // Same contact: seconds, case, blanks, band case.
  EXPECT_EQ(insert({qso("Q1AB", "093045"), qso(" q1ab ", "0930"), qso("Q1AB", "0930", "fm", "2M")}), 0);
  // Different: minute, date written otherwise, band, mode.
  EXPECT_EQ(insert({qso("Q1AB", "0931"), qso("Q1AB", "0930", "FM", "2m", "2024-05-01"),
                    qso("Q1AB", "0930", "FM", "70cm"), qso("Q1AB", "0930", "SSB")}),
            4);
  EXPECT_EQ(row_count(db_), 5);
  EXPECT_EQ(get_existing_qso_keys(db_).size(), 5u);
  std::string out = printed([&] { insert_to_db({qso("Q9ZZ")}, db_); });
  EXPECT_EQ(out, "1 件のQSOが新規挿入されました。\n");
}

// Rows stored when MODE was the controller's name (USB, FT4) stay as they are and are the same
// contacts as the records now written with the ADIF mode and its submode.
TEST_F(LogbookDb, ASubmodeIsTheContactStoredUnderItsOldModeName) {
  EXPECT_EQ(insert({qso("Q1AB", "093015", "USB"), qso("Q2CD", "100000", "FT4")}), 2);
  const std::string head = " <QSO_DATE:8>20240501 <BAND:2>2m <SAT_NAME:5>SO-50 ";
  EXPECT_EQ(insert({parse_adi_entry_no_lookup("<CALL:4>Q1AB <TIME_ON:6>093040 <MODE:3>SSB <SUBMODE:3>USB" + head),
                    parse_adi_entry_no_lookup("<CALL:4>Q2CD <TIME_ON:6>100010 <MODE:4>MFSK <SUBMODE:3>FT4" + head),
                    parse_adi_entry_no_lookup("<CALL:4>Q2CD <TIME_ON:6>100010 <MODE:4>MFSK <SUBMODE:3>JS8" + head)}),
            0);
  LogbookWriter writer(db_);
  EXPECT_TRUE(writer.holds({"Q1AB", "20240501", "0930", "2m", "SSB"}));
  LogbookWriter::InsertResult result;
  printed([&] {
    result = writer.insert(parse_adi_entry_no_lookup("<CALL:4>Q1AB <TIME_ON:6>093050 <MODE:3>SSB <SUBMODE:3>USB" + head));
  });
  EXPECT_FALSE(result.stored);
  // A new contact is stored with its submode; the old rows keep their text.
  EXPECT_EQ(insert({parse_adi_entry_no_lookup("<CALL:4>Q3EF <TIME_ON:6>110000 <MODE:4>MFSK <SUBMODE:3>Q65" + head)}), 1);
  sqlite::Database d(db_);
  sqlite::Statement rows(d, "SELECT call, mode, coalesce(submode, '-') FROM qso_log ORDER BY id");
  std::vector<std::string> got;
  while (rows.step()) {
    got.push_back(std::string(rows.column_text(0)) + " " + std::string(rows.column_text(1)) + " " +
                  std::string(rows.column_text(2)));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"Q1AB USB -", "Q2CD FT4 -", "Q3EF MFSK Q65"}));
}

// The history import reads SUBMODE, and a monthly log's new record of an old one is skipped.
TEST_F(LogbookDb, HistoryImportReadsSubmodesAndComparesTheAdifMode) {
  const auto logs = dir_.path() / "ModeLogs";
  std::filesystem::create_directories(logs);
  write_bytes(logs / "SAT_real_time_log_2024_05.adi",
              "<CALL:4>Q1AB <QSO_DATE:8>20240501 <TIME_ON:6>093015 <MODE:3>USB <BAND:2>2m <EOR>\n"
              "<CALL:4>Q1AB <QSO_DATE:8>20240501 <TIME_ON:6>093015 <MODE:3>SSB <SUBMODE:3>USB <BAND:2>2m <EOR>\n"
              "<CALL:4>Q2CD <QSO_DATE:8>20240501 <TIME_ON:6>100000 <MODE:4>MFSK <SUBMODE:3>FT4 <BAND:2>2m <EOR>\n");
  int total = 0;
  printed([&] { total = sync_satellite_adi_history(Logbook({logs, db_, dxcc_})); });
  EXPECT_EQ(total, 2);
  sqlite::Database d(db_);
  sqlite::Statement rows(d, "SELECT call, mode, coalesce(submode, '-') FROM qso_log ORDER BY id");
  std::vector<std::string> got;
  while (rows.step()) {
    got.push_back(std::string(rows.column_text(0)) + " " + std::string(rows.column_text(1)) + " " +
                  std::string(rows.column_text(2)));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"Q1AB USB -", "Q2CD MFSK FT4"}));
}

// Between two insertions of this process another program changes the logbook: the duplicate
// test must see its rows, whether it added one or rewrote one in place.
TEST_F(LogbookDb, ChangesByOtherProgramsAreSeenBetweenInsertions) {
  EXPECT_EQ(insert({qso("Q1AB")}), 1);
  {
    sqlite::Database other(db_);
    other.exec("INSERT INTO qso_log (call, qso_date, time_on, band, mode) "
               "VALUES ('Q2CD', '20240501', '1000', '2m', 'FM')");
  }
  EXPECT_EQ(insert({qso("Q2CD", "100030")}), 0);
  {
    sqlite::Database other(db_);
    other.exec("UPDATE qso_log SET call = 'Q3EF' WHERE call = 'Q1AB'");
  }
  EXPECT_EQ(insert({qso("Q3EF")}), 0);  // the rewritten row now holds this contact
  EXPECT_EQ(insert({qso("Q1AB")}), 1);  // and no longer that one
  {
    sqlite::Database other(db_);
    other.exec("DELETE FROM qso_log; ");
  }
  EXPECT_EQ(insert({qso("Q1AB"), qso("Q2CD", "1000")}), 2);
  EXPECT_EQ(row_count(db_), 2);
}

TEST_F(LogbookDb, ValuesStoredByColumnAffinity) {
  QsoRecord r = qso("Q1AB", "093015");
  r.set("freq", std::string("145.800"));
  r.set("freq_rx", std::string(""));
  r.set("itu", std::int64_t{45});
  r.set("cqz", std::string("25"));
  r.set("dxcc", std::monostate{});
  r.set("country", std::string("日本"));
  insert({r});
  sqlite::Database db(db_);
  sqlite::Statement s(db,
                      "SELECT typeof(freq), freq, typeof(freq_rx), freq_rx, typeof(time_on), time_on, "
                      "typeof(itu), typeof(cqz), cqz, typeof(dxcc), country, typeof(submode), typeof(qth) "
                      "FROM qso_log");
  ASSERT_TRUE(s.step());
  EXPECT_EQ(s.column_text(0), "real");
  EXPECT_EQ(s.column_double(1), 145.8);
  EXPECT_EQ(s.column_text(2), "text");
  EXPECT_EQ(s.column_text(3), "");
  EXPECT_EQ(s.column_text(4), "text");
  EXPECT_EQ(s.column_text(5), "093015");
  EXPECT_EQ(s.column_text(6), "integer");
  EXPECT_EQ(s.column_text(7), "integer");
  EXPECT_EQ(s.column_int64(8), 25);
  EXPECT_EQ(s.column_text(9), "null");
  EXPECT_EQ(s.column_text(10), "日本");
  EXPECT_EQ(s.column_text(11), "null");  // not named by the record
  EXPECT_EQ(s.column_text(12), "text");  // named, empty
}

TEST_F(LogbookDb, FailureRollsBackTheWholeCall) {
  insert({qso("Q0OLD")});
  QsoRecord bad = qso("Q2BAD");
  bad.set("foo", std::string("x"));
  std::string out;
  try {
    out = printed([&] { insert_to_db({qso("Q1NEW"), bad}, db_); });
    ADD_FAILURE() << "no error";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), "table qso_log has no column named foo");
  }
  EXPECT_EQ(out, "");
  EXPECT_EQ(row_count(db_), 1);

  // A record with an unknown field whose identity is stored is skipped without looking at it.
  QsoRecord stored_bad = qso("Q0OLD");
  stored_bad.set("foo", std::string("x"));
  EXPECT_EQ(insert({stored_bad}), 0);

  // A constraint failure in the middle rolls back the rows before it.
  QsoRecord dup_id = qso("Q3DUP");
  dup_id.set("id", std::int64_t{1});
  EXPECT_THROW(insert({qso("Q4NEW"), dup_id}), std::exception);
  EXPECT_EQ(row_count(db_), 1);
}

TEST_F(LogbookDb, IdentityReadingErrors) {
  // No table: empty set, and insertion fails.
  const auto fresh = dir_.path() / "fresh.db";
  EXPECT_TRUE(get_existing_qso_keys(fresh).empty());
  EXPECT_THROW(insert_to_db({qso("Q1AB")}, fresh), std::exception);
  // Not a database, or a directory that does not exist: errors.
  write_bytes(dir_.path() / "text.db", std::string(4096, 'x'));
  EXPECT_THROW(get_existing_qso_keys(dir_.path() / "text.db"), sqlite::Error);
  EXPECT_THROW(get_existing_qso_keys(dir_.path() / "missing" / "x.db"), sqlite::Error);
  EXPECT_THROW(insert_to_db({qso("Q1AB")}, dir_.path() / "text.db"), sqlite::Error);
  // NULL identity columns count as empty text.
  {
    sqlite::Database db(db_);
    db.exec("INSERT INTO qso_log (call) VALUES (NULL)");
  }
  EXPECT_EQ(get_existing_qso_keys(db_), (std::set<QsoIdentity>{{"", "", "0000", "", ""}}));
}

TEST_F(LogbookDb, ConcurrentInsertionsOfOneContactStoreOneRow) {
  constexpr int kThreads = 8;
  std::atomic<int> inserted{0};
  test_support::start_console_recording();
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        // Same identity, different seconds and satellite.
        QsoRecord r = qso("Q1AB", ("09300" + std::to_string(t)).c_str());
        inserted += insert_to_db({r}, db_);
      });
    }
  }
  test_support::stop_console_recording();
  EXPECT_EQ(inserted.load(), 1);
  EXPECT_EQ(row_count(db_), 1);
}

TEST_F(LogbookDb, LockHeldLongerThanTheBusyWait) {
  insert({qso("Q0OLD")});
  sqlite::Database holder(db_);
  holder.exec("BEGIN EXCLUSIVE");
  // Both wait the busy time at once: the insertion fails, the identity read gives nothing.
  std::set<QsoIdentity> keys = {{"x", "", "", "", ""}};
  std::jthread reader([&] { keys = get_existing_qso_keys(db_); });
  try {
    insert_to_db({qso("Q1AB")}, db_);
    ADD_FAILURE() << "no error";
  } catch (const sqlite::Error& e) {
    EXPECT_EQ(e.code(), sqlite::kBusy) << e.what();
  }
  reader.join();
  EXPECT_TRUE(keys.empty());
  holder.exec("ROLLBACK");
  EXPECT_EQ(row_count(db_), 1);
}

// --- history import ---------------------------------------------------------------------

std::string adi(const char* call, const char* time_on) {
  return std::string("<CALL:") + std::to_string(std::strlen(call)) + ">" + call +
         " <QSO_DATE:8>20240501 <TIME_ON:6>" + time_on +
         " <MODE:2>FM <BAND:2>2m <FREQ:7>145.800 <PROP_MODE:3>SAT <SAT_NAME:5>SO-50 <EOR>\n";
}

TEST_F(LogbookDb, HistoryImportOnceInPathOrder) {
  const auto logs = dir_.path() / "Logs";
  std::filesystem::create_directories(logs / "sub");
  write_bytes(logs / "SAT_real_time_log_2024_05.adi", adi("Q1AB", "093000") + adi("Q2CD", "100000"));
  write_bytes(logs / "SAT_real_time_log_2024_04.adi", adi("Q3EF", "120000") + adi("Q1AB", "093059"));
  write_bytes(logs / "SAT_real_time_log_2024_05_copy.adi", adi("Q2CD", "100000"));
  write_bytes(logs / "sub" / "SAT_real_time_log_2024_06.adi", adi("Q9SUB", "100000"));
  write_bytes(logs / "other_2024_06.adi", adi("Q9OTH", "100000"));

  int total = 0;
  std::string out = printed([&] { total = sync_satellite_adi_history(Logbook({logs, db_, dxcc_})); });
  EXPECT_EQ(total, 3);
  EXPECT_EQ(out,
            "2 件のQSOが新規挿入されました。\n"   // 2024_04
            "1 件のQSOが新規挿入されました。\n"   // 2024_05: Q1AB already stored
            "0 件のQSOが新規挿入されました。\n"   // the copy
            "[KAVREL LOG] ADI history synchronized: 3 file(s), 3 new QSO(s)\n");
  {
    sqlite::Database db(db_);
    sqlite::Statement s(db, "SELECT call, time_on, first_letter FROM qso_log ORDER BY id");
    std::vector<std::string> rows;
    while (s.step()) rows.push_back(std::string(s.column_text(0)) + " " + std::string(s.column_text(1)));
    EXPECT_EQ(rows, (std::vector<std::string>{"Q3EF 120000", "Q1AB 093059", "Q2CD 100000"}));
    // Imported records are enriched by the DXCC lookup.
    sqlite::Statement e(db, "SELECT country, typeof(itu), itu, cqz, dxcc FROM qso_log WHERE call = 'Q2CD'");
    ASSERT_TRUE(e.step());
    EXPECT_EQ(e.column_text(0), "Testland");
    EXPECT_EQ(e.column_text(1), "integer");
    EXPECT_EQ(e.column_int64(2), 45);
    EXPECT_EQ(e.column_int64(3), 25);
    EXPECT_EQ(e.column_int64(4), 339);
  }
  out = printed([&] { total = sync_satellite_adi_history(Logbook({logs, db_, dxcc_})); });
  EXPECT_EQ(total, 0);
  EXPECT_TRUE(out.ends_with("[KAVREL LOG] ADI history synchronized: 3 file(s), 0 new QSO(s)\n"));

  out = printed([&] { total = sync_satellite_adi_history(Logbook({dir_.path() / "none", db_, dxcc_})); });
  EXPECT_EQ(out, "[KAVREL LOG] ADI history synchronized: 0 file(s), 0 new QSO(s)\n");
}

// A start reads only what changed since the last: an unchanged monthly log is not read again
// (a change that keeps its size, time of change and last bytes goes unseen), records another
// program appended are read from where the import stopped, numbered on from the file's start,
// and a log rewritten (same size or shorter) or replaced is read whole. The identities the
// import read stay with the writer: the server's first QSO reads none again.
TEST_F(LogbookDb, HistoryImportReadsOnlyWhatChanged) {
  namespace fs = std::filesystem;
  const auto logs = dir_.path() / "Logs";
  fs::create_directories(logs);
  const fs::path april = logs / "SAT_real_time_log_2024_04.adi";  // longer than the checked tail
  const fs::path may = logs / "SAT_real_time_log_2024_05.adi";
  auto month = [](const char* prefix, int n) {
    std::string text;
    for (int i = 0; i < n; ++i) {
      char call[16], time[16];
      std::snprintf(call, sizeof call, "%s%02d", prefix, i);
      std::snprintf(time, sizeof time, "%02d%02d00", i / 60, i % 60);
      text += adi(call, time);
    }
    return text;
  };
  const std::string april_text = month("Q1AA", 60);
  ASSERT_GT(april_text.size(), 4096u + 200u);
  write_bytes(april, april_text);
  // A whole second, so that putting the time back below is exact also where setting a file's
  // time keeps only seconds (MinGW's library).
  fs::last_write_time(april, std::chrono::floor<std::chrono::seconds>(fs::last_write_time(april)));
  write_bytes(may, month("Q2BB", 3));
  auto import = [&](std::vector<std::string>* inserted = nullptr) {
    int total = 0;
    const std::string out = printed([&] {
      total = sync_satellite_adi_history(Logbook({logs, db_, dxcc_}), [&](const QsoRecord& r) {
        if (inserted) inserted->push_back(r.text("call"));
      });
    });
    return std::pair(total, out);
  };
  EXPECT_EQ(import().first, 63);

  // The first record changed in place, size and time of change kept: the file is not read.
  const auto april_time = fs::last_write_time(april);
  std::string changed = april_text;
  changed.replace(changed.find("Q1AA00"), 6, "Q1ZZ00");
  write_bytes(april, changed);
  fs::last_write_time(april, april_time);
  EXPECT_EQ(import(), std::pair(0, std::string("0 件のQSOが新規挿入されました。\n"
                                               "0 件のQSOが新規挿入されました。\n"
                                               "[KAVREL LOG] ADI history synchronized: 2 file(s), 0 new QSO(s)\n")));

  // Another program appends (CR LF, lower-case <eor>, a torn record among them): only that part
  // is read, and its records carry their numbers and lines in the whole file.
  {
    std::ofstream out(may, std::ios::binary | std::ios::app);
    out << "<call:4>Q3CC <qso_date:8>20240502 <time_on:4>0100 <mode:2>FM <band:2>2m <eor>\r\n"
        << "<CALL:4>Q3DD <QSO_DATE:8>20240502 <TIME_ON:4>01\r\n"
        << "<call:4>Q3EE <qso_date:8>20240502 <time_on:4>0200 <mode:2>FM <band:2>2m <eor>\r\n";
  }
  std::vector<std::string> inserted;
  auto [total, out] = import(&inserted);
  EXPECT_EQ(total, 1);
  EXPECT_EQ(inserted, std::vector<std::string>{"Q3CC"});
  EXPECT_EQ(out, "0 件のQSOが新規挿入されました。\n"
                 "[KAVREL LOG ERROR] Skipped record 5 (line 5) of " + platform::path_text(may) +
                     ": torn record: the value of field time_on holds \"<\"\n"
                 "1 件のQSOが新規挿入されました。\n"
                 "[KAVREL LOG] ADI history synchronized: 2 file(s), 1 new QSO(s), 1 record(s) skipped\n");
  // A file with a skipped record is read whole at the next start and names it again, as before.
  std::tie(total, out) = import();
  EXPECT_EQ(total, 0);
  EXPECT_NE(out.find("Skipped record 5 (line 5) of " + platform::path_text(may)), std::string::npos) << out;

  // The same size, rewritten: read whole, so the changed first record is stored now.
  write_bytes(april, changed);
  fs::last_write_time(april, april_time + std::chrono::seconds(5));
  inserted.clear();
  EXPECT_EQ(import(&inserted).first, 1);
  EXPECT_EQ(inserted, std::vector<std::string>{"Q1ZZ00"});
  // The same size and time of change, the last record rewritten: its check tells.
  std::string last_changed = changed;
  last_changed.replace(last_changed.rfind("Q1AA59"), 6, "Q1YY59");
  const auto rewritten_time = fs::last_write_time(april);
  write_bytes(april, last_changed);
  fs::last_write_time(april, rewritten_time);
  inserted.clear();
  EXPECT_EQ(import(&inserted).first, 1);
  EXPECT_EQ(inserted, std::vector<std::string>{"Q1YY59"});
  // Shorter, with a record not stored yet: read whole.
  write_bytes(april, month("Q1AA", 1) + adi("Q7JJ", "220000"));
  inserted.clear();
  EXPECT_EQ(import(&inserted).first, 1);
  EXPECT_EQ(inserted, std::vector<std::string>{"Q7JJ"});
  // Replaced by another file (its first record changed, one appended): read whole, not as an append.
  std::string replacement = month("Q1AA", 1) + adi("Q7JJ", "220000");
  replacement.replace(replacement.find("Q1AA00"), 6, "Q1XX00");
  write_bytes(logs / "replacement", replacement + adi("Q5GG", "230000"));
  fs::rename(logs / "replacement", april);
  inserted.clear();
  EXPECT_EQ(import(&inserted).first, 2);
  EXPECT_EQ(inserted, (std::vector<std::string>{"Q1XX00", "Q5GG"}));

  // A logbook whose rows are gone (the table dropped and made again) gets every log read whole.
  {
    sqlite::Database d(db_);
    d.exec("DROP TABLE qso_log");
  }
  printed([&] { init_logbook_db(db_); });
  EXPECT_EQ(import().first, 3 + 4);  // April's three, May's three and Q3CC

  // The server's writer starts with the identities the import read.
  const Logbook logbook({logs, db_, dxcc_});
  printed([&] { sync_satellite_adi_history(logbook); });
  const std::uint64_t reads = logbook.writer()->identity_reads();
  EXPECT_EQ(reads, 1u);
  printed([&] { EXPECT_TRUE(logbook.writer()->insert(qso("Q6HH")).stored); });
  EXPECT_FALSE(logbook.writer()->holds(get_qso_identity(qso("Q6HI"))));
  EXPECT_EQ(logbook.writer()->identity_reads(), reads);
}

// Records that cannot be stored are skipped one by one with their place and reason; the import
// goes on, and records already stored are passed over without a word, as before.
TEST_F(LogbookDb, HistoryImportSkipsRecordsThatCannotBeStored) {
  const auto logs = dir_.path() / "Logs";
  std::filesystem::create_directories(logs);
  write_bytes(logs / "SAT_real_time_log_2024_04.adi", adi("Q1AB", "093000"));
  const std::string may = platform::path_text(logs / "SAT_real_time_log_2024_05.adi");
  const std::string junk_call = "<CALL:5><EOR> <QSO_DATE:8>20240501 <TIME_ON:6>120000 <MODE:2>FM <BAND:2>2m <EOR>\n";
  write_bytes(logs / "SAT_real_time_log_2024_05.adi",
              "Exported by OtherLog <PROGRAMID:8>OtherLog <EOH>\n" + adi("Q2CD", "100000") +  // 1
                  adi("Q3EF", "110000") +                                                       // 2
                  "<CALL:4>Q4GH <QSO_DATE:8>20240501 <TIME_ON:6>0930" + adi("Q5IJ", "110000") +  // 3
                  junk_call +                                                                     // 4, 5
                  "<ID:1>1 " + adi("Q6KL", "130000") +                                            // 6
                  "<FOO:1>x " + adi("Q1AB", "093000") +                                           // 7: stored
                  "<BAD\x1bNAME:1>x " + adi("Q7MN", "140000") +                                   // 8
                  adi("Q8OP", "150000"));                                                        // 9
  write_bytes(logs / "SAT_real_time_log_2024_06.adi", adi("Q9QR", "093000"));
  // The exported header is passed over: the first QSO after it is stored.
  const std::string skipped_lines =
      "[KAVREL LOG ERROR] Skipped record 3 (line 4) of " + may +
      ": torn record: the value of field time_on holds \"<\"\n"
      "[KAVREL LOG ERROR] Skipped record 4 (line 5) of " + may +
      ": torn record: the value of field call runs past the end of the record\n"
      "[KAVREL LOG ERROR] Skipped record 5 (line 5) of " + may + ": no CALL value\n"
      "[KAVREL LOG ERROR] Skipped record 6 (line 6) of " + may + ": UNIQUE constraint failed: qso_log.id\n";
  int total = 0;
  std::string out = printed([&] { total = sync_satellite_adi_history(Logbook({logs, db_, dxcc_})); });
  EXPECT_EQ(total, 6);
  // A field that is no column is left out (named with its control character escaped).
  EXPECT_EQ(out, "1 件のQSOが新規挿入されました。\n" + skipped_lines +
                     "[DB] " + may + ": fields not kept: BAD\\x1bNAME\n"
                     "4 件のQSOが新規挿入されました。\n"
                     "1 件のQSOが新規挿入されました。\n"
                     "[KAVREL LOG] ADI history synchronized: 3 file(s), 6 new QSO(s), 4 record(s) skipped\n");
  EXPECT_EQ(get_existing_qso_keys(db_), (std::set<QsoIdentity>{{"Q1AB", "20240501", "0930", "2m", "FM"},
                                                               {"Q2CD", "20240501", "1000", "2m", "FM"},
                                                               {"Q3EF", "20240501", "1100", "2m", "FM"},
                                                               {"Q7MN", "20240501", "1400", "2m", "FM"},
                                                               {"Q8OP", "20240501", "1500", "2m", "FM"},
                                                               {"Q9QR", "20240501", "0930", "2m", "FM"}}));
  // The next start skips the same records again and adds nothing.
  out = printed([&] { total = sync_satellite_adi_history(Logbook({logs, db_, dxcc_})); });
  EXPECT_EQ(total, 0);
  EXPECT_EQ(out, "0 件のQSOが新規挿入されました。\n" + skipped_lines +
                     "0 件のQSOが新規挿入されました。\n"
                     "0 件のQSOが新規挿入されました。\n"
                     "[KAVREL LOG] ADI history synchronized: 3 file(s), 0 new QSO(s), 4 record(s) skipped\n");
}

// A record the logbook refuses (an ID that is taken) leaves the next record of the same fields,
// which reuses its prepared INSERT, to be stored.
TEST_F(LogbookDb, HistoryImportStoresTheRecordAfterARefusedOneOfTheSameFields) {
  const auto logs = dir_.path() / "Logs";
  std::filesystem::create_directories(logs);
  write_bytes(logs / "SAT_real_time_log_2024_05.adi",
              adi("Q1AB", "093000") + "<ID:1>1 " + adi("Q3CD", "100000") + "<ID:2>50 " + adi("Q3EF", "110000"));
  int total = 0;
  const std::string out = printed([&] { total = sync_satellite_adi_history(Logbook({logs, db_, dxcc_})); });
  EXPECT_EQ(total, 2) << out;
  EXPECT_NE(out.find("Skipped record 2 (line 2) of"), std::string::npos) << out;
  EXPECT_EQ(get_existing_qso_keys(db_), (std::set<QsoIdentity>{{"Q1AB", "20240501", "0930", "2m", "FM"},
                                                               {"Q3EF", "20240501", "1100", "2m", "FM"}}));
}

// Monthly logs in the shapes other programs export: every QSO is stored. Fields that are no
// column are left out and named once per file; a length that counts UTF-8 bytes (no blank
// after the value) is read as bytes; <eor> in lower case ends a record. Each file also carries
// shapes the reader always took: a
// header with free text, lower-case tags, type indicators, CR LF, a record across lines.
TEST_F(LogbookDb, HistoryImportTakesOtherProgramsExports) {
  struct Case {
    const char* label;
    std::string file;
    std::vector<std::string> rows;  // call time_on band mode name qth, by id
    std::string not_kept;           // the fields line's names; empty: no such line
  };
  const std::vector<Case> cases = {
      {"fields that are no column",
       "Exported by a logger\r\n<adif_ver:5>3.1.4 <programid:7>Another\r\n<EOH>\r\n"
       "<call:4:S>Q1AB <qso_date:8:D>20240501 <time_on:4:T>0930 <band:2>2m <band_rx:4>70cm\r\n"
       "<mode:2>FM <freq:7:N>145.900 <freq_rx:7>435.300 <tx_pwr:2>50 <app_x_id:3>123 <EOR>\r\n"
       "<CALL:4>Q2CD <QSO_DATE:8>20240501 <TIME_ON:6>101500 <QSO_DATE_OFF:8>20240501 "
       "<TIME_OFF:6>101700 <MODE:3>SSB <BAND:4>70cm <VUCC_GRIDS:9>PM95,PM96 <TX_PWR:2>10 "
       "<APP_LoTW_QSL_RCVD:1>N <EOR>\r\n",
       {"Q1AB 0930 2m FM  ", "Q2CD 101500 70cm SSB  "},
       "APP_LOTW_QSL_RCVD, APP_X_ID, BAND_RX, TX_PWR, VUCC_GRIDS"},
      {"lengths in UTF-8 bytes, a tag right after the value",
       "<CALL:4>Q3EF <QSO_DATE:8>20240502 <TIME_ON:6>120000 <MODE:3>SSB <BAND:3>20m "
       "<NAME:5>J\u00fcrg<QTH:7>Z\u00fcrich<EOR>\n",
       {"Q3EF 120000 20m SSB J\u00fcrg Z\u00fcrich"}, ""},
      {"a length in UTF-8 bytes as the record's last field",
       "<CALL:4>Q4GH <QSO_DATE:8>20240502 <TIME_ON:6>130000 <MODE:2>CW <BAND:3>40m <NAME:6>Ren\u00e9e<EOR>\n"
       "<CALL:4>Q5IJ <QSO_DATE:8>20240502 <TIME_ON:6>130500 <MODE:2>CW <BAND:3>40m <NAME:6>Ren\u00e9e <EOR>\n",
       {"Q4GH 130000 40m CW Ren\u00e9e ", "Q5IJ 130500 40m CW Ren\u00e9e "}, ""},
      {"records ended by a lower-case marker",
       "<call:4>Q7MN <qso_date:8>20240504 <time_on:4>0800 <mode:2>FM <band:2>2m <eor>\n"
       "<call:4>Q8OP <qso_date:8>20240504 <time_on:4>0810 <mode:2>FM <band:2>2m <eor>\n",
       {"Q7MN 0800 2m FM  ", "Q8OP 0810 2m FM  "}, ""},
      {"many fields that are no column", [] {
         std::string r = "<CALL:4>Q9QR <QSO_DATE:8>20240505 <TIME_ON:4>0900 <MODE:2>FM <BAND:2>2m";
         for (int i = 1; i <= 22; ++i) r += " <APP_X_" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ":1>y";
         return r + " <EOR>\n";
       }(),
       {"Q9QR 0900 2m FM  "},
       "APP_X_01, APP_X_02, APP_X_03, APP_X_04, APP_X_05, APP_X_06, APP_X_07, APP_X_08, APP_X_09, "
       "APP_X_10, APP_X_11, APP_X_12, APP_X_13, APP_X_14, APP_X_15, APP_X_16, APP_X_17, APP_X_18, "
       "APP_X_19, APP_X_20 and 2 more"},
      {"a length in UTF-8 bytes of a value of several characters, a blank after it",
       "<QTH:9>\u6771\u4eac\u90fd <CALL:4>Q6KL <QSO_DATE:8>20240503 <TIME_ON:6>140000 <MODE:2>FM "
       "<BAND:2>2m <EOR>\n",
       {"Q6KL 140000 2m FM  \u6771\u4eac\u90fd"}, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto logs = dir_.path() / ("Exports" + std::to_string(n));
    const auto db = dir_.path() / ("exports" + std::to_string(n++) + ".db");
    std::filesystem::create_directories(logs);
    const auto file = logs / "SAT_real_time_log_2024_05.adi";
    write_bytes(file, c.file);
    printed([&] { init_logbook_db(db); });
    int total = 0;
    const std::string out = printed([&] { total = sync_satellite_adi_history(Logbook({logs, db, dxcc_})); });
    const std::string count = std::to_string(c.rows.size());
    EXPECT_EQ(out, (c.not_kept.empty() ? "" : "[DB] " + platform::path_text(file) + ": fields not kept: " +
                                                  c.not_kept + "\n") +
                       count + " 件のQSOが新規挿入されました。\n"
                       "[KAVREL LOG] ADI history synchronized: 1 file(s), " + count + " new QSO(s)\n");
    EXPECT_EQ(total, static_cast<int>(c.rows.size()));
    sqlite::Database d(db);
    sqlite::Statement s(d, "SELECT call, time_on, band, mode, coalesce(name, ''), coalesce(qth, '') "
                           "FROM qso_log ORDER BY id");
    std::vector<std::string> rows;
    while (s.step()) {
      std::string row;
      for (int i = 0; i < 6; ++i) row += (i ? " " : "") + std::string(s.column_text(i));
      rows.push_back(row);
    }
    EXPECT_EQ(rows, c.rows);
  }
}

// --- the server's writer (group commit) --------------------------------------------------

int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST_F(LogbookDb, WriterStoresConcurrentDuplicatesOnce) {
  LogbookWriter writer(db_);
  constexpr int kThreads = 8;
  std::atomic<int> inserted{0};
  const std::string out = printed([&] {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // Same identity, different seconds: one contact.
      threads.emplace_back([&, t] { inserted += writer.insert(qso("Q1AB", ("09300" + std::to_string(t)).c_str())).stored; });
    }
  });
  EXPECT_EQ(inserted.load(), 1);
  EXPECT_EQ(row_count(db_), 1);
  EXPECT_EQ(count_of(out, "1 件のQSOが新規挿入されました。\n"), 1) << out;
  EXPECT_EQ(count_of(out, "0 件のQSOが新規挿入されました。\n"), kThreads - 1) << out;
}

// The writer of a Logbook queues with the logbook's other writers (the history import) on the
// logbook's one write turn: whatever it writes runs while that turn is held.
TEST_F(LogbookDb, LogbooksWriterWritesInTheLogbooksTurn) {
  const Logbook logbook({dir_.path(), db_, dxcc_});
  auto turn_is_free = [&] {
    bool free = false;
    std::thread([&] {
      if (logbook.write_turn().try_lock()) {
        free = true;
        logbook.write_turn().unlock();
      }
    }).join();
    return free;
  };
  using Work = std::function<void(sqlite::Database&)>;
  LogbookWriter& writer = *logbook.writer();
  const struct {
    const char* name;
    std::function<void(const Work&)> write;
  } cases[] = {
      {"insert", [&](const Work& work) { printed([&] { writer.insert(qso("Q1AB"), work); }); }},
      {"write_beside", [&](const Work& work) { writer.write_beside(work); }},
      {"write_statement", [&](const Work& work) { writer.write_statement(work); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<bool> free_while_writing;
    c.write([&](sqlite::Database&) { free_while_writing = turn_is_free(); });
    ASSERT_TRUE(free_while_writing);
    EXPECT_FALSE(*free_while_writing);
    EXPECT_TRUE(turn_is_free());
  }
}

// The writer keeps the stored identities between commits; what another connection commits in
// between (another program, the history import) must count at the next insertion.
TEST_F(LogbookDb, WriterSeesWhatOtherConnectionsCommit) {
  struct Case {
    const char* name;
    const char* sql;   // run on another connection after the writer stored Q1AB
    const char* call;  // then inserted through the writer
    int expected;
  };
  const Case cases[] = {
      {"a row added elsewhere is a duplicate",
       "INSERT INTO qso_log (call, qso_date, time_on, band, mode) VALUES ('Q2CD', '20240501', '0930', '2m', 'FM')",
       "Q2CD", 0},
      {"a row deleted elsewhere is stored again", "DELETE FROM qso_log", "Q1AB", 1},
      {"a call changed elsewhere frees its identity", "UPDATE qso_log SET call = 'Q3EF'", "Q1AB", 1},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir_.path() / ("writer" + std::to_string(n++) + ".db");
    printed([&] { init_logbook_db(path); });
    LogbookWriter writer(path);
    int first = 0, second = 0;
    printed([&] { first = writer.insert(qso("Q1AB")).stored; });
    ASSERT_EQ(first, 1);
    {
      sqlite::Database other(path);
      other.exec(c.sql);
    }
    printed([&] { second = writer.insert(qso(c.call)).stored; });
    EXPECT_EQ(second, c.expected);
  }
}

// Insertions that wait together are committed in one transaction. One of them that cannot be
// stored fails alone: the others of its commit are stored and answered as if it were not there.
TEST_F(LogbookDb, WriterFailureOfOneRecordLeavesTheOthersOfItsCommit) {
  LogbookWriter writer(db_);
  ASSERT_EQ(printed([&] { writer.insert(qso("Q0OLD")); }), "1 件のQSOが新規挿入されました。\n");
  sqlite::Database holder(db_);
  holder.exec("BEGIN IMMEDIATE");  // the first insertion below waits for this lock, the rest queue
  QsoRecord bad = qso("Q2BAD");
  bad.set("foo", std::string("x"));
  std::map<std::string, std::string> outcome;
  std::mutex outcome_mutex;
  auto insert = [&](const QsoRecord& r) {
    std::string result;
    try {
      result = std::to_string(writer.insert(r).stored);
    } catch (const std::exception& e) {
      result = e.what();
    }
    std::lock_guard lock(outcome_mutex);
    outcome[r.text("call")] = result;
  };
  test_support::start_console_recording();
  {
    std::vector<std::jthread> threads;
    threads.emplace_back([&] { insert(qso("Q1AB")); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    threads.emplace_back([&] { insert(qso("Q3CD")); });
    threads.emplace_back([&] { insert(bad); });
    threads.emplace_back([&] { insert(qso("Q4EF")); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    holder.exec("ROLLBACK");
  }
  test_support::stop_console_recording();
  EXPECT_EQ(outcome, (std::map<std::string, std::string>{{"Q1AB", "1"},
                                                         {"Q2BAD", "table qso_log has no column named foo"},
                                                         {"Q3CD", "1"},
                                                         {"Q4EF", "1"}}));
  EXPECT_EQ(row_count(db_), 4);
}

// Writes beside the insertions (the upload ledger's) commit on the writer's own connection, so
// the identities it holds stay valid; a commit on another connection makes it read them again.
// A write that fails is rolled back, and the writer goes on with the same connection.
TEST_F(LogbookDb, WritesBesideTheInsertionsKeepTheStoredIdentities) {
  LogbookWriter writer(db_);
  auto side_rows = [&] {
    sqlite::Database db(db_);
    sqlite::Statement s(db, "SELECT group_concat(v) FROM side");
    s.step();
    return std::string(s.column_text(0));
  };
  int inserted = 0;
  printed([&] { inserted = writer.insert(qso("Q1AB")).stored; });
  ASSERT_EQ(inserted, 1);
  writer.write_beside([](sqlite::Database& db) { db.exec("CREATE TABLE side (v); INSERT INTO side VALUES (1)"); });
  EXPECT_THROW(writer.write_beside([](sqlite::Database& db) {
    db.exec("INSERT INTO side VALUES (2)");
    throw std::runtime_error("given up");
  }), std::runtime_error);
  EXPECT_EQ(side_rows(), "1");
  printed([&] { inserted = writer.insert(qso("Q2CD")).stored; });
  EXPECT_EQ(inserted, 1);
  EXPECT_EQ(writer.identity_reads(), 1u);

  insert({qso("Q3EF")});  // another connection
  printed([&] { inserted = writer.insert(qso("Q3EF")).stored; });
  EXPECT_EQ(inserted, 0);
  EXPECT_EQ(writer.identity_reads(), 2u);
}

// A write given with an insertion commits in the record's transaction, also for a record found
// stored; its failure is rolled back alone and handed back, and the record is stored.
TEST_F(LogbookDb, AWriteWithTheRecordSharesItsTransactionAndFailsAlone) {
  { sqlite::Database(db_).exec("CREATE TABLE side (v)"); }
  LogbookWriter writer(db_);
  auto side = [](const char* v, bool fail) {
    return [v, fail](sqlite::Database& db) {
      db.exec(std::string("INSERT INTO side VALUES ('") + v + "')");
      if (fail) throw std::runtime_error("given up");
    };
  };
  struct Case {
    const char* call;
    const char* value;
    bool fail;
    int inserted;
  };
  const Case cases[] = {{"Q1AB", "a", false, 1}, {"Q2CD", "b", true, 1}, {"Q1AB", "c", false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    std::exception_ptr error;
    int inserted = -1;
    printed([&] {
      const LogbookWriter::InsertResult result = writer.insert(qso(c.call), side(c.value, c.fail));
      inserted = result.stored;
      error = result.with_error;
    });
    EXPECT_EQ(inserted, c.inserted);
    EXPECT_EQ(error != nullptr, c.fail);
  }
  sqlite::Database db(db_);
  sqlite::Statement s(db, "SELECT (SELECT group_concat(v) FROM side), (SELECT count(*) FROM qso_log)");
  ASSERT_TRUE(s.step());
  EXPECT_EQ(s.column_text(0), "a,c");
  EXPECT_EQ(s.column_int64(1), 2);
}

// Windows keeps an open database file from being removed; elsewhere the writer must notice that
// its file was replaced and store into the file now at the path.
TEST_F(LogbookDb, WriterFollowsALogbookReplacedAtItsPath) {
  if (test_support::windows_host()) GTEST_SKIP() << "Windows keeps an open file from being removed";
  LogbookWriter writer(db_);
  int inserted = 0;
  printed([&] { inserted = writer.insert(qso("Q1AB")).stored; });
  ASSERT_EQ(inserted, 1);
  std::filesystem::remove(db_);
  printed([&] { init_logbook_db(db_); });
  printed([&] { inserted = writer.insert(qso("Q1AB")).stored; });
  EXPECT_EQ(inserted, 1);
  EXPECT_EQ(row_count(db_), 1);
}

}  // namespace
}  // namespace kavrel::logbook
