// A reply body written once, front to back, then sent: kept in memory up to a bound and moved
// to a temporary file (removed when closed) beyond it, so a large reply costs no more memory
// than the bound. One thread writes it (the route), then one connection reads it once.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "http/reply.h"
#include "platform/unique_handle.h"

namespace kavrel::http {

class SpooledBody : public BodySource {
 public:
  // Bytes held in memory before the body moves to a temporary file.
  static constexpr std::size_t DEFAULT_MEMORY_LIMIT = std::size_t{1} << 20;

  explicit SpooledBody(std::size_t memory_limit = DEFAULT_MEMORY_LIMIT);

  // Appends bytes. Throws platform::TempFileError or std::runtime_error when the temporary file
  // cannot be opened or written.
  void append(std::string_view bytes);
  // Bytes sent before everything appended, for a beginning known only at the end (a count).
  // Set it before the first read.
  void set_lead(std::string lead);
  // Whether the body has moved to a temporary file.
  bool spilled() const { return static_cast<bool>(file_); }

  std::uint64_t size() const override;
  std::size_t read(char* buffer, std::size_t capacity) override;

 private:
  void flush_to_file();

  std::size_t memory_limit_;
  std::string lead_;
  std::string memory_;  // all appended bytes, or, once spilled, those not yet written to the file
  platform::UniqueFile file_;
  std::uint64_t file_bytes_ = 0;
  // Reading: the lead, then the file (rewound at the first read), then memory_.
  bool reading_ = false;
  std::size_t lead_read_ = 0, memory_read_ = 0;
  std::uint64_t file_read_ = 0;
};

}  // namespace kavrel::http
