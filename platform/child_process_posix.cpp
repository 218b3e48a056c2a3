// POSIX side of the child processes: posix_spawn with file actions, waitpid polling for the
// time-out, SIGKILL to the child's process group for the forced end.
#ifndef _WIN32
#include "platform/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>
#include <thread>

#include "text/text.h"

extern char** environ;

namespace kavrel::platform {
namespace {

struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
};

struct SpawnAttributes {
  posix_spawnattr_t attributes;
  SpawnAttributes() { posix_spawnattr_init(&attributes); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

void check(int rc, const char* what) {
  if (rc != 0) throw std::system_error(rc, std::generic_category(), what);
}

int status_to_code(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return -1;
}

}  // namespace

ChildProcess ChildProcess::start(const std::filesystem::path& program,
                                 const std::vector<std::string>& args,
                                 const ChildOptions& options) {
  FileActions fa;
  check(posix_spawn_file_actions_addopen(&fa.actions, 0, "/dev/null", O_RDONLY, 0),
        "cannot prepare standard input");
  if (options.output) {
    int fd = fileno(options.output);
    check(posix_spawn_file_actions_adddup2(&fa.actions, fd, 1), "cannot prepare standard output");
    check(posix_spawn_file_actions_adddup2(&fa.actions, fd, 2), "cannot prepare standard error");
  } else {
    check(posix_spawn_file_actions_addopen(&fa.actions, 1, "/dev/null", O_WRONLY, 0),
          "cannot prepare standard output");
    check(posix_spawn_file_actions_adddup2(&fa.actions, 1, 2), "cannot prepare standard error");
  }
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // The child gets the three standard streams only, none of the server's sockets or files.
  check(posix_spawn_file_actions_addclosefrom_np(&fa.actions, 3), "cannot prepare descriptors");
#endif
  std::string dir = options.working_dir.string();
  if (!dir.empty()) {
    check(posix_spawn_file_actions_addchdir_np(&fa.actions, dir.c_str()),
          "cannot prepare working directory");
  }

  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // A process group of its own: the terminal's Ctrl+C (SIGINT to the foreground group), which
  // stops the server, does not reach the child (a TQSL upload under way is left to finish).
  SpawnAttributes attrs;
  check(posix_spawnattr_setflags(&attrs.attributes, POSIX_SPAWN_SETPGROUP), "cannot prepare the process group");
  check(posix_spawnattr_setpgroup(&attrs.attributes, 0), "cannot prepare the process group");

  std::string path = program.string();
  pid_t pid = -1;
  // A bare program name is looked up on PATH; any other path is used as it stands.
  int rc = program.has_parent_path()
               ? posix_spawn(&pid, path.c_str(), &fa.actions, &attrs.attributes, argv.data(), environ)
               : posix_spawnp(&pid, path.c_str(), &fa.actions, &attrs.attributes, argv.data(), environ);
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "cannot start " + path);
  ChildProcess child;
  child.pid_ = pid;
  return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_), exit_code_(other.exit_code_) {
  other.pid_ = -1;
}

ChildProcess::~ChildProcess() {
  if (pid_ <= 0 || exit_code_) return;
  kill();
  // A killed child normally ends at once; give it a moment to be reaped, never more.
  wait_for(std::chrono::milliseconds(200));
}

bool ChildProcess::wait_for(std::chrono::milliseconds timeout) {
  if (exit_code_) return true;
  if (pid_ <= 0) return false;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      exit_code_ = status_to_code(status);
      return true;
    }
    if (r < 0 && errno != EINTR) {
      // Not our child any more (reaped elsewhere): its end cannot be confirmed.
      return false;
    }
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    if (pause < std::chrono::milliseconds(50)) pause *= 2;
  }
}

void ChildProcess::kill() {
  // The whole group the child leads: a wrapper's children (xvfb-run's X server and TQSL) end
  // with it rather than being left running without their parent.
  if (pid_ > 0 && !exit_code_) ::kill(-pid_, SIGKILL);
}

void ChildProcess::release() {
  if (!exit_code_) pid_ = -1;
}

std::string system_text_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t len = text::utf8_sequence_length(bytes.substr(i));
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
      // Continuation bytes of the same broken sequence make one replacement.
      while (i < bytes.size() && (static_cast<unsigned char>(bytes[i]) & 0xC0) == 0x80 &&
             text::utf8_sequence_length(bytes.substr(i)) == 0)
        ++i;
      continue;
    }
    out.append(bytes.substr(i, len));
    i += len;
  }
  return out;
}

}  // namespace kavrel::platform
#endif
