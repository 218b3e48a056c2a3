// ADIF records: the writer that appends one record to the monthly ADIF log, and the readers
// that turn record text back into QSO records. Any thread may call them; the writer appends
// each record whole, so concurrent writers never interleave within the file.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "formats/settings.h"
#include "logbook/own_station.h"
#include "logbook/qso_log_columns.h"
#include "logbook/qso_record.h"

namespace kavrel::logbook {

class DxccLookup;

// A value that cannot be a frequency (a JSON null, list, object, ...): the writer reports the
// description as a request error, in its turn after the text checks.
struct NotAFrequency {
  std::string description;
};
// A frequency in hertz as the caller got it: a number, or text that must read as one.
using FrequencyInput = std::variant<double, std::string, NotAFrequency>;

struct AdifWriteResult {
  std::string record;              // the record text, ending in "<EOR>\n"
  std::filesystem::path path;      // the monthly ADIF log it was appended to
  std::uint64_t offset = 0;        // where the record begins in that file (its bytes: native line ends)
};

// One QSO as the writer takes it, before its checks and normalisation.
struct AdifQso {
  std::string call{};       // CALL: the contacted station, written trimmed and in upper case
  std::string mode{};       // MODE and SUBMODE by ADIF's mode enumeration (adif_mode_of)
  std::string satellite{};  // SAT_NAME: trimmed, upper case; "ISS" is written "ARISS"
  FrequencyInput uplink_hz = 0.0;    // FREQ: the transmit frequency in hertz, written in MHz
  FrequencyInput downlink_hz = 0.0;  // FREQ_RX: the receive frequency in hertz, written in MHz
  std::optional<std::chrono::sys_seconds> qso_datetime{};  // QSO_DATE, TIME_ON; absent: now
  std::string band = "2m";   // BAND exactly as given
  std::string country{};     // COUNTRY exactly as given; empty: no COUNTRY field
  int frequency_precision = 3;  // decimals of FREQ and FREQ_RX
  // The QSO's own station, checked (check_own_station); empty: MY_GRIDSQUARE from the settings,
  // no MY_VUCC_GRIDS or MY_STATE.
  OwnStation own{};
};

// The field values of one record in the writer's layout, as they are written.
struct AdifRecordFields {
  std::string call, qso_date, time_on, mode;
  std::string submode;  // empty: no SUBMODE field
  std::string rst_rcvd = "59", rst_sent = "59";
  std::string band, freq, freq_rx, station_callsign, my_gridsquare;
  std::string my_vucc_grids, my_state;  // empty: no such field
  std::string prop_mode = "SAT";
  std::string sat_name;
  std::string country;  // empty: no COUNTRY field
};
// The record text: CALL, QSO_DATE, TIME_ON, MODE, SUBMODE when not empty, RST_RCVD, RST_SENT, BAND, FREQ, FREQ_RX,
// STATION_CALLSIGN, MY_GRIDSQUARE, MY_VUCC_GRIDS and MY_STATE when not empty, PROP_MODE,
// SAT_NAME, then COUNTRY when not empty, one blank
// between fields, then " <EOR>" and a line feed. Lengths count code points. The one layout of
// the writer and of a re-sent stored QSO.
std::string format_adif_record(const AdifRecordFields& fields);

// Normalises and checks the values in this order, each a RequestError: call ("Callsign is
// empty", then "Invalid call" for "<", ">" or a control character), mode ("Mode is empty",
// "Invalid mode"; written as MODE and SUBMODE by adif_mode_of: USB as SSB + USB), satellite ("Satellite name is empty", "Invalid satellite"), band and country
// ("Invalid band", "Invalid country"), uplink (the conversion's description, then "Invalid
// uplinkHz" for a value that is not finite or of 10^12 Hz and more), downlink (likewise,
// "Invalid downlinkHz"). Then builds the record (STATION_CALLSIGN from the settings,
// MY_GRIDSQUARE from qso.own or else the settings, MY_VUCC_GRIDS and MY_STATE from qso.own), appends it whole or not at all to log_dir/SAT_real_time_log_YYYY_MM.adi (UTC month
// of the QSO) and prints the two "[SAT LOG] " lines. File-system failures throw
// std::runtime_error (500), print nothing and leave the file as it was.
AdifWriteResult create_kavrel_adif(const AdifQso& qso, const formats::Settings& settings,
                                   const std::filesystem::path& log_dir);

// The keys of [Logging] that every record carries (STATION_CALLSIGN, MY_GRIDSQUARE, in that
// order) whose value holds "<", ">" or a control character, which would break each record.
// Throws InterpolationError when such a value cannot be read.
std::vector<std::string> station_settings_breaking_records(const formats::Settings& settings);

// The band of FREQ as the writer writes this frequency (MHz with frequency_precision decimals),
// by ADIF's band enumeration; nullopt for a value in no band or one the writer refuses (not a
// number, not finite, 10^12 Hz and more). Judged on the written value, so BAND and FREQ agree.
std::optional<std::string> band_of_frequency(const FrequencyInput& hz, int frequency_precision = 3);

// Name of the monthly ADIF log for a UTC moment: SAT_real_time_log_YYYY_MM.adi
std::string monthly_log_name(std::chrono::sys_seconds utc);

// One record's text (line feeds already replaced by blanks) to a QSO record: tokenised, DXCC
// enriched through dxcc.find_entity, completed with ALL_COLUMNS, first_letter, station_call
// moved. Never fails on malformed text.
QsoRecord parse_adi_entry(std::string_view entry, const DxccLookup& dxcc);
// The same without the DXCC step, for callers that enrich by themselves.
QsoRecord parse_adi_entry_no_lookup(std::string_view entry);

// The two halves of parse_adi_entry, for callers that decide per record whether to enrich:
// the tag reader alone (fields of the text, trimmed, in text order) ...
QsoRecord read_adi_fields(std::string_view entry);
// ... the same, also saying whether the record looks torn (see adi_damage in adif.cpp for what
// counts); `damage` is empty for a whole record, else the reason ...
struct AdiScan {
  QsoRecord fields;
  std::string damage;
};
AdiScan scan_adi_record(std::string_view entry);
// ... and the completion: DXCC enrichment from dxcc unless it is null, ALL_COLUMNS defaults,
// first_letter, station_call moved to station_callsign.
QsoRecord complete_adi_record(QsoRecord fields, const DxccLookup* dxcc);

// One record text of a monthly ADIF log and where it stands: its number among the file's
// records (from 1) and the line on which its first character stands (from 1).
struct AdiFileEntry {
  std::string text;  // line feeds replaced by blanks, trimmed, ready for parse_adi_entry
  std::size_t number = 0;
  std::size_t line = 0;
};

// The record texts of a monthly ADIF log in file order, each ended by <EOR> in any case; an
// ADIF header (the text up to and including <EOH>, any case, before the first record ends) is
// passed over. Throws
// std::runtime_error when the file cannot be read.
std::vector<AdiFileEntry> read_adi_file_entries(const std::filesystem::path& file_path);

// Where a part of a monthly ADIF log stands in its file: how many records and line breaks (LF,
// CR LF or CR) come before it. A part other than the file's start begins right after a record's
// <EOR> and holds no header.
struct AdiFilePart {
  std::size_t records_before = 0;
  std::size_t line_breaks_before = 0;
  bool at_file_start = true;
};
// The bytes of a monthly ADIF log from an offset on (all of them by default); throws
// std::runtime_error naming the file when it cannot be read, as read_adi_file_entries does.
std::string read_adi_file_bytes(const std::filesystem::path& file_path, std::uint64_t from = 0);
// read_adi_file_entries of bytes already read: the whole file, or the part that `part` places
// (numbers and lines counted on from it).
std::vector<AdiFileEntry> read_adi_entries(std::string_view raw, const AdiFilePart& part = {});

// Reads a whole monthly ADIF log (invalid UTF-8 dropped, CR LF and CR read as LF, split at
// "<EOR>" in any case). Throws std::runtime_error when the file cannot be read.
std::vector<QsoRecord> process_adi_file(const std::filesystem::path& file_path, const DxccLookup& dxcc);

}  // namespace kavrel::logbook
