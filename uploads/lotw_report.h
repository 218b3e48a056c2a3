// LoTW's query reply (an ADIF report: a header ending in <EOH>, records ending in <EOR>) read
// into plain records, and the matcher that finds the logbook row a LoTW record stands for.
// Pure functions and a read-only index over values; any thread. The reply is network input:
// every record is checked before anything is taken from it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kavrel::uploads {

// One QSO as LoTW reports it. Text as received (trimmed); call, band, band_rx, mode, prop_mode
// and sat_name normalised (call, mode, prop_mode, sat_name upper case; bands lower case).
struct LotwRecord {
  std::string call, qso_date, time_on, band, band_rx, mode, sat_name, prop_mode;
  std::string qsl_rcvd, qslrdate, gridsquare, vucc_grids, state, dxcc, country, cqz, ituz;
  // APP_LoTW_DXCC_ENTITY_STATUS: whether LoTW counts the entity of DXCC as current ("Current")
  // or as one deleted from the DXCC list ("Deleted"); empty when the record does not say.
  std::string dxcc_entity_status;
  bool operator==(const LotwRecord&) const = default;
};

struct LotwReport {
  // APP_LoTW_LASTQSL / APP_LoTW_LASTQSORX of the header, exactly as sent; empty when absent or
  // not a date (YYYY-MM-DD) or date and time (YYYY-MM-DD HH:MM:SS).
  std::string last_qsl;
  std::string last_qsorx;
  std::vector<LotwRecord> records;
  // One line per record that could not be read: "record N (CALL): why".
  std::vector<std::string> skipped;
};

// Largest value of a field taken from a report; a longer one makes its record unreadable.
constexpr std::size_t LOTW_MAX_VALUE_BYTES = 256;

// The report of a reply body; nullopt when the body holds no <EOH> (LoTW answers a refused
// login, and a proxy an outage, with an HTML page). Tags and the <EOH>/<EOR> marks are read in
// any case. A record is unreadable when the tag reader finds it torn, or it lacks CALL, BAND or
// MODE, its QSO_DATE is not YYYYMMDD, its TIME_ON not HHMM or HHMMSS, or a value holds a
// control character or is longer than LOTW_MAX_VALUE_BYTES.
std::optional<LotwReport> parse_lotw_report(std::string_view body);

// Seconds since 1970-01-01 of a QSO's UTC date (YYYYMMDD) and time (HHMM or HHMMSS); nullopt
// for anything else.
std::optional<std::int64_t> qso_epoch_seconds(std::string_view date, std::string_view time);

// A satellite row of the logbook as the matcher needs it.
struct LogbookSatRow {
  std::int64_t id = 0;
  std::string call, qso_date, time_on, band, mode, sat_name, prop_mode;
  std::optional<double> freq_mhz;  // the uplink, when the row holds a number
};

// LoTW's own rule for which logbook row a record confirms: the same call (without case), both
// SAT with the same satellite name, times at most 30 minutes apart, the nearest winning (the
// lower id on a tie). The band must agree too, except that a row stored as 2m whose frequency
// lies in another band stands for that band (rows written before BAND came from the uplink).
class LotwMatcher {
 public:
  explicit LotwMatcher(std::vector<LogbookSatRow> rows);
  // The matching row, or null. The pointer stays valid as long as the matcher.
  const LogbookSatRow* match(const LotwRecord& record) const;

 private:
  struct Entry {
    std::int64_t seconds;
    std::size_t row;
  };
  std::vector<LogbookSatRow> rows_;
  std::unordered_map<std::string, std::vector<Entry>> by_call_;  // sorted by time
};

constexpr std::int64_t LOTW_MATCH_WINDOW_SECONDS = 30 * 60;

}  // namespace kavrel::uploads
