// The ADIF writer of the monthly ADIF logs: the checks, the record layout and the append.
// Any thread may call it. The writer appends each record through the platform's
// whole-or-nothing append, so records of concurrent writers never interleave and a failed write
// leaves no torn record behind.
#include "logbook/adif_writer.h"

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

#include "formats/date_time.h"
#include "formats/input_errors.h"
#include "logbook/bands.h"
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
  const formats::CivilTime t = formats::civil_time(utc);
  char year_month[32];
  std::snprintf(year_month, sizeof year_month, "%04d_%02u", t.year, t.month);
  return "SAT_real_time_log_" + std::string(year_month) + ".adi";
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
  fields.qso_date = formats::adif_date(std::chrono::floor<std::chrono::days>(when));
  fields.time_on = formats::adif_time(when);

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

std::vector<std::string> station_settings_breaking_records(const formats::Settings& settings) {
  std::vector<std::string> keys;
  for (const char* key : {"STATION_CALLSIGN", "MY_GRIDSQUARE"}) {
    if (breaks_record(station_setting(settings, key))) keys.emplace_back(key);
  }
  return keys;
}

}  // namespace kavrel::logbook
