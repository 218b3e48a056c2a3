// Tests of the prepared statement: each kind of value bound and read back, text read in place,
// and the checked reset beside the one that never throws.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "sqlite/database.h"
#include "test_support/scratch_dir.h"

namespace kavrel::sqlite {
namespace {

class StatementTest : public ::testing::Test {
 protected:
  void SetUp() override { db_.exec("CREATE TABLE t (x UNIQUE)"); }
  test_support::ScratchDir scratch_{"kavrel_sqlite"};
  Database db_{scratch_.path() / "a.db"};
};

TEST_F(StatementTest, EachKindOfValueComesBackAsStored) {
  const struct {
    const char* name;
    Value bound;
    ColumnType type;
    std::string_view text;
  } cases[] = {
      {"null", std::monostate{}, ColumnType::null, ""},
      {"integer", std::int64_t{-9007199254740993}, ColumnType::integer, "-9007199254740993"},
      {"real", 145.85, ColumnType::real, "145.85"},
      {"text", std::string("Q1AB/P"), ColumnType::text, "Q1AB/P"},
      {"text with a NUL and UTF-8", std::string("J\0A\xE3\x81\x82", 5), ColumnType::text,
       std::string_view("J\0A\xE3\x81\x82", 5)},
      {"empty text", std::string(), ColumnType::text, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Statement select(db_, "SELECT ?");
    select.bind(1, c.bound);
    ASSERT_TRUE(select.step());
    EXPECT_EQ(select.column_count(), 1);
    EXPECT_EQ(select.column_type(0), c.type);
    EXPECT_EQ(select.column_value(0), c.bound);
    EXPECT_EQ(to_value(select.column_view(0)), c.bound);
    EXPECT_EQ(select.column_text(0), c.text);
    EXPECT_FALSE(select.step());
  }
  Statement blob(db_, "SELECT x'5131'");
  ASSERT_TRUE(blob.step());
  EXPECT_EQ(blob.column_type(0), ColumnType::blob);
  EXPECT_EQ(blob.column_value(0), Value(std::string("Q1")));  // a blob is read as text
}

TEST_F(StatementTest, TextIsCopiedWhenBound) {
  Statement insert(db_, "INSERT INTO t VALUES (?)");
  std::string call = "Q1AB";
  insert.bind(1, std::string_view(call));
  call = "XXXX";
  insert.step();
  Statement select(db_, "SELECT x FROM t");
  ASSERT_TRUE(select.step());
  EXPECT_EQ(select.column_text(0), "Q1AB");
  EXPECT_EQ(select.column_int64(0), 0);  // text that is no number reads as 0
  EXPECT_EQ(select.column_double(0), 0.0);
}

TEST_F(StatementTest, ResetThrowsTheLastStepsFailureAndTryResetGivesIt) {
  db_.exec("INSERT INTO t VALUES (1)");
  const struct {
    const char* name;
    bool checked;
  } cases[] = {{"reset", true}, {"try_reset", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Statement insert(db_, "INSERT INTO t VALUES (?)");
    insert.bind(1, std::int64_t{1});
    EXPECT_THROW(insert.step(), Error);
    if (c.checked) {
      try {
        insert.reset();
        ADD_FAILURE() << "the failed step was not reported";
      } catch (const Error& e) {
        EXPECT_EQ(e.code(), kConstraint);
      }
    } else {
      EXPECT_EQ(insert.try_reset(), kConstraint);
    }
    // Either way the statement is ready again, parameters cleared, and its next reset is clean.
    insert.bind(1, std::int64_t{2});
    EXPECT_FALSE(insert.step());
    EXPECT_NO_THROW(insert.reset());
    EXPECT_EQ(insert.try_reset(), kOk);
    EXPECT_FALSE(insert.step());  // x is NULL now
    db_.exec("DELETE FROM t WHERE x IS NOT 1");
  }
}

TEST_F(StatementTest, AResetStatementRunsFromItsStart) {
  db_.exec("INSERT INTO t VALUES (1), (2), (3)");
  Statement select(db_, "SELECT x FROM t WHERE x >= ? ORDER BY x");
  select.bind(1, std::int64_t{2});
  ASSERT_TRUE(select.step());
  EXPECT_EQ(select.column_int64(0), 2);
  select.reset();
  select.bind(1, std::int64_t{1});
  ASSERT_TRUE(select.step());
  EXPECT_EQ(select.column_int64(0), 1);
}

TEST_F(StatementTest, AMovedStatementKeepsItsPlace) {
  db_.exec("INSERT INTO t VALUES (1), (2)");
  Statement first(db_, "SELECT x FROM t ORDER BY x");
  ASSERT_TRUE(first.step());
  Statement moved(std::move(first));
  ASSERT_TRUE(moved.step());
  EXPECT_EQ(moved.column_int64(0), 2);
}

TEST_F(StatementTest, BadSqlIsRefusedWithSQLitesMessage) {
  try {
    Statement bad(db_, "SELECT no_column FROM t");
    ADD_FAILURE() << "prepared";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "no such column: no_column");
  }
  Statement select(db_, "SELECT ?");
  EXPECT_THROW(select.bind(2, std::int64_t{1}), Error);  // no such parameter
}

}  // namespace
}  // namespace kavrel::sqlite
