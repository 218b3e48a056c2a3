// Named log channels of the HTTP uploaders, each with one basic file sink, never registered with
// spdlog's registry (so nothing reaches the console or a default logger).
#include "uploads/upload_log.h"

#include "platform/immortal.h"

#include <spdlog/sinks/basic_file_sink.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "platform/console.h"

namespace kavrel::uploads {
using namespace kavrel::platform;
namespace {

struct Channels {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<spdlog::logger>> open;
};

Channels& channels() {
  static platform::Immortal<Channels> c;   // never destroyed: the worker may log until the process ends
  return *c;
}

}  // namespace

spdlog::logger& upload_log_channel(const std::string& name, const std::filesystem::path& file) {
  Channels& c = channels();
  std::lock_guard lock(c.mutex);
  const std::string key = file.string();
  auto it = c.open.find(key);
  if (it != c.open.end()) return *it->second;

  std::filesystem::create_directories(file.parent_path());
  const std::filesystem::path& path = file;
  // Wide file names on Windows (SPDLOG_WCHAR_FILENAMES there): the ANSI API would miss "é".
  auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(spdlog::filename_t(path.native()), false);
  auto logger = std::make_shared<spdlog::logger>(name, std::move(sink));
  logger->set_pattern("%Y-%m-%d %H:%M:%S,%e - %v", spdlog::pattern_time_type::local);
  logger->set_level(spdlog::level::trace);
  logger->flush_on(spdlog::level::trace);
  logger->set_error_handler([name](const std::string& message) {
    console_err("[UPLOAD ERROR] " + name + " log line could not be written: " + message);
  });
  c.open.emplace(key, logger);
  return *logger;
}

void close_upload_log_channels_for_testing() {
  Channels& c = channels();
  std::lock_guard lock(c.mutex);
  c.open.clear();
}

}  // namespace kavrel::uploads
