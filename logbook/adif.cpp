// ADIF records: the writer of the monthly ADIF logs and the tag readers.
// Any thread may call these. The writer appends each record through the platform's
// whole-or-nothing append, so records of concurrent writers never interleave and a failed write
// leaves no torn record behind.
#include "logbook/adif.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <system_error>

#include "formats/input_errors.h"
#include "logbook/bands.h"
#include "logbook/dxcc_lookup.h"
#include "logbook/modes.h"
#include "platform/append_file.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "text/text.h"

namespace kavrel::logbook {

namespace {

// Quoted form of a text as the conversion error shows it: 'abc', or "it's" when the text holds
// a single quote and no double quote; backslashes and control characters escaped.
std::string quoted_for_message(const std::string& text) {
  const bool use_double = text.find('\'') != std::string::npos && text.find('"') == std::string::npos;
  const char quote = use_double ? '"' : '\'';
  std::string out(1, quote);
  for (unsigned char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == static_cast<unsigned char>(quote)) {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += quote;
  return out;
}

// Reads a frequency given as text: blanks around it, an optional sign, a decimal number with an
// optional exponent, or inf/infinity/nan in any case. Hexadecimal forms are not numbers here.
double text_to_double(const std::string& original) {
  const std::string text = text::trim(original);
  auto fail = [&]() -> double {
    throw formats::RequestError("could not convert string to float: " + quoted_for_message(original));
  };
  if (text.empty() || text.find_first_of("xX(") != std::string::npos) return fail();
  std::string_view body(text);
  bool negative = false;
  if (body.front() == '+' || body.front() == '-') {
    negative = body.front() == '-';
    body.remove_prefix(1);
    if (body.empty() || body.front() == '+' || body.front() == '-') return fail();
  }
  double value = 0.0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value,
                                   std::chars_format::general);
  if (end != body.data() + body.size()) return fail();
  if (ec == std::errc::result_out_of_range) {
    // Beyond the range of a double: strtod gives infinity or zero, as a float conversion would.
    value = std::strtod(std::string(body).c_str(), nullptr);
  } else if (ec != std::errc()) {
    return fail();
  }
  return negative ? -value : value;
}

// Frequencies from 10^12 Hz up (in either direction) are no radio frequency; they and the
// non-finite values are refused rather than written as hundreds of digits, "inf" or "nan".
constexpr double kFrequencyLimitHz = 1e12;

double to_hertz(const FrequencyInput& input, const char* member) {
  double hertz;
  if (const double* d = std::get_if<double>(&input)) {
    hertz = *d;
  } else if (const auto* bad = std::get_if<NotAFrequency>(&input)) {
    throw formats::RequestError(bad->description);
  } else {
    hertz = text_to_double(std::get<std::string>(input));
  }
  if (!std::isfinite(hertz) || std::fabs(hertz) >= kFrequencyLimitHz) {
    throw formats::RequestError(std::string("Invalid ") + member);
  }
  return hertz;
}

// True when the text holds a character that would break the record's one line or its tag
// syntax: "<", ">", a C0 control character, DEL, or a C1 control character (U+0080 to U+009F).
// Bytes that start no UTF-8 sequence are passed over one at a time.
bool breaks_record(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const std::size_t len = text::utf8_sequence_length(text.substr(i), &cp);
    if (len == 0) {
      ++i;
      continue;
    }
    if (text::is_control_character(cp) || cp == '<' || cp == '>') return true;
    i += len;
  }
  return false;
}

// A value checked in its turn: empty after normalising fails with `empty`, a character that
// would break the record with `invalid`.
void check_value(const std::string& value, const char* empty, const char* invalid) {
  if (value.empty()) throw formats::RequestError(empty);
  if (breaks_record(value)) throw formats::RequestError(invalid);
}

std::string format_mhz(double hertz, int precision) {
  const double mhz = hertz / 1000000.0;
  // Room for the integer digits (below 10^6 MHz), the point, the fraction and the sign.
  std::string out(static_cast<std::size_t>(precision) + 16, '\0');
  const int n = std::snprintf(out.data(), out.size(), "%.*f", precision, mhz);
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return out;
}

void append_field(std::string& out, std::string_view name, const std::string& value) {
  out += '<';
  out += name;
  out += ':';
  out += std::to_string(text::utf8_length(value));
  out += '>';
  out += value;
}

std::string two_digits(unsigned v) {
  char buf[4];
  std::snprintf(buf, sizeof buf, "%02u", v % 100);
  return buf;
}

struct UtcParts {
  int year;
  unsigned month, day, hour, minute, second;
};

UtcParts split_utc(std::chrono::sys_seconds t) {
  namespace chrono = std::chrono;
  const auto day_start = chrono::floor<chrono::days>(t);
  const chrono::year_month_day ymd{day_start};
  const chrono::hh_mm_ss<chrono::seconds> hms{t - day_start};
  return {static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
          static_cast<unsigned>(ymd.day()), static_cast<unsigned>(hms.hours().count()),
          static_cast<unsigned>(hms.minutes().count()), static_cast<unsigned>(hms.seconds().count())};
}

std::string four_digit_year(int year) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d", year);
  return buf;
}

