// Logbook search over typed filters: up to nine prefix/substring conditions over qso_log, dates
// and times compared in UTC or at a fixed offset, every matching row returned newest first.
// Request threads call it; it only reads the logbook, through a read-only connection of its own.
// The filters arrive checked and normalised (the log server's request parsing does that).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "logbook/qso_record.h"

namespace kavrel::logbook {

struct SearchFilters {
  int utc_offset_minutes = 0;  // minutes added to UTC for the date and time conditions (-840..840)
  std::string month;           // "01".."12": the stored UTC month must be this; empty: no condition
  std::string date_prefix;     // YYYY, YYYYMM or YYYYMMDD at the offset; empty: no condition
  std::string time_prefix;     // HH, HHMM or HHMMSS at the offset; empty: no condition
  std::string call;            // upper case; "^X": the call starts with X; else a substring
  std::string satellite;       // upper-case substrings of sat_name, mode, band and country
  std::string mode;
  std::string band;
  std::string country;
  std::string tx;              // prefixes of the frequencies in MHz with six decimals
  std::string rx;
};

// The WHERE clause (" WHERE ..." or empty) and its parameters, in condition order: month, date,
// time, call, satellite, mode, band, country, tx, rx. Pure; every filter value is a parameter.
struct SearchQuery {
  std::string where;
  std::vector<std::string> params;
};
SearchQuery build_search_query(const SearchFilters& filters);

// The matching rows, newest first, each with qso_date, time_on (four stored digits gain "00"),
// call, mode, band, freq, freq_rx, sat_name, gridsquare and country as stored; count from the
// count query. Database failures (a missing logbook file included: a search never creates one)
// throw sqlite::Error or std::runtime_error.
struct FoundQsos {
  std::vector<QsoRecord> rows;
  std::int64_t count = 0;
};
FoundQsos search_qsos(const SearchFilters& filters, const std::filesystem::path& db_path);

}  // namespace kavrel::logbook
