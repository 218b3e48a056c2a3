// Shared fixture pieces of the upload tests: a private temporary directory (used as TMPDIR and
// as the log directory), settings from text, small files and scripts.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "server/settings.h"
#include "uploads/upload_log.h"

namespace kavrel::test {
namespace fs = std::filesystem;

inline std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_text(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

inline void write_script(const fs::path& p, const std::string& body) {
  write_text(p, "#!/bin/sh\n" + body);
  fs::permissions(p, fs::perms::owner_all);
}

inline std::vector<std::string> list_dir(const fs::path& dir) {
  std::vector<std::string> names;
  if (!fs::exists(dir)) return names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

inline std::shared_ptr<const Settings> settings_from(const std::string& logging_body) {
  return std::make_shared<const Settings>(Settings::parse("[Logging]\n" + logging_body));
}

// A fresh directory per test: tmp/ serves as TMPDIR, logs/ as the log directory.
class UploadDirs : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kavrel_upload_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    tmp_ = root_ / "tmp";
    logs_ = root_ / "logs";
    fs::create_directories(tmp_);
    const char* old = std::getenv("TMPDIR");
    old_tmpdir_ = old ? old : "";
    had_tmpdir_ = old != nullptr;
    setenv("TMPDIR", tmp_.c_str(), 1);
    set_log_dir(logs_);
    close_upload_log_channels_for_testing();
  }
  void TearDown() override {
    close_upload_log_channels_for_testing();
    if (had_tmpdir_) {
      setenv("TMPDIR", old_tmpdir_.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  fs::path root_, tmp_, logs_;
  std::string old_tmpdir_;
  bool had_tmpdir_ = false;
};

}  // namespace kavrel::test
