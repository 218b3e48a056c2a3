// POSIX side of the whole-or-nothing append: O_APPEND writes under one process lock, and
// ftruncate back to the size seen under that lock when a write fails part-way.
#ifndef _WIN32
#include "platform/append_file.h"
#include "platform/immortal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>

namespace kavrel::platform {
namespace {

std::mutex& append_mutex() {
  static platform::Immortal<std::mutex> m;  // never destroyed: appends may run during static destruction
  return *m;
}

std::string reason(int code) { return std::system_category().message(code); }

}  // namespace

std::uint64_t append_whole_or_nothing(const std::filesystem::path& path, std::string_view bytes) {
  std::lock_guard turn(append_mutex());
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw AppendError(AppendError::Stage::open, reason(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  struct stat before {};
  if (::fstat(fd, &before) != 0) throw AppendError(AppendError::Stage::open, reason(errno));

  // Normally one write; a short one is continued, and the first failure undoes the whole append.
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    const int write_error = n < 0 ? errno : ENOSPC;  // 0 bytes written without an error
    std::string why = reason(write_error);
    if (done > 0) {
      int rc;
      do {
        rc = ::ftruncate(fd, before.st_size);
      } while (rc != 0 && errno == EINTR);
      if (rc != 0) why += "; cutting the file back failed: " + reason(errno);
    }
    throw AppendError(AppendError::Stage::write, why);
  }
  return static_cast<std::uint64_t>(before.st_size);
}

}  // namespace kavrel::platform
#endif
