// Tests of LogbookWriter::holds, the duplicate test of manual entry: it answers from the
// identities the writer keeps for its insertions, reads them again only after another
// connection committed, and matches QSO identities as the insertion does.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "logbook/logbook_db.h"
#include "logbook/logbook_writer.h"
#include "sqlite/database.h"
#include "test_support/console_recording.h"
#include "test_support/scratch_dir.h"

namespace kavrel::logbook {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

QsoRecord qso(const Fields& fields) {
  QsoRecord r;
  for (const auto& [k, v] : fields) r.set(k, v);
  return r;
}

QsoIdentity identity(const Fields& fields) { return get_qso_identity(qso(fields)); }

const Fields STORED{{"call", "Q1AB"}, {"qso_date", "20240501"}, {"time_on", "123015"},
                    {"band", "2m"},   {"mode", "FM"},           {"sat_name", "SO-50"}};

class WriterHolds : public ::testing::Test {
 protected:
  void SetUp() override { init_logbook_db(db_); }

  test_support::ScratchDir scratch_{"kavrel_writer_holds"};
  std::filesystem::path db_ = scratch_.path() / "Sat_logbook.db";
  test_support::ConsoleRecording console_;
};

TEST_F(WriterHolds, AnswersFromTheWritersIdentitiesAsTheInsertionMatchesThem) {
  LogbookWriter writer(db_);
  EXPECT_FALSE(writer.holds(identity(STORED)));
  ASSERT_TRUE(writer.insert(qso(STORED)).stored);
  struct Case {
    const char* name;
    Fields fields;
    bool held;
  };
  const Case cases[] = {
      {"the stored QSO", STORED, true},
      {"other seconds, case and blanks",
       {{"call", " q1ab "}, {"qso_date", "20240501"}, {"time_on", "1230"}, {"band", "2M"}, {"mode", "fm"}},
       true},
      {"the next minute",
       {{"call", "Q1AB"}, {"qso_date", "20240501"}, {"time_on", "123100"}, {"band", "2m"}, {"mode", "FM"}},
       false},
      {"another band",
       {{"call", "Q1AB"}, {"qso_date", "20240501"}, {"time_on", "123015"}, {"band", "70cm"}, {"mode", "FM"}},
       false},
      {"another call",
       {{"call", "Q1AC"}, {"qso_date", "20240501"}, {"time_on", "123015"}, {"band", "2m"}, {"mode", "FM"}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(writer.holds(identity(c.fields)), c.held);
  }
  // The identities were read once, at the first question; the insertion kept them up to date.
  EXPECT_EQ(writer.identity_reads(), 1u);
}

TEST_F(WriterHolds, SeesWhatAnotherConnectionCommitted) {
  LogbookWriter writer(db_);
  ASSERT_TRUE(writer.insert(qso(STORED)).stored);
  const Fields other{{"call", "Q2XY"}, {"qso_date", "20240502"}, {"time_on", "0800"},
                     {"band", "2m"},   {"mode", "SSB"}};
  EXPECT_FALSE(writer.holds(identity(other)));
  ASSERT_EQ(insert_to_db({qso(other)}, db_), 1);
  EXPECT_TRUE(writer.holds(identity(other)));
  EXPECT_TRUE(writer.holds(identity(STORED)));
  EXPECT_EQ(writer.identity_reads(), 2u);
  // The writer's own insertion after that needs no further read.
  ASSERT_FALSE(writer.insert(qso(other)).stored);
  EXPECT_EQ(writer.identity_reads(), 2u);
}

TEST_F(WriterHolds, UnreadableIdentitiesHoldNothingAndAFileThatIsNoDatabaseThrows) {
  const std::filesystem::path bare = scratch_.path() / "bare.db";
  { sqlite::Database db(bare); db.exec("CREATE TABLE other (x)"); }
  LogbookWriter bare_writer(bare);
  EXPECT_FALSE(bare_writer.holds(identity(STORED)));

  const std::filesystem::path junk = scratch_.path() / "junk.db";
  test_support::write_bytes(junk, std::string(4096, 'x'));
  LogbookWriter junk_writer(junk);
  EXPECT_ANY_THROW(junk_writer.holds(identity(STORED)));
}

}  // namespace
}  // namespace kavrel::logbook