std::string system_message(int code) { return std::system_category().message(code); }

// Appends the record whole or not at all; on Windows each line feed is stored as CR LF, as a
// text-mode stream would. Returns where the record begins in the file.
std::uint64_t append_whole(const std::filesystem::path& path, const std::string& text) {
  try {
    return platform::append_whole_or_nothing(path, platform::native_line_ends(text));
  } catch (const platform::AppendError& e) {
    const char* action = e.stage() == platform::AppendError::Stage::open ? "Cannot open" : "Cannot write";
    throw std::runtime_error(std::string(action) + " ADIF log " + platform::path_text(path) + ": " +
                             e.what());
  }
}

// Reads the length of a tag: blanks around it and one leading sign allowed, decimal digits.
// Values beyond 64 bits saturate (they run to the end of the text anyway).
std::optional<std::int64_t> read_length(std::string_view piece) {
  const std::string text = text::trim(piece);
  std::string_view s(text);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (!text::is_ascii_digits(s)) return std::nullopt;
  std::int64_t value = 0;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  for (char c : s) {
    const int digit = c - '0';
    value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
  }
  return negative ? -value : value;
}

// Bytes of the first n code points of the text (all of it when shorter).
std::size_t code_point_run(std::string_view text, std::uint64_t n) {
  const std::size_t ascii_end = n < text.size() ? static_cast<std::size_t>(n) : text.size();
  for (std::size_t i = 0; i < ascii_end; ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) {
      const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(n, text.size()));
      return text::utf8_prefix(text, count).size();
    }
  }
  return ascii_end;
}

// Where a value ends when its length may count UTF-8 bytes, as some programs write it, instead
// of code points: when the run of `length` code points would swallow the next tag (it holds a
// "<") or run past the end of the record, and the first `length` bytes end on a code point with
// only white space between them and that "<" (or the end), those bytes are the value. Otherwise
// the code point run. For ASCII values the two readings are the same.
struct ValueRun {
  std::size_t size = 0;        // bytes of the value
  bool counted_bytes = false;  // the length was read as bytes
};

ValueRun value_run(std::string_view rest, std::uint64_t length) {
  const std::size_t run = code_point_run(rest, length);
  const std::string_view by_code_points = rest.substr(0, run);
  const bool overruns = by_code_points.find('<') != std::string_view::npos ||
                        (run == rest.size() && text::utf8_length(by_code_points) < length);
  if (!overruns || length > run) return {run, false};
  const auto bytes = static_cast<std::size_t>(length);
  if (bytes < rest.size() && (static_cast<unsigned char>(rest[bytes]) & 0xC0) == 0x80) {
    return {run, false};  // the bytes end inside a character
  }
  const std::size_t next_tag = std::min(rest.find('<'), rest.size());
  if (bytes > next_tag) return {run, false};
  const std::string_view between = rest.substr(bytes, next_tag - bytes);
  if (between.find_first_not_of(" \t\n\v\f") != std::string_view::npos) return {run, false};
  return {bytes, true};
}

// The first end-of-record marker <EOR>, in any case (ADIF tags ignore case), at or after from.
std::size_t find_end_of_record(std::string_view text, std::size_t from) {
  constexpr std::string_view kEor = "<eor>";
  for (std::size_t at = text.find('<', from); at != std::string_view::npos; at = text.find('<', at + 1)) {
    if (text.size() - at < kEor.size()) break;
    std::size_t i = 1;
    for (; i < kEor.size(); ++i) {
      const char c = text[at + i];
      if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kEor[i]) break;
    }
    if (i == kEor.size()) return at;
  }
  return std::string_view::npos;
}

std::string normalise_value(const std::string& text) { return text::upper_ascii(text::trim(text)); }

// A station value of [Logging] as every record carries it: trimmed, with its default.
std::string station_setting(const formats::Settings& settings, std::string_view key) {
  const std::string fallback = key == "STATION_CALLSIGN" ? "N0CALL" : "AA00aa";
  return text::trim(settings.get("Logging", std::string(key), fallback));
}

}  // namespace

