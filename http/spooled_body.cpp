// The spooled reply body: memory up to a bound, then a delete-on-close temporary file.
#include "http/spooled_body.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/files.h"

namespace kavrel::http {
namespace {
// Appends after a spill are gathered into pieces of this size before each file write.
constexpr std::size_t FILE_WRITE_PIECE = std::size_t{64} * 1024;
}  // namespace

SpooledBody::SpooledBody(std::size_t memory_limit) : memory_limit_(memory_limit) {}

void SpooledBody::append(std::string_view bytes) {
  memory_.append(bytes);
  if (!file_ && memory_.size() > memory_limit_) {
    file_ = platform::open_temp_output_file();
    flush_to_file();
  } else if (file_ && memory_.size() >= FILE_WRITE_PIECE) {
    flush_to_file();
  }
}

void SpooledBody::flush_to_file() {
  if (std::fwrite(memory_.data(), 1, memory_.size(), file_.get()) != memory_.size()) {
    throw std::runtime_error(std::string("cannot write a temporary file: ") + std::strerror(errno));
  }
  file_bytes_ += memory_.size();
  memory_.clear();
  // A large first piece leaves no large buffer behind.
  if (memory_.capacity() > 2 * FILE_WRITE_PIECE) memory_.shrink_to_fit();
}

void SpooledBody::set_lead(std::string lead) { lead_ = std::move(lead); }

std::uint64_t SpooledBody::size() const { return lead_.size() + file_bytes_ + memory_.size(); }

std::size_t SpooledBody::read(char* buffer, std::size_t capacity) {
  if (!reading_) {
    reading_ = true;
    if (file_ && (std::fflush(file_.get()) != 0 || std::fseek(file_.get(), 0, SEEK_SET) != 0)) {
      throw std::runtime_error(std::string("cannot read a temporary file: ") + std::strerror(errno));
    }
  }
  if (lead_read_ < lead_.size()) {
    const std::size_t n = std::min(capacity, lead_.size() - lead_read_);
    std::memcpy(buffer, lead_.data() + lead_read_, n);
    lead_read_ += n;
    return n;
  }
  if (file_read_ < file_bytes_) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, file_bytes_ - file_read_));
    const std::size_t n = std::fread(buffer, 1, want, file_.get());
    if (n == 0) throw std::runtime_error("cannot read a temporary file: it ended early");
    file_read_ += n;
    return n;
  }
  const std::size_t n = std::min(capacity, memory_.size() - memory_read_);
  std::memcpy(buffer, memory_.data() + memory_read_, n);
  memory_read_ += n;
  return n;
}

}  // namespace kavrel::http
