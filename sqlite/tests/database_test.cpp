// Tests of the connection and its transaction guard: how a file is opened, the statements kept
// with a connection, the counts it gives, its busy wait, and BEGIN/COMMIT/ROLLBACK.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "sqlite/database.h"
#include "test_support/environment.h"
#include "test_support/scratch_dir.h"

namespace kavrel::sqlite {
namespace {

namespace fs = std::filesystem;

std::int64_t count_rows(Database& db, const std::string& table = "t") {
  Statement count(db, "SELECT count(*) FROM " + table);
  count.step();
  return count.column_int64(0);
}

class DatabaseTest : public ::testing::Test {
 protected:
  fs::path path(const char* name) const { return scratch_.path() / name; }
  test_support::ScratchDir scratch_{"kavrel_sqlite"};
};

TEST_F(DatabaseTest, OpensAsItsFlagsSay) {
  { Database(path("existing.db")).exec("CREATE TABLE t (x)"); }
  const struct {
    const char* name;
    const char* file;
    int flags;
    bool opens;
    bool writes;
  } cases[] = {
      {"default creates", "new.db", kOpenReadWrite | kOpenCreate, true, true},
      {"read-write never creates", "missing.db", kOpenReadWrite, false, false},
      {"read-only never creates", "missing.db", kOpenReadOnly, false, false},
      {"read-write opens", "existing.db", kOpenReadWrite, true, true},
      {"read-only reads only", "existing.db", kOpenReadOnly, true, false},
      {"one thread at a time", "existing.db", kOpenReadOnly | kOpenNoMutex, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.opens) {
      EXPECT_THROW(Database(path(c.file), c.flags), Error);
      EXPECT_FALSE(fs::exists(path(c.file)));
      continue;
    }
    Database db(path(c.file), c.flags);
    if (c.writes) {
      EXPECT_NO_THROW(db.exec("CREATE TABLE IF NOT EXISTS t (x); INSERT INTO t VALUES (1)"));
    } else {
      try {
        db.exec("INSERT INTO t VALUES (1)");
        ADD_FAILURE() << "a read-only connection wrote";
      } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "attempt to write a readonly database");
      }
    }
  }
}

TEST_F(DatabaseTest, FailuresCarrySQLitesCodeAndMessage) {
  { std::ofstream(path("text.db")) << "this is not an SQLite database, just some text in a file of its own\n"; }
  Database text(path("text.db"));
  try {
    text.exec("SELECT * FROM sqlite_master");
    ADD_FAILURE() << "a text file read as a database";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), kNotADatabase);
    EXPECT_STREQ(e.what(), "file is not a database");
  }
  Database db(path("a.db"));
  db.exec("CREATE TABLE t (x UNIQUE)");
  db.exec("INSERT INTO t VALUES (1)");
  try {
    db.exec("INSERT INTO t VALUES (1)");
    ADD_FAILURE() << "a second row of a unique value";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), kConstraint);  // the primary code, whatever the extended one
    EXPECT_STREQ(e.what(), "UNIQUE constraint failed: t.x");
  }
  EXPECT_THROW(db.exec("SELECT * FROM missing"), Error);
}

TEST_F(DatabaseTest, PreparedStatementsAreKeptWithTheConnection) {
  Database db(path("a.db"));
  db.exec("CREATE TABLE t (x UNIQUE)");
  Statement& insert = db.prepared("INSERT INTO t VALUES (?)");
  insert.bind(1, std::int64_t{1});
  insert.step();
  EXPECT_EQ(&db.prepared("INSERT INTO t VALUES (?)"), &insert);
  EXPECT_EQ(db.prepared_count(), 1u);
  // Handed out again reset, its parameters cleared: the unbound one is NULL.
  insert.step();
  EXPECT_EQ(count_rows(db), 2);
  EXPECT_EQ(count_rows(db, "t WHERE x IS NULL"), 1);
  // A statement whose last run failed is handed out again without that failure.
  Statement& again = db.prepared("INSERT INTO t VALUES (?)");
  again.bind(1, std::int64_t{1});
  EXPECT_THROW(again.step(), Error);
  Statement& after = db.prepared("INSERT INTO t VALUES (?)");
  after.bind(1, std::int64_t{2});
  EXPECT_NO_THROW(after.step());
  db.prepared("SELECT count(*) FROM t");
  EXPECT_EQ(db.prepared_count(), 2u);
}

TEST_F(DatabaseTest, CountsTheRowsOfTheLastChange) {
  Database db(path("a.db"));
  db.exec("CREATE TABLE t (x)");
  db.exec("INSERT INTO t VALUES (1), (2), (3)");
  EXPECT_EQ(db.changes(), 3);
  EXPECT_EQ(db.last_insert_rowid(), 3);
  db.exec("UPDATE t SET x = 0 WHERE x > 1");
  EXPECT_EQ(db.changes(), 2);
  db.exec("DELETE FROM t WHERE x = 5");
  EXPECT_EQ(db.changes(), 0);
}

TEST_F(DatabaseTest, TransactionRollsBackUnlessCommitted) {
  Database db(path("a.db"));
  db.exec("CREATE TABLE t (x)");
  EXPECT_FALSE(db.in_transaction());
  {
    Transaction transaction(db);
    db.exec("INSERT INTO t VALUES (1)");
    EXPECT_TRUE(db.in_transaction());
  }
  EXPECT_FALSE(db.in_transaction());
  EXPECT_EQ(count_rows(db), 0);
  {
    Transaction transaction(db);
    db.exec("INSERT INTO t VALUES (1)");
    transaction.commit();
    EXPECT_FALSE(db.in_transaction());
  }
  EXPECT_EQ(count_rows(db), 1);
  try {
    Transaction transaction(db);
    db.exec("INSERT INTO t VALUES (2)");
    throw std::runtime_error("the work failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(count_rows(db), 1);
  EXPECT_FALSE(db.in_transaction());
}

TEST_F(DatabaseTest, AnImmediateTransactionHoldsTheWriteLockForItsBusyWait) {
  Database holder(path("a.db"));
  holder.exec("CREATE TABLE t (x)");
  Transaction held(holder, Transaction::Mode::immediate);
  const struct {
    const char* name;
    std::chrono::milliseconds wait;
    bool set_later;
  } cases[] = {{"opened with it", std::chrono::milliseconds(200), false},
               {"set later", std::chrono::milliseconds(50), true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Database other(path("a.db"), kOpenReadWrite, c.set_later ? kBusyTimeout : c.wait);
    if (c.set_later) other.set_busy_timeout(c.wait);
    const auto start = std::chrono::steady_clock::now();
    try {
      Transaction waiting(other, Transaction::Mode::immediate);
      ADD_FAILURE() << "two write locks";
    } catch (const Error& e) {
      EXPECT_EQ(e.code(), kBusy) << e.what();
    }
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, c.wait);
    EXPECT_LT(waited, kBusyTimeout);
    // A deferred transaction reads beside it.
    Transaction reading(other);
    EXPECT_EQ(count_rows(other), 0);
  }
}

TEST_F(DatabaseTest, NoticesTheFileMovedAway) {
  if (test_support::windows_host()) GTEST_SKIP() << "Windows keeps an open file from being removed";
  Database db(path("a.db"));
  db.exec("CREATE TABLE t (x)");
  EXPECT_FALSE(db.has_moved());
  fs::rename(path("a.db"), path("b.db"));
  EXPECT_TRUE(db.has_moved());
}

}  // namespace
}  // namespace kavrel::sqlite