std::optional<std::string> band_of_frequency(const FrequencyInput& hz, int frequency_precision) {
  double hertz = 0;
  try {
    hertz = to_hertz(hz, "frequency");
  } catch (const formats::RequestError&) {
    return std::nullopt;
  }
  const std::string written = format_mhz(hertz, std::max(frequency_precision, 0));
  double mhz = 0;
  const auto [end, error] = std::from_chars(written.data(), written.data() + written.size(), mhz);
  if (error != std::errc() || end != written.data() + written.size()) return std::nullopt;
  const std::optional<std::string_view> band = adif_band_for_mhz(mhz);
  if (!band) return std::nullopt;
  return std::string(*band);
}

std::string monthly_log_name(std::chrono::sys_seconds utc) {
  const UtcParts p = split_utc(utc);
  return "SAT_real_time_log_" + four_digit_year(p.year) + "_" + two_digits(p.month) + ".adi";
}

std::string format_adif_record(const AdifRecordFields& f) {
  std::string record;
  record.reserve(256);
  const std::pair<std::string_view, const std::string*> fields[] = {
      {"CALL", &f.call},         {"QSO_DATE", &f.qso_date},
      {"TIME_ON", &f.time_on},   {"MODE", &f.mode},         {"SUBMODE", &f.submode},
      {"RST_RCVD", &f.rst_rcvd}, {"RST_SENT", &f.rst_sent},
      {"BAND", &f.band},         {"FREQ", &f.freq},
      {"FREQ_RX", &f.freq_rx},   {"STATION_CALLSIGN", &f.station_callsign},
      {"MY_GRIDSQUARE", &f.my_gridsquare}, {"MY_VUCC_GRIDS", &f.my_vucc_grids},
      {"MY_STATE", &f.my_state}, {"PROP_MODE", &f.prop_mode},
      {"SAT_NAME", &f.sat_name}, {"COUNTRY", &f.country}};
  for (const auto& [name, value] : fields) {
    if (name == "COUNTRY" && value->empty()) break;
    if ((name == "SUBMODE" || name == "MY_VUCC_GRIDS" || name == "MY_STATE") && value->empty()) continue;
    if (!record.empty()) record += ' ';
    append_field(record, name, *value);
  }
  record += " <EOR>\n";
  return record;
}

AdifWriteResult create_kavrel_adif(const AdifQso& qso, const formats::Settings& settings,
                                   const std::filesystem::path& log_dir) {
  AdifRecordFields fields;
  fields.call = normalise_value(qso.call);
  fields.mode = normalise_value(qso.mode);
  fields.sat_name = normalise_value(qso.satellite);
  check_value(fields.call, "Callsign is empty", "Invalid call");
  check_value(fields.mode, "Mode is empty", "Invalid mode");
  check_value(fields.sat_name, "Satellite name is empty", "Invalid satellite");
  // The mode as ADIF names it: a submode (USB, FT4) goes with its mode (SSB, MFSK).
  AdifMode adif = adif_mode_of(fields.mode);
  fields.mode = std::move(adif.mode);
  fields.submode = std::move(adif.submode);
  if (fields.sat_name == "ISS") fields.sat_name = "ARISS";
  // Manual entry validates these before; the writer still never lets them break the record.
  if (breaks_record(qso.band)) throw formats::RequestError("Invalid band");
  if (breaks_record(qso.country)) throw formats::RequestError("Invalid country");
  fields.band = qso.band;
  fields.country = qso.country;

  if (!settings.has_section("Logging")) {
    throw std::runtime_error("settings.ini has no [Logging] section");
  }
  fields.station_callsign = station_setting(settings, "STATION_CALLSIGN");
  fields.my_gridsquare = station_setting(settings, "MY_GRIDSQUARE");
  // The QSO's own place, checked by the intake; the writer still never lets it break the record.
  for (const std::string* own : {&qso.own.grid, &qso.own.vucc_grids, &qso.own.state}) {
    if (breaks_record(*own)) throw formats::RequestError("Invalid own station");
  }
  if (!qso.own.grid.empty()) fields.my_gridsquare = qso.own.grid;
  fields.my_vucc_grids = qso.own.vucc_grids;
  fields.my_state = qso.own.state;

  const auto when = qso.qso_datetime.value_or(
      std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
  const UtcParts t = split_utc(when);
  fields.qso_date = four_digit_year(t.year) + two_digits(t.month) + two_digits(t.day);
  fields.time_on = two_digits(t.hour) + two_digits(t.minute) + two_digits(t.second);

  if (qso.frequency_precision < 0) throw std::invalid_argument("frequency_precision must not be negative");
  fields.freq = format_mhz(to_hertz(qso.uplink_hz, "uplinkHz"), qso.frequency_precision);
  fields.freq_rx = format_mhz(to_hertz(qso.downlink_hz, "downlinkHz"), qso.frequency_precision);

  const std::string record = format_adif_record(fields);

  const std::filesystem::path& dir = log_dir;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    throw std::runtime_error("Cannot create log directory " + platform::path_text(dir) + ": " + ec.message());
  }
  const std::filesystem::path path = dir / monthly_log_name(when);
  const std::uint64_t offset = append_whole(path, record);

  platform::console_out_lines(
      {"[SAT LOG] Saved: " + platform::path_text(path), "[SAT LOG] " + text::trim(record)});
  return {record, path, offset};
}

