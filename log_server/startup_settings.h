// The [Logging] values that the start-up checks before the logbook is prepared, beyond their
// readability: the station values every ADIF record carries, BACKUP_DAYS and QSO_BROADCAST. The main thread
// calls these once at start-up.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "formats/settings.h"

namespace kavrel::log_server {

constexpr int DEFAULT_BACKUP_DAYS = 14;

// [Logging] BACKUP_DAYS: how many daily backups to keep (0: none), DEFAULT_BACKUP_DAYS when the
// key is absent; nullopt when the value is not a whole number of 0 or more (digits only).
std::optional<int> backup_days_from(const formats::Settings& settings);

// One "[KAVREL LOG ERROR] settings.ini: ..." line per value that stops the start (a station
// value an ADIF record cannot carry, an unusable BACKUP_DAYS, an HTTPS_CA_FILE that cannot be
// read or holds no PEM certificate, a QSO_BROADCAST that is not a list of host:port); empty when
// all are usable.
std::vector<std::string> startup_setting_problems(const formats::Settings& settings);

}  // namespace kavrel::log_server
