// Manual QSO entry (/satlogmanual): strict validation, UTC or local time, the duplicate test
// under manual_log_lock, then the same QsoRecorder as an automatic QSO. Route threads call it;
// the normalisers (time context, date and time prefixes) are pure and shared with the search.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "formats/json.h"
#include "formats/settings.h"
#include "log_server/qso_recorder.h"

namespace kavrel::log_server {

// A request as it passed validation; the QSO time is in UTC.
struct ManualQso {
  std::string call;
  std::string satellite;
  std::string mode;
  std::string band;
  std::string country;
  std::int64_t uplink_hz = 0;
  std::int64_t downlink_hz = 0;
  std::chrono::sys_seconds qso_datetime{};
};

// Result object: {status "ok", file, call} or {status "duplicate", message}. Validation failures
// throw RequestError; file and database failures throw other exceptions.
// The recording goes through recorder (its logbook files, its upload worker).
formats::JsonObject record_manual_kavrel_qso(const formats::JsonValue& data,
                                             std::shared_ptr<const formats::Settings> settings,
                                             const QsoRecorder& recorder,
                                             std::optional<std::chrono::sys_seconds> now = {});

// Checks every member in a fixed order; the first failure throws RequestError with its message.
// now: the current moment (default: the clock), used for an omitted date or time.
ManualQso validate_manual_kavrel_qso(const formats::JsonValue& data,
                                     std::optional<std::chrono::sys_seconds> now = {});

// (basis "UTC"/"LOCAL", effective offset in minutes). Null reads as the default ("UTC", 0).
// Throws RequestError "Invalid time basis" / "Invalid UTC offset".
std::pair<std::string, int> log_time_context(const formats::JsonValue& time_basis,
                                              const formats::JsonValue& utc_offset_minutes);
// Compact date prefix: "", YYYY, YYYYMM or YYYYMMDD. Throws RequestError.
std::string log_date_prefix(const formats::JsonValue& value);
// Compact time prefix: "", HH, HHMM or HHMMSS. Throws RequestError.
std::string log_time_prefix(const formats::JsonValue& value);

// Text of a request member: a string as sent, a number by its shortest decimal text, null as
// empty text; nullopt for true/false, lists and objects, which callers refuse with their own
// message.
std::optional<std::string> member_text(const formats::JsonValue& value);

}  // namespace kavrel::log_server
