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

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "platform/platform.h"

namespace kavrel::platform {
namespace {
constexpr std::int64_t UNITS_PER_SECOND = 10000000;  // 100-ns ticks since 1601

std::int64_t to_ticks(FILETIME t) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
}
}  // namespace

std::string read_file_bytes(const std::filesystem::path& path) {
  std::FILE* f = _wfopen(path.c_str(), L"rb");
  if (!f) throw std::system_error(errno, std::system_category());
  struct Closer {
    std::FILE* f;
    ~Closer() { std::fclose(f); }
  } closer{f};
  std::string raw;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) raw.append(buf, n);
  if (std::ferror(f)) throw std::system_error(errno, std::system_category());
  return raw;
}

std::int64_t file_time_units_per_second() { return UNITS_PER_SECOND; }

std::int64_t file_clock_now() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return to_ticks(now);
}

std::optional<FileStamp> file_stamp(const std::filesystem::path& path) {
  HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  struct HandleCloser {
    HANDLE h;
    ~HandleCloser() { CloseHandle(h); }
  } closer{h};
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return std::nullopt;
  FileStamp s;
  s.volume = info.dwVolumeSerialNumber;
  s.file_id = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  s.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  s.modified = to_ticks(info.ftLastWriteTime);
  return s;
}

std::filesystem::path create_temp_file(std::string_view prefix, std::string_view suffix,
                                       std::string_view content) {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  if (ec) throw TempFileError("no temporary directory: " + ec.message());
  std::string bytes = native_line_ends(content);
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char part[17];
    std::snprintf(part, sizeof part, "%08x%08x", rd(), rd());
    std::filesystem::path path = dir / (std::string(prefix) + part + std::string(suffix));
    std::FILE* f = _wfopen(path.c_str(), L"wbx");
    if (!f) {
      if (errno == EEXIST) continue;
      throw TempFileError("cannot create " + path.string() + ": " + std::strerror(errno));
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
      std::filesystem::remove(path, ec);
      throw TempFileError("cannot write " + path.string());
    }
    return path;
  }
  throw TempFileError("cannot create a unique temporary file");
}

bool is_sharing_violation(const std::error_code& ec) {
  return ec.value() == ERROR_SHARING_VIOLATION;  // still open elsewhere
}

std::tm utc_calendar(std::time_t t) {
  std::tm tm{};
  gmtime_s(&tm, &t);
  return tm;
}

}  // namespace kavrel::platform
#endif
