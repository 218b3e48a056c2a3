// POSIX side of the platform layer (Linux is where the project is built and tested).
#ifndef _WIN32
#include "platform/platform.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace kavrel::platform {
namespace {
int g_interrupt_pipe[2] = {-1, -1};

void on_interrupt(int) {
  const char byte = 1;
  ssize_t ignored = write(g_interrupt_pipe[1], &byte, 1);
  (void)ignored;
}
}  // namespace

std::filesystem::path program_dir() {
  std::error_code ec;
  auto exe = std::filesystem::canonical("/proc/self/exe", ec);
  if (ec) return std::filesystem::current_path();
  return exe.parent_path();
}

std::string path_text(const std::filesystem::path& p) {
  return p.lexically_normal().make_preferred().string();
}

std::filesystem::path default_log_dir() { return program_dir() / "Logs"; }

std::optional<std::filesystem::path> environment_path(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::filesystem::path(value);
}

std::string host_name() {
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return "localhost";
  return buf;
}

std::vector<std::string> host_names() {
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0 || buf[0] == '\0') return {};
  return {buf};
}

std::optional<std::uint64_t> raise_descriptor_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::nullopt;
  if (limit.rlim_cur != limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    // An unlimited hard limit may be refused as a soft one; the old soft limit then stays.
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  if (limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

void install_interrupt_handler() {
  // Until this runs, an interrupt ends the process at once (the default action).
  if (g_interrupt_pipe[0] < 0 && pipe(g_interrupt_pipe) != 0) return;
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool wait_for_interrupt(std::chrono::milliseconds timeout) {
  pollfd fd{g_interrupt_pipe[0], POLLIN, 0};
  if (fd.fd < 0) {
    std::this_thread::sleep_for(timeout);
    return false;
  }
  int n = poll(&fd, 1, static_cast<int>(timeout.count()));
  return n > 0 && (fd.revents & POLLIN);
}

void prepare_console() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::setvbuf(stderr, nullptr, _IONBF, 0);
}

void ignore_file_size_signal() { ::signal(SIGXFSZ, SIG_IGN); }

void bound_allocator_arenas() {
#ifdef __GLIBC__
  ::mallopt(M_ARENA_MAX, 2);
#endif
}

void give_back_free_memory() {
#ifdef __GLIBC__
  ::malloc_trim(0);
#endif
}

std::string native_line_ends(std::string_view text) { return std::string(text); }

void set_thread_name(const char* name) {
  // Linux takes at most 15 characters; longer names are cut rather than refused.
  char shortened[16] = {};
  std::snprintf(shortened, sizeof shortened, "%s", name);
  pthread_setname_np(pthread_self(), shortened);
}

void exit_now(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

}  // namespace kavrel::platform
#endif
