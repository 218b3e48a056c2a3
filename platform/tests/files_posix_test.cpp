// The temporary output file on POSIX: nameless, but in the directory TMPDIR names (an operator's
// choice of disk), which /proc shows through the open descriptor.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/files.h"
#include "test_support/environment.h"
#include "test_support/scratch_dir.h"

namespace kavrel {
namespace {

TEST(TempOutputFile, LiesInTheDirectoryTmpdirNames) {
  if (!std::filesystem::exists("/proc/self/fd")) GTEST_SKIP() << "needs /proc";
  test_support::ScratchDir tmp;
  const test_support::ScopedEnv tmpdir("TMPDIR", tmp.path().string());
  platform::UniqueFile owner = platform::open_temp_output_file();
  std::FILE* file = owner.get();
  ASSERT_NE(file, nullptr);
  std::error_code ec;
  const std::filesystem::path target =
      std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fileno(file)), ec);
  owner.reset();
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(target.parent_path(), tmp.path()) << target;
  EXPECT_TRUE(test_support::list_dir(tmp.path()).empty());
}

}  // namespace
}  // namespace kavrel