// What makes a record of a monthly ADIF log torn. A record that a write cut short and that the
// next record was then appended to (on the same line) shows one of these; a whole record, ours
// or another program's, shows none. The first one met is the reason:
//   - a tag with a colon whose length is not a number ("<FREQ:7" cut, then "<CALL:4>...");
//   - a value holding "<" (a cut value that swallowed the start of the next record's tags);
//     the writer never writes "<" in a value;
//   - a value that runs past the end of the record (the last record cut short; also a value
//     that ends in blanks as the record's last field, which trimming shortened);
//     (neither of these two when the length, read as UTF-8 bytes, ends the value cleanly before
//     the next tag or the record's end: see value_run)
//   - a field named twice (the next record appended right after a field of a cut record);
//   - no CALL, QSO_DATE or TIME_ON with a value: no contact can be stored without them.
// Stray text between tags is not damage: another program's header text, or the leftover of a
// value longer than its length, is read as the tokeniser always did.
AdiScan scan_adi_record(std::string_view entry) {
  std::string storage;
  const std::string_view text = text::trim_view(entry, storage);
  AdiScan scan;
  QsoRecord& record = scan.fields;
  auto torn = [&](std::string reason) {
    if (scan.damage.empty()) scan.damage = "torn record: " + reason;
  };
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (text[pos] != '<') {
      ++pos;
      continue;
    }
    const std::size_t close = text.find('>', pos);
    if (close == std::string::npos) break;
    const std::string_view tag = text.substr(pos + 1, close - pos - 1);
    const std::size_t colon = tag.find(':');
    if (colon == std::string_view::npos) {
      pos = close + 1;
      continue;
    }
    std::string name = text::lower_ascii(tag.substr(0, colon));
    const std::size_t next_colon = tag.find(':', colon + 1);
    const std::string_view length_piece =
        tag.substr(colon + 1, next_colon == std::string_view::npos ? std::string_view::npos
                                                                   : next_colon - colon - 1);
    const std::optional<std::int64_t> length = read_length(length_piece);
    pos = close + 1;
    if (!length) {
      torn("the length of a tag is not a number");
      continue;
    }
    if (record.has(name)) torn("field " + name + " appears twice");
    if (*length < 0) {
      record.set(std::move(name), std::string());
      continue;
    }
    const std::string_view rest = text.substr(pos);
    const ValueRun value = value_run(rest, static_cast<std::uint64_t>(*length));
    const std::size_t run = value.size;
    const std::string_view raw_value = rest.substr(0, run);
    if (!value.counted_bytes && raw_value.find('<') != std::string_view::npos) {
      torn("the value of field " + name + " holds \"<\"");
    } else if (!value.counted_bytes && run == rest.size() &&
               text::utf8_length(raw_value) < static_cast<std::uint64_t>(*length)) {
      torn("the value of field " + name + " runs past the end of the record");
    }
    std::string value_storage;
    record.set(std::move(name), std::string(text::trim_view(raw_value, value_storage)));
    pos += run;
  }
  if (scan.damage.empty()) {
    for (const char* required : {"call", "qso_date", "time_on"}) {
      if (record.text(required).empty()) {
        scan.damage = "no " + text::upper_ascii(required) + " value";
        break;
      }
    }
  }
  return scan;
}

QsoRecord read_adi_fields(std::string_view entry) { return scan_adi_record(entry).fields; }

