// The eQSL and Club Log upload logs: one named spdlog channel per service, writing only to its
// file in the log directory (local time with milliseconds, flushed at every line). Used on the
// upload worker thread only.
#pragma once

#include <spdlog/logger.h>

#include <string>

namespace kavrel {

// The channel, set up on first use: creates the log directory and opens log_dir/file_name for
// appending. Throws (std::filesystem_error, spdlog::spdlog_ex) when either fails; the next call
// tries again. The channel stays open until the process ends.
spdlog::logger& upload_log_channel(const std::string& name, const std::string& file_name);

// Tests only: closes every channel, so the next use opens the file in the current log directory.
void close_upload_log_channels_for_testing();

}  // namespace kavrel

namespace kavrel {
// Writes one line as it stands (no format placeholders are interpreted).
inline void log_line(spdlog::logger& channel, const std::string& message) {
  channel.log(spdlog::level::info, spdlog::string_view_t(message.data(), message.size()));
}
}  // namespace kavrel
