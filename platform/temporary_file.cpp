// The temporary file's owner: the same on every system (the file is made by create_temp_file).
#include "platform/temporary_file.h"

#include <utility>

#include "platform/files.h"

namespace kavrel::platform {

TemporaryFile TemporaryFile::create(std::string_view prefix, std::string_view suffix, std::string_view content,
                                    const std::filesystem::path& dir) {
  return TemporaryFile(create_temp_file(prefix, suffix, content, dir));
}

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : path_(std::move(other.path_)), kept_(std::exchange(other.kept_, true)) {}

TemporaryFile& TemporaryFile::operator=(TemporaryFile&& other) noexcept {
  if (this == &other) return *this;
  if (!kept_) try_remove();
  path_ = std::move(other.path_);
  kept_ = std::exchange(other.kept_, true);
  return *this;
}

TemporaryFile::~TemporaryFile() {
  if (!kept_) try_remove();
}

void TemporaryFile::remove() { std::filesystem::remove(path_); }

std::error_code TemporaryFile::try_remove() noexcept {
  std::error_code ec;
  std::filesystem::remove(path_, ec);
  return ec;
}

}  // namespace kavrel::platform
