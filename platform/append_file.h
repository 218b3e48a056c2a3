// Whole-or-nothing appends to a text file shared by many threads (the monthly ADIF logs).
// Any thread may call append_whole_or_nothing; appends of this process take turns on one lock,
// so a failed append that cuts the file back never cuts another thread's record.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kavrel::platform {

// Why an append failed. what() is the system's reason only, without the path.
class AppendError : public std::runtime_error {
 public:
  enum class Stage { open, write };
  AppendError(Stage stage, const std::string& reason) : std::runtime_error(reason), stage_(stage) {}
  Stage stage() const { return stage_; }

 private:
  Stage stage_;
};

// Appends bytes (written as they are: no line-end translation) to the end of the file at path,
// creating it when missing. Either every byte is appended or the file is left at its size from
// before the call: a failed or short write (disk full, file size limit) cuts the file back and
// throws AppendError. Opening failures throw AppendError with Stage::open. Returns where the bytes
// begin in the file (its size before the append, seen under the lock).
std::uint64_t append_whole_or_nothing(const std::filesystem::path& path, std::string_view bytes);

}  // namespace kavrel::platform
