// The log directory from [Logging] LOG_DIR or the platform's default.
#include "log_server/paths.h"

#include "platform/files.h"
#include "platform/platform.h"

namespace kavrel::log_server {

std::filesystem::path log_dir_from(const formats::Settings& settings) {
  if (auto dir = settings.get("Logging", "LOG_DIR"); dir && !dir->empty()) {
    const std::filesystem::path p = platform::path_from_utf8(*dir);
    return p.is_absolute() ? p : platform::program_dir() / p;
  }
  return platform::default_log_dir();
}

}  // namespace kavrel::log_server
