// Child programs on POSIX: each runs in a process group of its own, so the terminal's Ctrl+C,
// which goes to the server's foreground group, leaves a TQSL upload under way alone.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "platform/child_process.h"

namespace kavrel::platform {
namespace {

TEST(ChildProcessStart, ChildLeadsAProcessGroupOfItsOwn) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  // Fields 1 and 5 of /proc/<pid>/stat: the shell's pid and its process group.
  ChildProcess child = ChildProcess::start("/bin/sh", {"sh", "-c", "cut -d' ' -f1,5 /proc/$$/stat"}, {{}, out});
  ASSERT_TRUE(child.wait_for(std::chrono::seconds(10)));
  ASSERT_EQ(child.exit_code(), 0);
  std::rewind(out);
  char buf[64] = {};
  const std::size_t n = std::fread(buf, 1, sizeof buf - 1, out);
  std::fclose(out);
  std::istringstream fields(std::string(buf, n));
  long pid = 0, group = 0;
  ASSERT_TRUE(fields >> pid >> group) << buf;
  EXPECT_EQ(group, pid);
  EXPECT_NE(group, static_cast<long>(::getpgrp()));
}

}  // namespace
}  // namespace kavrel::platform
