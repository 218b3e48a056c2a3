// Start-up checks of [Logging] values: station values and BACKUP_DAYS.
#include "log_server/startup_settings.h"

#include <charconv>

#include "logbook/adif.h"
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
  return lines;
}

}  // namespace kavrel::log_server
