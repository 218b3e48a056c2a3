// The /satlogmanual request read and checked: every member in a fixed order, the QSO time in
// UTC or local time, into the QSO to record. Pure (the clock only for an omitted date or time);
// route threads call it, and the fuzz build links it alone.
#pragma once

#include <chrono>
#include <optional>

#include "formats/json.h"
#include "log_server/qso_recorder.h"

namespace kavrel::log_server {

// The first failing check throws RequestError with its message. On success: the validated call,
// satellite, mode, band and country, the frequencies in whole hertz, the QSO time in UTC, and
// six decimals for FREQ and FREQ_RX; last, the own station (parse_own_station).
// now: the current moment (default: the clock), used for an omitted date or time.
QsoToRecord parse_manual_request(const formats::JsonValue& data,
                                 std::optional<std::chrono::sys_seconds> now = {});

}  // namespace kavrel::log_server
