// Child programs on POSIX: each runs in a process group of its own, so the terminal's Ctrl+C,
// which goes to the server's foreground group, leaves a TQSL upload under way alone, and a kill
// ends the whole group (a wrapper such as xvfb-run with its X server and TQSL). Linux without a
// display runs TQSL under a virtual one.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "platform/child_process.h"
#include "platform/virtual_display.h"
#include "test_support/environment.h"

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

// Gone, or a zombie that nobody reaps (a container's first process may not).
bool process_ended(long pid) {
  if (::kill(static_cast<pid_t>(pid), 0) != 0) return errno == ESRCH;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string skip_pid, skip_name, state;
  return stat >> skip_pid >> skip_name >> state && state == "Z";
}

// A shell that started a long sleep and waits for it: the kill ends the sleep too.
TEST(ChildProcessKill, EndsTheProgramsTheChildStarted) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  ChildProcess child = ChildProcess::start("/bin/sh", {"sh", "-c", "sleep 600 & echo $!; wait"}, {{}, out});
  long grandchild = 0;
  for (int i = 0; i < 500 && grandchild == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::fflush(out);
    std::rewind(out);
    char buf[32] = {};
    const std::size_t n = std::fread(buf, 1, sizeof buf - 1, out);
    if (n > 0 && buf[n - 1] == '\n') grandchild = std::stol(std::string(buf, n));
  }
  std::fclose(out);
  ASSERT_GT(grandchild, 0);
  child.kill();
  ASSERT_TRUE(child.wait_for(std::chrono::seconds(5)));
  bool ended = false;
  for (int i = 0; i < 500 && !(ended = process_ended(grandchild)); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(ended) << "the sleep started by the child still runs: " << grandchild;
  if (!ended) ::kill(static_cast<pid_t>(grandchild), SIGKILL);
}

TEST(VirtualDisplay, NeededOnLinuxOnlyWhenNeitherDisplayIsSet) {
  const struct {
    std::optional<std::string> x11, wayland;
    bool missing;
  } cases[] = {
      {std::nullopt, std::nullopt, true}, {"", "", true},
      {":0", std::nullopt, false},        {std::nullopt, "wayland-0", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x11.value_or("(unset)") + " / " + c.wayland.value_or("(unset)"));
    std::optional<test_support::ScopedEnv> x11, wayland;
    if (c.x11) x11.emplace("DISPLAY", *c.x11); else x11.emplace("DISPLAY", std::nullopt);
    if (c.wayland) wayland.emplace("WAYLAND_DISPLAY", *c.wayland); else wayland.emplace("WAYLAND_DISPLAY", std::nullopt);
#ifdef __linux__
    EXPECT_EQ(display_missing(), c.missing);
#else
    EXPECT_FALSE(display_missing());
#endif
  }
}

}  // namespace
}  // namespace kavrel::platform
