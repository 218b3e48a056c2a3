// The log directory from [Logging] LOG_DIR or the platform's default; the HTTPS_CA_FILE path.
#include "log_server/paths.h"

#include "platform/files.h"
#include "platform/platform.h"
#include "text/text.h"

namespace kavrel::log_server {

std::filesystem::path log_dir_from(const formats::Settings& settings) {
  if (auto dir = settings.get("Logging", "LOG_DIR"); dir && !dir->empty()) {
    const std::filesystem::path p = platform::path_from_utf8(*dir);
    return p.is_absolute() ? p : platform::program_dir() / p;
  }
  return platform::default_log_dir();
}

std::filesystem::path https_ca_file_from(const formats::Settings& settings) {
  const std::string file = text::trim(settings.get("Logging", "HTTPS_CA_FILE", ""));
  if (file.empty()) return {};
  const std::filesystem::path p = platform::path_from_utf8(file);
  return p.is_absolute() ? p : platform::program_dir() / p;
}

}  // namespace kavrel::log_server
