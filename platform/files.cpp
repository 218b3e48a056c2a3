// The file facilities that read the same on every system: whole-file reads (only the open
// differs: wide names on Windows) and UTF-8 text as a path. Any thread.
#include "platform/files.h"

#include <cerrno>
#include <cstdio>

#include "platform/unique_handle.h"

namespace kavrel::platform {

std::string read_file_bytes(const std::filesystem::path& path, std::uint64_t from) {
#ifdef _WIN32
  const UniqueFile file(_wfopen(path.c_str(), L"rb"));
#else
  const UniqueFile file(std::fopen(path.c_str(), "rb"));
#endif
  if (!file) throw std::system_error(errno, std::system_category());
  std::FILE* f = file.get();
  if (from > 0) {
#ifdef _WIN32
    const int sought = _fseeki64(f, static_cast<__int64>(from), SEEK_SET);
#else
    const int sought = fseeko(f, static_cast<off_t>(from), SEEK_SET);
#endif
    if (sought != 0) throw std::system_error(errno, std::system_category());
  }
  std::string raw;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) raw.append(buf, n);
  if (std::ferror(f)) throw std::system_error(errno, std::system_category());
  return raw;
}

std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace kavrel::platform
