// The eQSL and Club Log upload logs: one named spdlog channel per file, writing only to that file
// (local time with milliseconds, flushed at every line). The log server owns one UploadLogs and
// the uploaders share it (a shared_ptr in their options), so it lives as long as any upload that
// may still log; its channels are used on the upload worker thread, channel() from any thread.
#pragma once

#include <spdlog/logger.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace kavrel::uploads {

class UploadLogs {
 public:
  UploadLogs() = default;
  UploadLogs(const UploadLogs&) = delete;
  UploadLogs& operator=(const UploadLogs&) = delete;

  // The channel of one log file, set up on its first use: creates the file's directory and
  // opens the file for appending. Throws (std::filesystem_error, spdlog::spdlog_ex) when either
  // fails; the next call tries again. The channel stays open as long as this object.
  spdlog::logger& channel(const std::string& name, const std::filesystem::path& file);

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<spdlog::logger>> open_;  // by file path
};

// Writes one line as it stands (no format placeholders are interpreted).
inline void log_line(spdlog::logger& channel, const std::string& message) {
  channel.log(spdlog::level::info, spdlog::string_view_t(message.data(), message.size()));
}

}  // namespace kavrel::uploads
