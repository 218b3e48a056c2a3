// The ADIF export's query and the paper QSL action's body read and checked into the logbook's
// typed values. Pure; route threads call them, and a fuzz build may link them alone.
#pragma once

#include <string>
#include <string_view>

#include "formats/json.h"
#include "logbook/adif_export.h"
#include "logbook/paper_qsl.h"

namespace kavrel::log_server {

// "/satexport.adi?since=2025-01-31&satellite=AO-91" (values percent-decoded, "+" a blank):
// since is a date (YYYY-MM-DD or YYYYMMDD: QSOs of that UTC date or later) or "id:N" (the rows
// after row N); satellite a SAT_NAME (any case). No query, or empty values: everything. An
// unknown or repeated name, or a bad value, throws RequestError.
logbook::ExportFilters parse_export_query(std::string_view target);

// POST /satqslrcvd: {"id": 12} or {"call", "qsoDate" (YYYY-MM-DD or YYYYMMDD), "timeOn" (HHMM,
// HHMMSS, HH:MM or HH:MM:SS, UTC), "band", "mode" (both optional)}, with "received" (true or
// false) and "date" (optional: the day the card came, YYYY-MM-DD or YYYYMMDD; empty: today).
struct PaperQslRequest {
  logbook::PaperQslTarget target;
  bool received = true;
  std::string date;  // YYYYMMDD, or empty: the route's today (UTC)
};
// Checks, each a RequestError with its message: received, then id or call/qsoDate/timeOn (and
// band, mode when given), then date.
PaperQslRequest parse_paper_qsl_request(const formats::JsonValue& data);

// A calendar date as YYYYMMDD from "YYYY-MM-DD" or "YYYYMMDD"; empty when it is neither or no
// real date.
std::string read_calendar_date(std::string_view text);

}  // namespace kavrel::log_server
