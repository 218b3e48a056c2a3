// LoTW's query reply (an ADIF report: a header ending in <EOH>, records ending in <EOR>, the end
// mark <APP_LoTW_EOF>) read into plain records, and the matcher that finds the logbook row a
// LoTW record stands for. Pure functions and a read-only index over values, any thread; a
// reader of one stream, one thread. The reply is network input: every record is checked before
// anything is taken from it.
#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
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

// Largest value of a field taken from a report; a longer one makes its record unreadable.
constexpr std::size_t LOTW_MAX_VALUE_BYTES = 256;
// Largest record (and header) read; a longer one is skipped unread.
constexpr std::size_t LOTW_MAX_RECORD_BYTES = 64 * 1024;

// Seconds since 1970-01-01 UTC now: what since-values are checked against.
std::int64_t lotw_now_seconds();

// A since-value of LoTW's forms, YYYY-MM-DD or YYYY-MM-DD HH:MM:SS, that is a real date (and
// time) not after tomorrow (UTC) of now_seconds.
bool is_lotw_since_value(std::string_view value, std::int64_t now_seconds);

// LoTW's report read from a stream one record at a time, so that a report of any size takes
// bounded memory: the header at construction, then next() until it answers nullopt. LoTW ends a
// whole report with <APP_LoTW_EOF>; its header's APP_LoTW_NUMREC counts the records. Tags and
// marks are read in any case. One reader per stream, one thread.
class LotwReportReader {
 public:
  // Reads the header (up to <EOH>, at most LOTW_MAX_RECORD_BYTES). Since-values are checked
  // against now_seconds.
  explicit LotwReportReader(std::istream& in, std::int64_t now_seconds = lotw_now_seconds());

  // Whether the text held <EOH>: LoTW answers a refused login, and a proxy an outage, with an
  // HTML page. Without it next() reads nothing.
  bool has_header() const { return has_header_; }
  // APP_LoTW_LASTQSL / APP_LoTW_LASTQSORX of the header, exactly as sent; empty when absent or
  // not a since-value (is_lotw_since_value).
  const std::string& last_qsl() const { return last_qsl_; }
  const std::string& last_qsorx() const { return last_qsorx_; }
  // APP_LoTW_NUMREC of the header when it is a number.
  std::optional<std::size_t> numrec() const { return numrec_; }

  // The next record, or the line that names a record that cannot be read ("record N (CALL):
  // why"); nullopt at <APP_LoTW_EOF> or the end of the text. A record is unreadable when the tag
  // reader finds it torn, or it lacks CALL, BAND or MODE, its QSO_DATE is not YYYYMMDD, its
  // TIME_ON not HHMM or HHMMSS, a value holds a control character or is longer than
  // LOTW_MAX_VALUE_BYTES, it is longer than LOTW_MAX_RECORD_BYTES, or it has no <EOR>.
  std::optional<std::variant<LotwRecord, std::string>> next();
  // The same without reading the record: its number, or nullopt at the end. For a count.
  std::optional<std::size_t> next_unread();

  // Records met so far, readable or not.
  std::size_t count() const { return count_; }
  // Once next() answered nullopt: whether the text ended with <APP_LoTW_EOF>, only blanks after.
  bool eof_mark() const { return eof_mark_; }
  // Once next() answered nullopt: whether the text ended with <APP_LoTW_EOF> (blanks after it
  // allowed) and, when the header counts its records, holds that many. Otherwise the reply was
  // cut short in transit.
  bool whole() const;

 private:
  enum class Mark { eoh, eor, eof, end };
  // Moves past the next mark (<EOH> for the header, else <EOR> or <APP_LoTW_EOF>); text_ gets
  // the text before it, cut to its first LOTW_MAX_RECORD_BYTES (too_long_ then set).
  Mark next_mark(bool header);
  void take_text(std::size_t end);  // buffer_ from at_ to end onto text_
  bool fill();                      // drops what was read, reads a chunk more; false at the end
  bool advance(bool& has_eor);      // the next record's text into text_; false at the end

  std::istream& in_;
  std::string buffer_;
  std::size_t at_ = 0;
  std::string text_;
  bool too_long_ = false;
  bool has_header_ = false;
  bool ended_ = false;
  bool eof_mark_ = false;
  std::string last_qsl_, last_qsorx_;
  std::optional<std::size_t> numrec_;
  std::size_t count_ = 0;
};

struct LotwReport {
  std::string last_qsl;  // as LotwReportReader's
  std::string last_qsorx;
  std::optional<std::size_t> numrec;
  bool whole = false;  // as LotwReportReader::whole()
  std::vector<LotwRecord> records;
  // One line per record that could not be read: "record N (CALL): why".
  std::vector<std::string> skipped;
};

// The whole report of a reply body read at once (LotwReportReader); nullopt when the body holds
// no <EOH>.
std::optional<LotwReport> parse_lotw_report(std::string_view body, std::int64_t now_seconds = lotw_now_seconds());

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
