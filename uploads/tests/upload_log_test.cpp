// The upload logs: each file gets its own channel, in the folder it names, whatever that
// folder's name holds.
#include <gtest/gtest.h>

#include "uploads/tests/upload_test_support.h"
#include "uploads/upload_log.h"

namespace kavrel::uploads {
namespace {

class UploadLog : public test_support::UploadDirs {};

// On Windows spdlog must open the file by its wide name: through the ANSI API a folder such as
// "Logs_é_日本" would be another folder (or none).
TEST_F(UploadLog, WritesIntoAFolderNamedOutsideAscii) {
  const std::filesystem::path folder = logs_ / std::filesystem::path(u8"Logs_é_日本");
  log_line(upload_logs_->channel("eqsl", folder / "eqsl_upload_log.txt"), "first line");
  log_line(upload_logs_->channel("eqsl", logs_ / "eqsl_upload_log.txt"), "other file");
  const std::string text = test_support::read_text(folder / "eqsl_upload_log.txt");
  EXPECT_NE(text.find(" - first line"), std::string::npos) << text;
  EXPECT_EQ(text.find("other file"), std::string::npos) << text;
  EXPECT_EQ(test_support::list_dir(logs_).size(), 2u);  // the folder and the other file, nothing else
}

}  // namespace
}  // namespace kavrel::uploads
