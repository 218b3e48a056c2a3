// Named log channels of the HTTP uploaders, each with one basic file sink, never registered with
// spdlog's registry (so nothing reaches the console or a default logger).
#include "uploads/upload_log.h"

#include <spdlog/sinks/basic_file_sink.h>

#include "platform/console.h"

namespace kavrel::uploads {

spdlog::logger& UploadLogs::channel(const std::string& name, const std::filesystem::path& file) {
  std::lock_guard lock(mutex_);
  const std::string key = file.string();
  auto it = open_.find(key);
  if (it != open_.end()) return *it->second;

  std::filesystem::create_directories(file.parent_path());
  // Wide file names on Windows (SPDLOG_WCHAR_FILENAMES there): the ANSI API would miss "é".
  auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(spdlog::filename_t(file.native()), false);
  auto logger = std::make_shared<spdlog::logger>(name, std::move(sink));
  logger->set_pattern("%Y-%m-%d %H:%M:%S,%e - %v", spdlog::pattern_time_type::local);
  logger->set_level(spdlog::level::trace);
  logger->flush_on(spdlog::level::trace);
  logger->set_error_handler([name](const std::string& message) {
    platform::console_err("[UPLOAD ERROR] " + name + " log line could not be written: " + message);
  });
  open_.emplace(key, logger);
  return *logger;
}

}  // namespace kavrel::uploads
