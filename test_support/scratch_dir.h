// Scratch directories and small file helpers shared by the tests. A ScratchDir is a new, empty
// directory under the system's temporary directory, removed with everything in it when the
// object goes. Any thread may use its own objects.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kavrel::test_support {

class ScratchDir {
 public:
  // A fresh directory named <prefix>_<unique part>.
  explicit ScratchDir(std::string_view prefix = "kavrel_test");
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The whole content of a file, bytes as they are (empty when it cannot be read).
std::string read_bytes(const std::filesystem::path& p);
// Replaces the file's content with these bytes.
void write_bytes(const std::filesystem::path& p, const std::string& bytes);
// The names of a directory's entries (none when it does not exist), in no particular order.
std::vector<std::string> list_dir(const std::filesystem::path& dir);

}  // namespace kavrel::test_support