QsoRecord complete_adi_record(QsoRecord record, const DxccLookup* dxcc) {
  if (dxcc) {
    if (const std::optional<DxccResult> found = dxcc->find_entity(record.text("call"))) {
      const std::string own_country = record.text("country");
      record.set("country", own_country.empty() ? field_text(found->entity) : own_country);
      record.set("itu", found->itu);
      record.set("cqz", found->cqzone);
      record.set("dxcc", found->dxcc);
    }
  }
  for (const std::string& column : ALL_COLUMNS) {
    if (!record.has(column)) record.set(column, std::string());
  }
  record.set("first_letter", text::upper_ascii(text::utf8_prefix(record.text("call"), 1)));
  if (const FieldValue* station_call = record.find("station_call")) {
    FieldValue value = *station_call;
    record.erase("station_call");
    record.set("station_callsign", std::move(value));
  }
  return record;
}

QsoRecord parse_adi_entry(std::string_view entry, const DxccLookup& dxcc) {
  return complete_adi_record(read_adi_fields(entry), &dxcc);
}

QsoRecord parse_adi_entry_no_lookup(std::string_view entry) {
  return complete_adi_record(read_adi_fields(entry), nullptr);
}

std::string read_adi_file_bytes(const std::filesystem::path& file_path, std::uint64_t from) {
  try {
    return platform::read_file_bytes(file_path, from);
  } catch (const std::system_error& e) {
    throw std::runtime_error("Cannot read ADIF log " + platform::path_text(file_path) + ": " +
                             system_message(e.code().value()));
  }
}

std::vector<AdiFileEntry> read_adi_file_entries(const std::filesystem::path& file_path) {
  return read_adi_entries(read_adi_file_bytes(file_path));
}

std::vector<AdiFileEntry> read_adi_entries(std::string_view raw, const AdiFilePart& part) {
  const std::string valid = text::utf8_drop_invalid(raw);
  std::string text;
  text.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size(); ++i) {
    if (valid[i] == '\r') {
      text += '\n';
      if (i + 1 < valid.size() && valid[i + 1] == '\n') ++i;
    } else {
      text += valid[i];
    }
  }
  std::string storage;
  const std::string_view body = text::trim_view(text, storage);
  // The body is the text less its leading white space: lines before it count for the numbers.
  std::size_t line = 1 + part.line_breaks_before;
  std::size_t counted_to = 0;
  if (const std::size_t first = text.find_first_not_of(" \t\n\v\f"); first != std::string::npos) {
    line += static_cast<std::size_t>(std::count(text.begin(), text.begin() + first, '\n'));
  }
  std::vector<AdiFileEntry> entries;
  constexpr std::size_t kEorSize = 5;  // <EOR>
  // A file another program exported may open with an ADIF header: the text up to and including
  // <EOH> (any case) before the first record's end is a header, not a record.
  std::size_t start = 0;
  if (part.at_file_start) {
    const std::size_t first_eor = find_end_of_record(body, 0);
    const std::string head = text::lower_ascii(std::string(body.substr(0, first_eor)));
    if (const std::size_t eoh = head.find("<eoh>"); eoh != std::string::npos) start = eoh + 5;
  }
  while (start <= body.size()) {
    std::size_t end = find_end_of_record(body, start);
    if (end == std::string::npos) end = body.size();
    const std::string_view raw_piece = body.substr(start, end - start);
    std::string piece_storage;
    const std::string_view piece = text::trim_view(raw_piece, piece_storage);
    if (!piece.empty()) {
      // The piece's first character: where trimming left it within the raw piece (trimming
      // white space only removes blanks and line ends, so the first non-blank byte is it).
      const std::size_t lead = raw_piece.find_first_not_of(" \t\n\v\f");
      const std::size_t at = start + (lead == std::string_view::npos ? 0 : lead);
      line += static_cast<std::size_t>(
          std::count(body.begin() + static_cast<std::ptrdiff_t>(counted_to),
                     body.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
      counted_to = at;
      // Line feeds become blanks; the piece is trimmed already, and its ends are not line feeds.
      entries.push_back({text::line_feeds_to_blanks(piece), part.records_before + entries.size() + 1, line});
    }
    start = end + kEorSize;
  }
  return entries;
}

std::vector<QsoRecord> process_adi_file(const std::filesystem::path& file_path, const DxccLookup& dxcc) {
  std::vector<QsoRecord> records;
  for (const AdiFileEntry& entry : read_adi_file_entries(file_path)) {
    records.push_back(parse_adi_entry(entry.text, dxcc));
  }
  return records;
}

std::vector<std::string> station_settings_breaking_records(const formats::Settings& settings) {
  std::vector<std::string> keys;
  for (const char* key : {"STATION_CALLSIGN", "MY_GRIDSQUARE"}) {
    if (breaks_record(station_setting(settings, key))) keys.emplace_back(key);
  }
  return keys;
}

}  // namespace kavrel::logbook
