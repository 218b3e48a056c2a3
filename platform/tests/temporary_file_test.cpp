// Tests of the temporary file's owner: the file goes with its owner unless kept, a move hands the
// file on, and removing one that is gone is no failure.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <utility>

#include "platform/files.h"
#include "platform/platform.h"
#include "platform/temporary_file.h"
#include "test_support/scratch_dir.h"

namespace kavrel::platform {
namespace {

namespace fs = std::filesystem;

TEST(TemporaryFile, GoesWithItsOwnerUnlessKept) {
  test_support::ScratchDir dir;
  const struct {
    const char* name;
    bool keep;
    bool stays;
  } cases[] = {{"owner gone", false, false}, {"kept", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path path;
    {
      TemporaryFile file = TemporaryFile::create("kavrel_test_", ".adi", "<CALL:4>Q1AB <EOR>\n", dir.path());
      path = file.path();
      EXPECT_EQ(path.parent_path(), dir.path());
      EXPECT_EQ(test_support::read_bytes(path), native_line_ends("<CALL:4>Q1AB <EOR>\n"));
      if (c.keep) file.keep();
    }
    EXPECT_EQ(fs::exists(path), c.stays);
  }
  EXPECT_THROW(TemporaryFile::create("kavrel_test_", ".adi", "", dir.path() / "missing"), TempFileError);
}

TEST(TemporaryFile, AMoveHandsTheFileOn) {
  test_support::ScratchDir dir;
  std::optional<TemporaryFile> last;
  fs::path first_path;
  {
    TemporaryFile first = TemporaryFile::create("kavrel_test_", "", "", dir.path());
    first_path = first.path();
    last = std::move(first);
  }
  EXPECT_TRUE(fs::exists(first_path));  // the moved-from owner removed nothing
  TemporaryFile second = TemporaryFile::create("kavrel_test_", "", "", dir.path());
  const fs::path second_path = second.path();
  *last = std::move(second);  // the file it held goes, the other's stays
  EXPECT_FALSE(fs::exists(first_path));
  EXPECT_TRUE(fs::exists(second_path));
  last.reset();
  EXPECT_FALSE(fs::exists(second_path));
}

TEST(TemporaryFile, RemovedNowOrNamedBeforeItExists) {
  test_support::ScratchDir dir;
  const fs::path path = dir.path() / "build.db.tmp";
  {
    TemporaryFile file(path);  // a name only: no file yet
    EXPECT_FALSE(file.try_remove());
    test_support::write_bytes(path, "half a build");
    EXPECT_NO_THROW(file.remove());
    EXPECT_FALSE(fs::exists(path));
    EXPECT_NO_THROW(file.remove());  // gone already
    test_support::write_bytes(path, "again");
  }
  EXPECT_FALSE(fs::exists(path));
  // A failure to remove names its reason (a directory that is not empty stands for a file in use).
  fs::create_directories(path / "inside");
  TemporaryFile busy(path);
  EXPECT_TRUE(busy.try_remove());
  EXPECT_THROW(busy.remove(), fs::filesystem_error);
  busy.keep();
}

}  // namespace
}  // namespace kavrel::platform
