// Windows side of the file facilities: wide-character stdio, handle information, exclusive
// creation of temporary files.
#ifdef _WIN32
#include "platform/files.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <random>
#include <system_error>

#include "platform/platform.h"
#include "platform/windows_handle.h"

namespace kavrel::platform {
namespace {
constexpr std::int64_t UNITS_PER_SECOND = 10000000;  // 100-ns ticks since 1601

std::int64_t to_ticks(FILETIME t) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
}
}  // namespace

std::int64_t file_time_units_per_second() { return UNITS_PER_SECOND; }

std::int64_t file_clock_now() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return to_ticks(now);
}

std::optional<FileStamp> file_stamp(const std::filesystem::path& path) {
  const UniqueWindowsHandle file(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file.get(), &info)) return std::nullopt;
  FileStamp s;
  s.volume = info.dwVolumeSerialNumber;
  s.file_id = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  s.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  s.modified = to_ticks(info.ftLastWriteTime);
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
  std::error_code ec;
  const std::filesystem::path dir = temp_dir_or_system(temp_dir);
  const std::string bytes = native_line_ends(content);
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char part[17];
    std::snprintf(part, sizeof part, "%08x%08x", rd(), rd());
    const std::filesystem::path path =
        dir / path_from_utf8(std::string(prefix) + part + std::string(suffix));
    // CREATE_NEW fails on a file that exists: the name is ours alone.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
      throw TempFileError("cannot create " + path_text(path) + ": " +
                          std::system_category().message(static_cast<int>(error)));
    }
    DWORD written = 0;
    bool ok = bytes.empty() ||
              (WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
               written == bytes.size());
    ok = CloseHandle(h) && ok;
    if (!ok) {
      std::filesystem::remove(path, ec);
      throw TempFileError("cannot write " + path_text(path));
    }
    return path;
  }
  throw TempFileError("cannot create a unique temporary file");
}

UniqueFile open_temp_output_file(const std::filesystem::path& temp_dir) {
  const std::filesystem::path dir = temp_dir_or_system(temp_dir);
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    wchar_t part[32];
    std::swprintf(part, 32, L"kavrel_out_%08x%08x.tmp", rd(), rd());
    const std::filesystem::path path = dir / part;
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
      throw TempFileError("cannot open an output file: " +
                          std::system_category().message(static_cast<int>(error)));
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
    if (fd < 0) {
      CloseHandle(h);
      throw TempFileError("cannot open an output file");
    }
    UniqueFile file(_fdopen(fd, "w+b"));
    if (!file) {
      _close(fd);
      throw TempFileError("cannot open an output file");
    }
    return file;
  }
  throw TempFileError("cannot open an output file: no unique name");
}

bool is_sharing_violation(const std::error_code& ec) {
  return ec.value() == ERROR_SHARING_VIOLATION;  // still open elsewhere
}

std::tm utc_calendar(std::time_t t) {
  std::tm tm{};
  gmtime_s(&tm, &t);
  return tm;
}

void publish_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  auto fail = [](DWORD error, const std::string& what) {
    throw std::system_error(static_cast<int>(error), std::system_category(), what);
  };
  HANDLE file = CreateFileW(from.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) fail(GetLastError(), "cannot open " + path_text(from));
  const BOOL flushed = FlushFileBuffers(file);
  const DWORD flush_error = GetLastError();
  CloseHandle(file);
  if (!flushed) fail(flush_error, "cannot sync " + path_text(from));
  // Without MOVEFILE_REPLACE_EXISTING an existing target is refused; write-through returns once
  // the new name is on disk.
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) {
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
      throw std::system_error(std::make_error_code(std::errc::file_exists), "cannot rename to " + path_text(to));
    }
    fail(error, "cannot rename to " + path_text(to));
  }
}

}  // namespace kavrel::platform
#endif
