// Tests of the savepoint guard inside a transaction: released work stays, rolled-back work goes,
// and a guard left without either undoes its work while the transaction goes on.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "sqlite/database.h"
#include "sqlite/savepoint.h"
#include "test_support/scratch_dir.h"

namespace kavrel::sqlite {
namespace {

std::string values(Database& db) {
  Statement select(db, "SELECT coalesce(group_concat(x, ','), '') FROM (SELECT x FROM t ORDER BY x)");
  select.step();
  return std::string(select.column_text(0));
}

class SavepointTest : public ::testing::Test {
 protected:
  void SetUp() override { db_.exec("CREATE TABLE t (x UNIQUE)"); }
  test_support::ScratchDir scratch_{"kavrel_sqlite"};
  Database db_{scratch_.path() / "a.db"};
};

TEST_F(SavepointTest, TheWorkStaysOnlyWhenReleased) {
  enum class End { release, rollback, none, thrown };
  const struct {
    const char* name;
    End end;
    const char* stored;
  } cases[] = {
      {"released", End::release, "1,2,3"},
      {"rolled back", End::rollback, "1,3"},
      {"left without an end", End::none, "1,3"},
      {"left by an exception", End::thrown, "1,3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    db_.exec("DELETE FROM t");
    {
      Transaction transaction(db_);
      db_.exec("INSERT INTO t VALUES (1)");
      try {
        Savepoint savepoint(db_, "with_record");
        db_.exec("INSERT INTO t VALUES (2)");
        if (c.end == End::release) savepoint.release();
        if (c.end == End::rollback) savepoint.rollback();
        if (c.end == End::thrown) throw std::runtime_error("the work failed");
      } catch (const std::runtime_error&) {
      }
      EXPECT_TRUE(db_.in_transaction());
      db_.exec("INSERT INTO t VALUES (3)");
      transaction.commit();
    }
    EXPECT_EQ(values(db_), c.stored);
  }
}

TEST_F(SavepointTest, ARefusedStatementGoesWithItsSavepointAndTheTransactionGoesOn) {
  Transaction transaction(db_);
  db_.exec("INSERT INTO t VALUES (1)");
  for (int i = 0; i < 3; ++i) {  // the same name again: its statements are the connection's
    Savepoint savepoint(db_, "with_record");
    db_.exec("INSERT INTO t VALUES (10)");
    EXPECT_THROW(db_.exec("INSERT INTO t VALUES (1)"), Error);
    savepoint.rollback();
  }
  transaction.commit();
  EXPECT_EQ(values(db_), "1");
}

TEST_F(SavepointTest, OutsideATransactionItIsOne) {
  {
    Savepoint savepoint(db_, "alone");
    db_.exec("INSERT INTO t VALUES (1)");
    EXPECT_TRUE(db_.in_transaction());
    savepoint.release();  // commits
  }
  EXPECT_FALSE(db_.in_transaction());
  {
    Savepoint savepoint(db_, "alone");
    db_.exec("INSERT INTO t VALUES (2)");
  }
  EXPECT_FALSE(db_.in_transaction());
  EXPECT_EQ(values(db_), "1");
}

}  // namespace
}  // namespace kavrel::sqlite
