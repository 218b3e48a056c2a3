// The descriptor limit at start-up, POSIX only: the soft limit is raised to the hard one, and
// the limit in force is what the caller is told. Changes this test process's own soft limit and
// puts it back.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include "platform/platform.h"

namespace kavrel {
namespace {

TEST(DescriptorLimit, RaisesTheSoftLimitToTheHardOne) {
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  if (before.rlim_max == RLIM_INFINITY || before.rlim_max < 128) GTEST_SKIP() << "needs a finite hard limit";
  rlimit lowered = before;
  lowered.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);

  const std::optional<std::uint64_t> limit = platform::raise_descriptor_limit();
  rlimit after{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &after), 0);
  ::setrlimit(RLIMIT_NOFILE, &before);

  EXPECT_EQ(after.rlim_cur, before.rlim_max);
  EXPECT_EQ(limit, static_cast<std::uint64_t>(before.rlim_max));
}

}  // namespace
}  // namespace kavrel
