// Start-up checks of [Logging] values: station values, BACKUP_DAYS and HTTPS_CA_FILE.
#include "log_server/startup_settings.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "log_server/paths.h"
#include "log_server/qso_broadcast.h"
#include "logbook/adif.h"
#include "platform/platform.h"
#include "text/text.h"

namespace kavrel::log_server {

std::optional<int> backup_days_from(const formats::Settings& settings) {
  const std::optional<std::string> value = settings.get("Logging", "BACKUP_DAYS");
  if (!value) return DEFAULT_BACKUP_DAYS;
  if (value->empty() || !text::is_ascii_digits(*value)) return std::nullopt;
  int days = 0;
  const char* end = value->data() + value->size();
  const auto [at, ec] = std::from_chars(value->data(), end, days);
  if (ec != std::errc() || at != end) return std::nullopt;  // beyond an int
  return days;
}

namespace {

// Why the CA file cannot serve; empty when it can be read and holds a PEM certificate.
std::string ca_file_problem(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return "does not exist";
  if (std::filesystem::is_directory(file, ec)) return "is a folder, not a file";
  std::ifstream in(file, std::ios::binary);
  if (!in) return "cannot be opened";
  // A CA bundle is at most a few hundred KiB; its first 16 MiB must hold a certificate.
  const std::string_view mark = "-----BEGIN CERTIFICATE-----";
  std::string window;  // a chunk after the end of the one before, which a mark may straddle
  char chunk[64 * 1024];
  for (std::size_t total = 0; total < (16u << 20) && in.read(chunk, sizeof chunk).gcount() > 0;) {
    total += static_cast<std::size_t>(in.gcount());
    window.append(chunk, static_cast<std::size_t>(in.gcount()));
    if (window.find(mark) != std::string::npos) return "";
    window.erase(0, window.size() - std::min(window.size(), mark.size() - 1));
  }
  if (in.bad()) return "cannot be read";
  return "holds no PEM certificate (-----BEGIN CERTIFICATE-----)";
}

}  // namespace

std::vector<std::string> startup_setting_problems(const formats::Settings& settings) {
  std::vector<std::string> lines;
  for (const std::string& key : logbook::station_settings_breaking_records(settings)) {
    lines.push_back("[KAVREL LOG ERROR] settings.ini: " + key +
                    " holds a character an ADIF record cannot carry (<, > or a control character)");
  }
  if (!backup_days_from(settings)) {
    lines.push_back("[KAVREL LOG ERROR] settings.ini: BACKUP_DAYS is not a whole number of 0 or more: " +
                    settings.get("Logging", "BACKUP_DAYS", ""));
  }
  if (const std::filesystem::path ca = https_ca_file_from(settings); !ca.empty()) {
    if (const std::string why = ca_file_problem(ca); !why.empty()) {
      lines.push_back("[KAVREL LOG ERROR] settings.ini: HTTPS_CA_FILE " + platform::path_text(ca) + " " + why);
    }
  }
  if (std::string broadcast = qso_broadcast_problem(settings); !broadcast.empty()) lines.push_back(std::move(broadcast));
  return lines;
}

}  // namespace kavrel::log_server
