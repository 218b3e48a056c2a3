// The eQSL and Club Log upload logs: one named spdlog channel per service, writing only to its
// file in the log directory (local time with milliseconds, flushed at every line). Used on the
// upload worker thread only.
#pragma once

#include <spdlog/logger.h>

#include <filesystem>
#include <string>

namespace kavrel::uploads {

// The channel of one log file, set up on its first use: creates the file's directory and opens
// the file for appending. Throws (std::filesystem_error, spdlog::spdlog_ex) when either fails;
// the next call tries again. The channel stays open until the process ends.
spdlog::logger& upload_log_channel(const std::string& name, const std::filesystem::path& file);

// Tests only: closes every channel, so the next use opens its file anew.
void close_upload_log_channels_for_testing();

}  // namespace kavrel::uploads

namespace kavrel::uploads {
// Writes one line as it stands (no format placeholders are interpreted).
inline void log_line(spdlog::logger& channel, const std::string& message) {
  channel.log(spdlog::level::info, spdlog::string_view_t(message.data(), message.size()));
}
}  // namespace kavrel::uploads
