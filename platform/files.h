// File facilities whose calls differ between Windows and POSIX: whole-file reads, the identity
// stamp of a file version, unique temporary files, and how the file system names files.
// Any thread may call these; nothing here keeps state between calls.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/unique_handle.h"

namespace kavrel::platform {

// Whether the file system compares file names without regard to case (Windows).
#ifdef _WIN32
constexpr bool FILE_NAMES_IGNORE_CASE = true;
#else
constexpr bool FILE_NAMES_IGNORE_CASE = false;
#endif

// The whole content of a file, read in binary; with from, the bytes from that offset on (none
// when the file is shorter). Throws std::system_error carrying the system's error code when the
// file cannot be opened or read.
std::string read_file_bytes(const std::filesystem::path& path, std::uint64_t from = 0);

// What identifies one version of a file: a replacement or a rewrite changes at least one field.
struct FileStamp {
  std::uint64_t volume = 0;
  std::uint64_t file_id = 0;
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // file time units (file_time_units_per_second)
  std::int64_t changed = 0;   // POSIX status change time; 0 on Windows
  bool operator==(const FileStamp&) const = default;
};
// The file's stamp, or nullopt when it cannot be read (missing file, no access).
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);
// The current time in the units of FileStamp::modified, and how many of them make a second.
std::int64_t file_clock_now();
std::int64_t file_time_units_per_second();

// A new file of dir (empty: the system's temporary directory) named prefix + a unique part +
// suffix, holding content with the platform's line ends. Throws TempFileError with a description
// when it fails; a file that could not be written whole is removed.
class TempFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
std::filesystem::path create_temp_file(std::string_view prefix, std::string_view suffix,
                                       std::string_view content, const std::filesystem::path& dir = {});

// UTF-8 text (a setting, a command-line value) as a path on every platform. A path built from a
// narrow string reads it in the system's native narrow encoding, which on Windows is the ANSI
// code page, so "Logs_é" would name another folder.
std::filesystem::path path_from_utf8(std::string_view text);

// An anonymous temporary file for a child's output, open for reading and writing in binary,
// removed when it is closed, made in dir (empty: the temporary directory the environment names,
// TMPDIR; TMP or TEMP on Windows, never a drive's root). Throws TempFileError.
UniqueFile open_temp_output_file(const std::filesystem::path& dir = {});

// Whether a failed removal means the file is still open elsewhere (Windows' sharing violation).
bool is_sharing_violation(const std::error_code& ec);

// The calendar fields of a moment in UTC.
std::tm utc_calendar(std::time_t t);

// Puts a complete file under its final name: syncs the content of `from` to the disk, renames it
// to `to` (same directory) unless `to` exists, then syncs the directory, so that after a crash or
// power loss `to` is either absent or whole. Throws std::system_error: errc::file_exists when
// `to` exists (`from` is left in place), the system's code otherwise.
void publish_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace kavrel::platform
