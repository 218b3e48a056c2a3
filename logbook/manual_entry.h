// Manual QSO entry (/satlogmanual): strict validation, UTC or local time, the duplicate test
// under _manual_log_lock, then the same recording as an automatic QSO. Request threads call it.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "server/json.h"
#include "server/settings.h"

namespace kavrel {

// Result object: {status "ok", file, call} or {status "duplicate", message}. Validation failures
// throw RequestError; file and database failures throw other exceptions.
JsonObject record_manual_kavrel_qso(const JsonValue& data, std::shared_ptr<const Settings> settings,
                                    const std::filesystem::path& db_path,
                                    const std::filesystem::path& log_dir,
                                    std::optional<std::chrono::sys_seconds> now = {});

// (basis "UTC"/"LOCAL", effective offset in minutes). Throws RequestError.
std::pair<std::string, int> _log_time_context(const JsonValue& time_basis,
                                              const JsonValue& utc_offset_minutes);
// Compact date prefix: "", YYYY, YYYYMM or YYYYMMDD. Throws RequestError.
std::string _log_date_prefix(const JsonValue& value);
// Compact time prefix: "", HH, HHMM or HHMMSS. Throws RequestError.
std::string _log_time_prefix(const JsonValue& value);

}  // namespace kavrel
