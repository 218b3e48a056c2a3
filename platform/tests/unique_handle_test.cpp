// Tests of the owner type of C handles: each handle is closed once, by the owner holding it last,
// and never when given up; a closer's own "holds nothing" is respected.
#include <gtest/gtest.h>

#include <cstdio>
#include <utility>
#include <vector>

#include "platform/unique_handle.h"
#include "test_support/scratch_dir.h"

namespace kavrel::platform {
namespace {

std::vector<int> closed;  // the handles the closers below closed, in order

struct CountingCloser {
  static void close(int handle) noexcept { closed.push_back(handle); }
};
using Counted = UniqueHandle<int, CountingCloser>;

// A handle type whose "nothing" is -1 as well as 0, as a Windows HANDLE is.
struct MinusOneCloser {
  static bool holds(int handle) noexcept { return handle > 0; }
  static void close(int handle) noexcept { closed.push_back(handle); }
};

TEST(UniqueHandle, ClosesEachHandleOnceByItsLastOwner) {
  closed.clear();
  {
    Counted a(1);
    Counted b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_EQ(b.get(), 1);
    Counted c(2);
    c = std::move(b);  // 2 goes, 1 stays
    EXPECT_EQ(closed, std::vector<int>{2});
    c.reset(3);  // 1 goes
    EXPECT_EQ(closed, (std::vector<int>{2, 1}));
    Counted given(4);
    EXPECT_EQ(given.release(), 4);  // never closed
    *c.put() = 5;  // 3 goes; 5 is written in its place
    EXPECT_EQ(closed, (std::vector<int>{2, 1, 3}));
    Counted none;
    EXPECT_FALSE(none);
  }
  EXPECT_EQ(closed, (std::vector<int>{2, 1, 3, 5}));
}

TEST(UniqueHandle, ACloserSaysWhatHoldsNothing) {
  closed.clear();
  {
    UniqueHandle<int, MinusOneCloser> failed(-1);
    EXPECT_FALSE(failed);
    UniqueHandle<int, MinusOneCloser> opened(7);
    EXPECT_TRUE(opened);
  }
  EXPECT_EQ(closed, std::vector<int>{7});
}

TEST(UniqueFile, ClosesItsStream) {
  test_support::ScratchDir dir;
  const auto path = dir.path() / "out.txt";
  {
    UniqueFile file(std::fopen(path.string().c_str(), "wb"));
    ASSERT_TRUE(file);
    ASSERT_GE(std::fputs("Q1AB", file.get()), 0);
  }
  // Written out at the close, without a flush of its own.
  EXPECT_EQ(test_support::read_bytes(path), "Q1AB");
}

}  // namespace
}  // namespace kavrel::platform
