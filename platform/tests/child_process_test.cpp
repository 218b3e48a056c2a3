// Child programs: long time-outs wait as long as they say, and a bare program name runs the
// program of that name, whatever name the child is shown as.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "platform/child_process.h"
#include "test_support/environment.h"

namespace kavrel::platform {
namespace {

const std::filesystem::path CHILD = KAVREL_TEST_CHILD;

// 4294968 s is 2^32 ms and a little more: a time-out cast to 32 bits would end the wait after
// 0.7 s; another that lands on 0xFFFFFFFF ms would never end.
TEST(ChildProcessWait, LongTimeOutsWaitForTheChild) {
  for (const std::chrono::milliseconds timeout :
       {std::chrono::milliseconds(std::chrono::seconds(4294968)), std::chrono::milliseconds(0xFFFFFFFFLL),
        std::chrono::milliseconds(std::chrono::hours(24 * 365 * 100))}) {
    SCOPED_TRACE(timeout.count());
    ChildProcess child = ChildProcess::start(CHILD, {"kavrel_test_child", "1000", "7"}, {});
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(child.wait_for(timeout));
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(900));
    EXPECT_EQ(child.exit_code(), 7);
  }
  ChildProcess slow = ChildProcess::start(CHILD, {"kavrel_test_child", "5000", "0"}, {});
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(slow.wait_for(std::chrono::milliseconds(300)));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
}

// The child sees another name than its program's: the program asked for must still run.
TEST(ChildProcessStart, BareNameRunsThatProgram) {
  const std::filesystem::path dir = CHILD.parent_path();
  const auto path = test_support::get_env("PATH");
  test_support::ScopedEnv on_path("PATH",
                                  dir.string() + test_support::path_list_separator() + path.value_or(""));
  ChildProcess child =
      ChildProcess::start(CHILD.filename().replace_extension(), {"not-a-program", "0", "5"}, {});
  ASSERT_TRUE(child.wait_for(std::chrono::seconds(20)));
  EXPECT_EQ(child.exit_code(), 5);
}

}  // namespace
}  // namespace kavrel::platform
