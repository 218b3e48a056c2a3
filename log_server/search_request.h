// The /satsearch request read and checked: every member in a fixed order into the logbook's
// typed filters. Pure; route threads call it, and the fuzz build links it alone.
#pragma once

#include <cstdint>

#include "formats/json.h"
#include "logbook/search.h"

namespace kavrel::log_server {

// The bounds of a page of rows (limit, offset) and their messages.
inline constexpr std::int64_t SEARCH_PAGE_MAX = 1000;
inline constexpr std::int64_t SEARCH_OFFSET_MAX = 1'000'000'000;
inline constexpr const char* SEARCH_LIMIT_MESSAGE = "Invalid limit: a whole number from 0 to 1000";
inline constexpr const char* SEARCH_OFFSET_MESSAGE = "Invalid offset: a whole number from 0, with a limit";

// Absent members read as "" (timeBasis "UTC", utcOffsetMinutes 0). Each check throws
// RequestError with its message, in this order: time basis and offset, year, month, date, time,
// call, satellite, mode, band, country, tx, rx, limit, offset (a page: optional; offset only
// with a limit).
logbook::SearchFilters parse_search_request(const formats::JsonValue& data);

}  // namespace kavrel::log_server
