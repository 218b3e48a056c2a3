// TemporaryFile: a file worked on for a while and removed when its owner goes, unless kept (a
// file a child program may still be using, a build that was put in place). The owner may be
// moved; one thread at a time uses it.
#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

namespace kavrel::platform {

class TemporaryFile {
 public:
  // A new file of dir (empty: the system's temporary directory) named prefix + a unique part +
  // suffix, holding content with the platform's line ends, as create_temp_file makes it. Throws
  // TempFileError.
  static TemporaryFile create(std::string_view prefix, std::string_view suffix, std::string_view content,
                              const std::filesystem::path& dir = {});
  // The file at path, whether or not it exists yet (one that a later call writes under a name the
  // caller chose).
  explicit TemporaryFile(std::filesystem::path path) noexcept : path_(std::move(path)) {}
  TemporaryFile(TemporaryFile&& other) noexcept;
  // Removes this file (unless kept), then owns the other's.
  TemporaryFile& operator=(TemporaryFile&& other) noexcept;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  // Removes the file unless kept; a failure is ignored (the file stays).
  ~TemporaryFile();

  const std::filesystem::path& path() const noexcept { return path_; }
  // Leaves the file where it is when the owner goes.
  void keep() noexcept { kept_ = true; }
  // Removes the file now; none there is no failure. Throws std::filesystem::filesystem_error.
  void remove();
  // The same, giving the failure instead (empty when removed or none was there).
  std::error_code try_remove() noexcept;

 private:
  std::filesystem::path path_;
  bool kept_ = false;
};

}  // namespace kavrel::platform
