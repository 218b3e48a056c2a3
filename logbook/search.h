// Logbook search over typed filters: up to nine prefix/substring conditions over qso_log, dates
// and times compared in UTC or at a fixed offset, every matching row returned newest first.
// Route threads call it; it only reads the logbook, through a read-only connection borrowed from
// the searches' pool (or opened for the one search).
// The filters arrive checked and normalised (the log server's request parsing does that).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "logbook/qso_record.h"
#include "logbook/search_readers.h"

namespace kavrel::logbook {

struct SearchFilters {
  int utc_offset_minutes = 0;  // minutes added to UTC for the date and time conditions (-840..840)
  std::string month;           // "01".."12": the stored UTC month must be this; empty: no condition
  std::string date_prefix;     // YYYY, YYYYMM or YYYYMMDD at the offset; empty: no condition
  std::string time_prefix;     // HH, HHMM or HHMMSS at the offset; empty: no condition
  std::string call;            // upper case; "^X": the call starts with X; else a substring
  std::string satellite;       // upper-case substrings of sat_name, mode, band and country
  std::string mode;            // (mode matches MODE or SUBMODE: USB finds SSB + USB)
  std::string band;
  std::string country;
  std::string tx;              // prefixes of the frequencies in MHz with six decimals
  std::string rx;
  // Not conditions but a page of the rows: with a limit, `limit` rows from the `offset`-th
  // matching one (0: the newest), the count still every matching row. No limit: every row.
  std::int64_t offset = 0;
  std::optional<std::int64_t> limit;
};

// Stored qso_date texts from `first` up to, not including, `end` (both YYYYMMDD): every row
// whose display-basis date can begin with the date filter lies in it, whatever its time and
// offset. SQLite reads a stamp's day up to 31 in any month (20230231 is 2023-03-03) and its hour
// up to 24, and the offset moves it by at most 14 h; so the range is the filter's first day less
// four days up to its last day plus two. Wider than needed, never narrower.
struct StoredDateRange {
  std::string first;
  std::string end;
};
// The range for a date filter, or nullopt when there is none.
std::optional<StoredDateRange> stored_date_range(const SearchFilters& filters);

// The WHERE clause (" WHERE ..." or empty) and its parameters. Conditions run cheapest first:
// the stored date range when given, month, call (a prefix as a range of the upper-cased call
// as well, which the index on it serves), satellite, mode, band, country, tx, rx, then the date
// and the time at the offset; parameters follow the conditions. Pure; every filter value is a
// parameter.
struct SearchQuery {
  std::string where;
  std::vector<std::string> params;
};
SearchQuery build_search_query(const SearchFilters& filters,
                               const StoredDateRange* range = nullptr);

// The row query of a search: its SQL (the columns of FOUND_COLUMNS and the row id, newest first,
// with the plan that suits its conditions; with a limit, " LIMIT ? OFFSET ?" whose values the
// caller binds after the parameters) and its parameters in order; count_sql counts the same
// rows. Pure.
struct SearchStatement {
  std::string sql;
  std::vector<std::string> params;
  std::string count_sql;
};
SearchStatement search_statement(const SearchFilters& filters, const StoredDateRange* range = nullptr);

// The columns of a found row, in reply order.
inline constexpr std::array<const char*, 13> FOUND_COLUMNS = {
    "qso_date", "time_on", "call", "mode", "band", "freq", "freq_rx", "sat_name", "gridsquare",
    "country", "my_gridsquare", "my_vucc_grids", "my_state"};
// One found row: the values of FOUND_COLUMNS as stored, except that a time_on of four digits
// (after trimming) gains "00". Read in place: its texts are valid only during on_row.
using FoundRow = std::array<sqlite::ValueView, FOUND_COLUMNS.size()>;

// The search on a connection borrowed from readers, each matching row handed to on_row as it is
// read, newest first, while the connection is held; returns the number of matching rows (all
// read in one snapshot). With a limit only the rows of that page are read and handed over, and
// a count query counts the rest. What on_row throws ends the search. Database failures (a missing
// logbook file included: a search never creates one) throw sqlite::Error or std::runtime_error.
std::int64_t for_each_found_qso(const SearchFilters& filters, SearchReaders& readers,
                                const std::function<void(const FoundRow&)>& on_row);
// The same with each row's id (its place in storage order, first_qsos.h).
std::int64_t for_each_found_qso(const SearchFilters& filters, SearchReaders& readers,
                                const std::function<void(const FoundRow&, std::int64_t id)>& on_row);
// The same on a connection of its own, closed before returning.
std::int64_t for_each_found_qso(const SearchFilters& filters, const std::filesystem::path& db_path,
                                const std::function<void(const FoundRow&)>& on_row);

// The same search with the rows collected as records (names FOUND_COLUMNS).
struct FoundQsos {
  std::vector<QsoRecord> rows;
  std::int64_t count = 0;
};
FoundQsos search_qsos(const SearchFilters& filters, const std::filesystem::path& db_path);

}  // namespace kavrel::logbook
