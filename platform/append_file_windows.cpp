// Windows side of the whole-or-nothing append: a FILE_APPEND_DATA handle (each WriteFile goes
// to the end of the file) under one process lock; a failed write is undone through a second
// handle that may set the end of the file back to the size seen under that lock.
#ifdef _WIN32
#include "platform/append_file.h"
#include "platform/immortal.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "platform/windows_handle.h"

#include <algorithm>
#include <mutex>
#include <system_error>

namespace kavrel::platform {
namespace {

std::mutex& append_mutex() {
  static platform::Immortal<std::mutex> m;  // never destroyed: appends may run during static destruction
  return *m;
}

std::string reason(DWORD code) { return std::system_category().message(static_cast<int>(code)); }

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Sets the end of the file back to size; empty text on success, else the reason.
std::string cut_back(const std::filesystem::path& path, LARGE_INTEGER size) {
  const UniqueWindowsHandle writer(CreateFileW(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                                               FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!writer) return reason(GetLastError());
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile = size;
  if (!SetFileInformationByHandle(writer.get(), FileEndOfFileInfo, &end, sizeof end)) {
    return reason(GetLastError());
  }
  return {};
}

}  // namespace

std::uint64_t append_whole_or_nothing(const std::filesystem::path& path, std::string_view bytes) {
  std::lock_guard turn(append_mutex());
  const UniqueWindowsHandle file(CreateFileW(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE, kShareAll, nullptr,
                                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) throw AppendError(AppendError::Stage::open, reason(GetLastError()));

  LARGE_INTEGER before{};
  if (!GetFileSizeEx(file.get(), &before)) throw AppendError(AppendError::Stage::open, reason(GetLastError()));

  // Normally one write; a short one is continued, and the first failure undoes the whole append.
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::size_t chunk = std::min<std::size_t>(bytes.size() - done, 0x40000000);
    DWORD written = 0;
    const BOOL ok = WriteFile(file.get(), bytes.data() + done, static_cast<DWORD>(chunk), &written, nullptr);
    done += written;
    if (ok && written > 0) continue;
    std::string why = ok ? reason(ERROR_DISK_FULL) : reason(GetLastError());
    if (done > 0) {
      const std::string cut = cut_back(path, before);
      if (!cut.empty()) why += "; cutting the file back failed: " + cut;
    }
    throw AppendError(AppendError::Stage::write, why);
  }
  return static_cast<std::uint64_t>(before.QuadPart);
}

}  // namespace kavrel::platform
#endif
