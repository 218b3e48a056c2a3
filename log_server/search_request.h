// The /satsearch request read and checked: every member in a fixed order into the logbook's
// typed filters. Pure; route threads call it, and the fuzz build links it alone.
#pragma once

#include "formats/json.h"
#include "logbook/search.h"

namespace kavrel::log_server {

// Absent members read as "" (timeBasis "UTC", utcOffsetMinutes 0). Each check throws
// RequestError with its message, in this order: time basis and offset, year, month, date, time,
// call, satellite, mode, band, country, tx, rx.
logbook::SearchFilters parse_search_request(const formats::JsonValue& data);

}  // namespace kavrel::log_server
