// Shared fixture pieces of the upload tests: private temporary and log directories with the
// uploaders' options over them, settings from text, small files and scripts.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "formats/settings.h"
#include "logbook/logbook_paths.h"
#include "uploads/upload_worker.h"
#include "test_support/scratch_dir.h"
#include "text/text.h"
#include "uploads/upload_log.h"
#include "uploads/uploader_options.h"

namespace kavrel::test_support {
namespace fs = std::filesystem;

inline std::string read_text(const fs::path& p) { return test_support::read_bytes(p); }
inline void write_text(const fs::path& p, const std::string& text) { test_support::write_bytes(p, text); }

inline void write_script(const fs::path& p, const std::string& body) {
  write_text(p, "#!/bin/sh\n" + body);
  fs::permissions(p, fs::perms::owner_all);
}

// A queued upload as the intake queues it, without the ledger's fields.
inline uploads::UploadItem upload_item(std::string adi, std::shared_ptr<const formats::Settings> settings) {
  uploads::UploadItem item;
  item.adi = std::move(adi);
  item.settings = std::move(settings);
  return item;
}

inline std::shared_ptr<const formats::Settings> settings_from(const std::string& logging_body) {
  return std::make_shared<const formats::Settings>(formats::Settings::parse("[Logging]\n" + logging_body));
}

// The three secrets of the echo tests: eQSL's password, Club Log's password and API key.
inline const std::vector<std::string> ECHOED_SECRETS = {"eq-Pw-7731", "cl-Pw-4417", "cl-Key-9920"};

// eQSL and Club Log settings holding ECHOED_SECRETS, both sending to echo_url.
inline std::shared_ptr<const formats::Settings> echo_settings(const std::string& echo_url) {
  const auto& s = ECHOED_SECRETS;
  return settings_from("EQSL_USER_ID=JA1AB\nEQSL_PASSWORD=" + s[0] + "\nEQSL_API_URL=" + echo_url +
                       "\nCLUBLOG_EMAIL=op@example.org\nclublog_call=JA1AB\nCLUBLOG_PASSWORD=" + s[1] +
                       "\nCLUBLOG_API_KEY=" + s[2] + "\nCLUBLOG_API_URL=" + echo_url + "\n");
}

// Each of ECHOED_SECRETS reached the endpoint (sent) and shows, as written or in capitals, in
// none of the texts shown (console, logs).
inline void expect_echoed_secrets_hidden(const std::string& sent, const std::vector<std::string>& shown_texts) {
  for (const std::string& secret : ECHOED_SECRETS) {
    SCOPED_TRACE(secret);
    EXPECT_NE(sent.find(secret), std::string::npos);  // the endpoint did get it
    for (const std::string& form : {secret, text::upper_ascii(secret)}) {
      for (const std::string& text : shown_texts) EXPECT_EQ(text.find(form), std::string::npos) << text;
    }
  }
}

// A fresh directory per test: tmp/ as the uploaders' temporary directory, logs/ as their log
// directory, with upload logs, an HTTPS client and a DXCC lookup (of logs/) of the test's own.
class UploadDirs : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_.emplace("kavrel_upload_test");
    root_ = scratch_->path();
    tmp_ = root_ / "tmp";
    logs_ = root_ / "logs";
    fs::create_directories(tmp_);
    dxcc_ = std::make_shared<const logbook::DxccLookup>(logbook::LogbookPaths::in(logs_).dxcc_db);
  }
  void TearDown() override {
    upload_logs_.reset();  // closes the log files before their folder goes
    scratch_.reset();
  }

  // The uploaders' options: the directories as they are now, the test's logs and client.
  uploads::UploaderOptions options() const {
    return {.log_dir = logs_, .temp_dir = tmp_, .logs = upload_logs_, .https = https_, .dxcc = dxcc_,
            .satellites = nullptr};
  }
  // New upload logs: the next line of each log opens its file anew.
  void reopen_upload_logs() { upload_logs_ = std::make_shared<uploads::UploadLogs>(); }

  std::optional<test_support::ScratchDir> scratch_;
  fs::path root_, tmp_, logs_;
  std::shared_ptr<uploads::UploadLogs> upload_logs_ = std::make_shared<uploads::UploadLogs>();
  std::shared_ptr<const uploads::HttpsClient> https_ = std::make_shared<const uploads::HttpsClient>();
  std::shared_ptr<const logbook::DxccLookup> dxcc_;
};

}  // namespace kavrel::test_support
