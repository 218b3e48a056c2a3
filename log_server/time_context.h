// The time basis of a request and the date and time prefixes that manual entry and the logbook
// search both read, with their messages. Pure functions; any thread may call them.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "formats/json.h"

namespace kavrel::log_server {

inline constexpr std::string_view DATE_FORMAT_MESSAGE = "DATE: use YYYY, YYYY/MM or YYYY/MM/DD";
inline constexpr std::string_view TIME_FORMAT_MESSAGE = "TIME: use HH, HH:MM or HH:MM:SS";

// The basis ("UTC" or "LOCAL") and the offset it applies: the given offset for LOCAL, 0 for UTC.
struct TimeContext {
  std::string basis = "UTC";
  int offset_minutes = 0;
};

// Null reads as the default ("UTC", 0). The offset is checked whatever the basis.
// Throws RequestError "Invalid time basis" / "Invalid UTC offset".
TimeContext log_time_context(const formats::JsonValue& time_basis,
                             const formats::JsonValue& utc_offset_minutes);
// Compact date prefix: "", YYYY, YYYYMM or YYYYMMDD. Throws RequestError.
std::string log_date_prefix(const formats::JsonValue& value);
// Compact time prefix: "", HH, HHMM or HHMMSS. Throws RequestError.
std::string log_time_prefix(const formats::JsonValue& value);

// YYYYMMDD and HHMMSS of a moment seen at the offset from UTC.
std::pair<std::string, std::string> date_time_digits(std::chrono::sys_seconds utc, int offset_minutes);

// Text of a request member: a string as sent, a number by its shortest decimal text, null as
// empty text; nullopt for true/false, lists and objects, which callers refuse with their own
// message.
std::optional<std::string> member_text(const formats::JsonValue& value);

}  // namespace kavrel::log_server
