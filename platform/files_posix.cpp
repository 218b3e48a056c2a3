// POSIX side of the file facilities: stdio reads, stat stamps, mkstemps.
#ifndef _WIN32
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "platform/platform.h"

namespace kavrel::platform {
namespace {
constexpr std::int64_t UNITS_PER_SECOND = 1000000000;  // ns since 1970
}  // namespace

std::int64_t file_time_units_per_second() { return UNITS_PER_SECOND; }

std::int64_t file_clock_now() {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec) * UNITS_PER_SECOND + now.tv_nsec;
}

std::optional<FileStamp> file_stamp(const std::filesystem::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  FileStamp s;
  s.volume = static_cast<std::uint64_t>(st.st_dev);
  s.file_id = static_cast<std::uint64_t>(st.st_ino);
  s.size = static_cast<std::uint64_t>(st.st_size);
  s.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * UNITS_PER_SECOND + st.st_mtim.tv_nsec;
  s.changed = static_cast<std::int64_t>(st.st_ctim.tv_sec) * UNITS_PER_SECOND + st.st_ctim.tv_nsec;
  return s;
}

namespace {
std::filesystem::path temp_dir_or_system(const std::filesystem::path& dir) {
  if (!dir.empty()) return dir;
  std::error_code ec;
  std::filesystem::path system = std::filesystem::temp_directory_path(ec);
  if (ec) throw TempFileError("no temporary directory: " + ec.message());
  return system;
}
}  // namespace

std::filesystem::path create_temp_file(std::string_view prefix, std::string_view suffix,
                                       std::string_view content, const std::filesystem::path& temp_dir) {
  const std::filesystem::path dir = temp_dir_or_system(temp_dir);
  std::string bytes = native_line_ends(content);
  std::string name = (dir / (std::string(prefix) + "XXXXXX" + std::string(suffix))).string();
  int fd = mkstemps(name.data(), static_cast<int>(suffix.size()));
  if (fd < 0) throw TempFileError("cannot create a temporary file: " + std::string(std::strerror(errno)));
  std::size_t done = 0;
  bool ok = true;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  ok = ::close(fd) == 0 && ok;
  if (!ok) {
    ::unlink(name.c_str());
    throw TempFileError("cannot write " + name);
  }
  return std::filesystem::path(name);
}

bool is_sharing_violation(const std::error_code&) { return false; }

UniqueFile open_temp_output_file(const std::filesystem::path& given) {
  // In the given directory, else in the one the environment names (TMPDIR), as on Windows;
  // tmpfile() would always take /tmp.
  std::error_code ec;
  const std::filesystem::path dir = given.empty() ? std::filesystem::temp_directory_path(ec) : given;
  if (ec) throw TempFileError("no temporary directory: " + ec.message());
  std::string name = (dir / "kavrel_out_XXXXXX").string();
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) throw TempFileError(std::string("cannot open an output file: ") + std::strerror(errno));
  ::unlink(name.c_str());  // nameless from here on: gone with its last descriptor
  UniqueFile file(::fdopen(fd, "w+b"));
  if (!file) {
    const int error = errno;
    ::close(fd);
    throw TempFileError(std::string("cannot open an output file: ") + std::strerror(error));
  }
  return file;
}

std::tm utc_calendar(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  return tm;
}

namespace {
[[noreturn]] void throw_errno(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

void sync_path(const std::filesystem::path& path, int flags, const std::string& what) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) throw_errno(errno, what);
  const int rc = ::fsync(fd);
  const int error = errno;
  ::close(fd);
  if (rc != 0) throw_errno(error, what);
}
}  // namespace

void publish_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  sync_path(from, O_RDONLY, "cannot sync " + from.string());
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    const int error = errno;
    if (error != EINVAL && error != ENOSYS) throw_errno(error, "cannot rename to " + to.string());
    // A file system without the no-replace rename: test, then rename.
    struct stat st;
    if (::lstat(to.c_str(), &st) == 0) throw_errno(EEXIST, "cannot rename to " + to.string());
    if (::rename(from.c_str(), to.c_str()) != 0) throw_errno(errno, "cannot rename to " + to.string());
  }
  std::filesystem::path dir = to.parent_path();
  if (dir.empty()) dir = ".";
  sync_path(dir, O_RDONLY | O_DIRECTORY, "cannot sync " + dir.string());
}

}  // namespace kavrel::platform
#endif
