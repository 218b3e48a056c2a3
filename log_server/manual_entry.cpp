// Manual QSO entry: the date/time normalisers, the validation of a typed-in QSO, and its
// recording (duplicate test, ADIF write and logbook insertion under manual_log_lock, then the
// upload queue). Route threads call record_manual_kavrel_qso concurrently.
#include "log_server/manual_entry.h"

#include <boost/regex.hpp>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <vector>

#include "formats/input_errors.h"
#include "logbook/adif.h"
#include "logbook/logbook_db.h"
#include "logbook/qso_record.h"
#include "platform/platform.h"
#include "text/text.h"

namespace kavrel::log_server {
using namespace kavrel::text;
using namespace kavrel::platform;
using namespace kavrel::formats;
using namespace kavrel::logbook;

namespace {

// Held by a manual recording from its duplicate test to the end of its logbook insertion, so
// two manual entries of the same contact cannot both pass the test.
std::mutex manual_log_lock;

using namespace std::chrono;

constexpr std::int64_t MAX_OFFSET_MINUTES = 840;
constexpr std::int64_t MAX_FREQUENCY_SCALED = 9999999999;  // 9999.999999 MHz in hertz
constexpr std::size_t MAX_TEXT_LENGTH = 80;
constexpr std::size_t MAX_CALL_LENGTH = 20;

// Patterns spell out [0-9]: only the ASCII digits count as digits.
const boost::regex DATE_SLASHED(R"([0-9]{4}(?:/[0-9]{2}){0,2})");
const boost::regex DATE_COMPACT(R"([0-9]{4}|[0-9]{6}|[0-9]{8})");
const boost::regex TIME_COLONS(R"([0-9]{2}(?::[0-9]{2}){0,2})");
const boost::regex TIME_COMPACT(R"([0-9]{2}|[0-9]{4}|[0-9]{6})");
const boost::regex CALL_PATTERN(R"([A-Z0-9]+(?:/[A-Z0-9]+)*)");
const boost::regex BAND_PATTERN(R"([0-9]+(?:\.[0-9]+)?(?:m|cm|mm))");

const JsonValue EMPTY_TEXT{std::string()};

int to_int(std::string_view digits) {
  int v = 0;
  for (char c : digits) v = v * 10 + (c - '0');
  return v;
}

// Splits "2024/05/01" at the slashes, or cuts "20240501" into 4, 2, 2 characters.
std::vector<std::string> split_at(const std::string& text, char sep) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t pos = text.find(sep, start);
    parts.push_back(text.substr(start, pos - start));
    if (pos == std::string::npos) break;
    start = pos + 1;
  }
  return parts;
}

std::vector<std::string> cut_compact(const std::string& text, std::size_t first) {
  std::vector<std::string> parts{text.substr(0, first)};
  for (std::size_t i = first; i < text.size(); i += 2) parts.push_back(text.substr(i, 2));
  return parts;
}

std::string two_digits(unsigned v) {
  return std::string{static_cast<char>('0' + v / 10 % 10), static_cast<char>('0' + v % 10)};
}

std::string four_digits(int v) { return two_digits(v / 100) + two_digits(v % 100); }

// YYYYMMDD and HHMMSS of a moment shifted by the offset.
std::pair<std::string, std::string> local_stamp(sys_seconds utc, int offset_minutes) {
  sys_seconds local = utc + minutes(offset_minutes);
  sys_days day = floor<days>(local);
  year_month_day ymd{day};
  hh_mm_ss<seconds> tod{local - day};
  std::string date = four_digits(static_cast<int>(ymd.year())) +
                     two_digits(static_cast<unsigned>(ymd.month())) +
                     two_digits(static_cast<unsigned>(ymd.day()));
  std::string time = two_digits(static_cast<unsigned>(tod.hours().count())) +
                     two_digits(static_cast<unsigned>(tod.minutes().count())) +
                     two_digits(static_cast<unsigned>(tod.seconds().count()));
  return {date, time};
}

// Member text or the default when absent; a member of the wrong JSON type throws `message`.
std::string member_or(const JsonValue& data, std::string_view name, const std::string& fallback,
                      const std::string& message) {
  const JsonValue* v = data.find(name);
  if (!v) return fallback;
  std::optional<std::string> text = member_text(*v);
  if (!text) throw RequestError(message);
  return *text;
}

// ---- exact decimal numbers ----

// A decimal number read exactly: value = (negative ? -1 : 1) * digits * 10^exponent.
struct ExactDecimal {
  bool finite = true;
  bool negative = false;
  std::string digits;         // no leading zeros; empty for zero
  std::int64_t exponent = 0;  // clamped far beyond any range test, so it never overflows
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool iequals(std::string_view a, std::string_view b) {
  return lower_ascii(a) == lower_ascii(b);
}

// Optional sign, digits with an optional fraction (at least one digit), optional exponent;
// or the texts of infinity and not-a-number, which read as not finite.
std::optional<ExactDecimal> read_decimal(std::string_view text) {
  ExactDecimal d;
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) d.negative = text[i++] == '-';
  std::string_view rest = text.substr(i);
  if (iequals(rest, "inf") || iequals(rest, "infinity") || iequals(rest, "nan") ||
      iequals(rest, "snan")) {
    d.finite = false;
    return d;
  }
  std::string mantissa;
  std::size_t int_digits = 0, frac_digits = 0;
  while (i < text.size() && is_digit(text[i])) {
    mantissa += text[i++];
    ++int_digits;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_digit(text[i])) {
      mantissa += text[i++];
      ++frac_digits;
    }
  }
  if (int_digits + frac_digits == 0) return std::nullopt;
  std::int64_t exp = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) exp_negative = text[i++] == '-';
    if (i >= text.size() || !is_digit(text[i])) return std::nullopt;
    constexpr std::int64_t CLAMP = 1'000'000'000'000;
    while (i < text.size() && is_digit(text[i])) {
      if (exp < CLAMP) exp = exp * 10 + (text[i] - '0');
      ++i;
    }
    if (exp_negative) exp = -exp;
  }
  if (i != text.size()) return std::nullopt;
  std::size_t first = mantissa.find_first_not_of('0');
  if (first == std::string::npos) return d;  // zero
  mantissa.erase(0, first);
  std::size_t last = mantissa.find_last_not_of('0');
  std::int64_t trailing = static_cast<std::int64_t>(mantissa.size() - 1 - last);
  mantissa.erase(last + 1);
  d.digits = std::move(mantissa);
  d.exponent = exp - static_cast<std::int64_t>(frac_digits) + trailing;
  return d;
}

// A frequency in MHz to whole hertz: above 0, at most 9999.999999, at most six decimals.
std::int64_t frequency_hz(const JsonValue& data, std::string_view name, const std::string& label) {
  const std::string invalid = "Invalid " + label;
  std::string text = trim(member_or(data, name, "", invalid));
  std::optional<ExactDecimal> d = read_decimal(text);
  if (!d || !d->finite || d->negative || d->digits.empty()) throw RequestError(invalid);
  // value * 10^6 = digits * 10^shift; the last digit is not zero, so it is whole iff shift >= 0.
  std::int64_t shift = d->exponent + 6;
  std::int64_t int_len = static_cast<std::int64_t>(d->digits.size()) + shift;
  if (int_len > 10) throw RequestError(invalid);
  std::int64_t whole = 0;
  for (std::int64_t k = 0; k < int_len; ++k) {
    whole = whole * 10 + (k < static_cast<std::int64_t>(d->digits.size()) ? d->digits[k] - '0' : 0);
  }
  bool fraction = shift < 0;
  if (whole > MAX_FREQUENCY_SCALED || (whole == MAX_FREQUENCY_SCALED && fraction)) {
    throw RequestError(invalid);
  }
  if (fraction) throw RequestError(label + ": at most 6 decimal places");
  return whole;
}

// Reads the offset as a whole number: numbers cut toward zero, text an optional sign and digits.
std::optional<std::int64_t> read_offset(const JsonValue& v) {
  if (v.is_int()) return v.as_int();
  if (v.is_double()) {
    double d = v.as_double();
    if (!(d > -1e15 && d < 1e15)) return std::nullopt;  // NaN, infinities, far out of range
    return static_cast<std::int64_t>(d);
  }
  if (!v.is_string()) return std::nullopt;
  std::string text = trim(v.as_string());
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::string_view digits = std::string_view(text).substr(i);
  if (!is_ascii_digits(digits)) return std::nullopt;
  std::int64_t n = 0;
  for (char c : digits) {
    if (n <= MAX_OFFSET_MINUTES) n = n * 10 + (c - '0');  // beyond the limit the value is refused
  }
  return negative ? -n : n;
}

}  // namespace

std::optional<std::string> member_text(const JsonValue& value) {
  if (value.is_null()) return std::string();
  if (value.is_string()) return value.as_string();
  if (value.is_number()) return json_text(value);
  return std::nullopt;
}

std::pair<std::string, int> log_time_context(const JsonValue& time_basis,
                                              const JsonValue& utc_offset_minutes) {
  std::string basis = "UTC";
  if (!time_basis.is_null()) {
    std::optional<std::string> text = member_text(time_basis);
    basis = text ? upper_ascii(trim(*text)) : std::string();
  }
  if (basis != "UTC" && basis != "LOCAL") throw RequestError("Invalid time basis");
  std::int64_t offset = 0;
  if (!utc_offset_minutes.is_null()) {
    std::optional<std::int64_t> read = read_offset(utc_offset_minutes);
    if (!read || *read < -MAX_OFFSET_MINUTES || *read > MAX_OFFSET_MINUTES) {
      throw RequestError("Invalid UTC offset");
    }
    offset = *read;
  }
  return {basis, basis == "LOCAL" ? static_cast<int>(offset) : 0};
}

std::string log_date_prefix(const JsonValue& value) {
  static const std::string FORMAT = "DATE: use YYYY, YYYY/MM or YYYY/MM/DD";
  std::optional<std::string> raw = member_text(value);
  if (!raw) throw RequestError(FORMAT);
  std::string text = trim(*raw);
  for (char& c : text) {
    if (c == '-') c = '/';
  }
  if (text.empty()) return {};
  std::vector<std::string> parts;
  if (boost::regex_match(text, DATE_SLASHED)) {
    parts = split_at(text, '/');
  } else if (boost::regex_match(text, DATE_COMPACT)) {
    parts = cut_compact(text, 4);
  } else {
    throw RequestError(FORMAT);
  }
  int y = to_int(parts[0]);
  unsigned m = parts.size() > 1 ? static_cast<unsigned>(to_int(parts[1])) : 1;
  unsigned d = parts.size() > 2 ? static_cast<unsigned>(to_int(parts[2])) : 1;
  if (y < 1 || !year_month_day{year{y}, month{m}, day{d}}.ok()) {
    throw RequestError("Invalid DATE");
  }
  std::string out;
  for (const auto& p : parts) out += p;
  return out;
}

std::string log_time_prefix(const JsonValue& value) {
  static const std::string FORMAT = "TIME: use HH, HH:MM or HH:MM:SS";
  std::optional<std::string> raw = member_text(value);
  if (!raw) throw RequestError(FORMAT);
  std::string text = trim(*raw);
  if (text.empty()) return {};
  std::vector<std::string> parts;
  if (boost::regex_match(text, TIME_COLONS)) {
    parts = split_at(text, ':');
  } else if (boost::regex_match(text, TIME_COMPACT)) {
    parts = cut_compact(text, 2);
  } else {
    throw RequestError(FORMAT);
  }
  if (to_int(parts[0]) > 23) throw RequestError("Invalid TIME");
  for (std::size_t i = 1; i < parts.size(); ++i) {
    if (to_int(parts[i]) > 59) throw RequestError("Invalid TIME");
  }
  std::string out;
  for (const auto& p : parts) out += p;
  return out;
}

ManualQso validate_manual_kavrel_qso(const JsonValue& data, std::optional<sys_seconds> now) {
  if (!data.is_object()) throw RequestError("Expected a QSO object");

  const JsonValue* basis = data.find("timeBasis");
  const JsonValue* offset = data.find("utcOffsetMinutes");
  int effective_offset =
      log_time_context(basis ? *basis : JsonValue(), offset ? *offset : JsonValue()).second;

  ManualQso q;
  const std::pair<const char*, std::string*> texts[] = {{"call", &q.call},
                                                        {"satellite", &q.satellite},
                                                        {"mode", &q.mode},
                                                        {"band", &q.band},
                                                        {"country", &q.country}};
  for (const auto& [name, out] : texts) {
    const std::string invalid = std::string("Invalid ") + name;
    std::string text = trim(member_or(data, name, "", invalid));
    if (utf8_length(text) > MAX_TEXT_LENGTH) throw RequestError(invalid);
    for (char c : text) {
      if (static_cast<unsigned char>(c) < 32 || c == '<' || c == '>') throw RequestError(invalid);
    }
    *out = std::move(text);
  }

  q.call = upper_ascii(q.call);
  if (q.call.size() > MAX_CALL_LENGTH || !boost::regex_match(q.call, CALL_PATTERN)) {
    throw RequestError("Invalid CALL");
  }
  q.satellite = upper_ascii(q.satellite);
  if (q.satellite.empty()) throw RequestError("SATELLITE is required");
  q.mode = upper_ascii(q.mode);
  if (q.mode.empty()) throw RequestError("MODE is required");

  q.uplink_hz = frequency_hz(data, "tx", "TX");
  q.downlink_hz = frequency_hz(data, "rx", "RX");

  if (q.band.empty()) {
    if (q.uplink_hz >= 140000000 && q.uplink_hz < 150000000) {
      q.band = "2m";
    } else if (q.uplink_hz >= 420000000 && q.uplink_hz < 450000000) {
      q.band = "70cm";
    }
  }
  q.band = lower_ascii(q.band);
  if (!boost::regex_match(q.band, BAND_PATTERN)) {
    throw RequestError("BAND is required (e.g. 2m or 70cm)");
  }

  const JsonValue* date_member = data.find("date");
  const JsonValue* time_member = data.find("time");
  std::string date = log_date_prefix(date_member ? *date_member : EMPTY_TEXT);
  std::string time = log_time_prefix(time_member ? *time_member : EMPTY_TEXT);

  sys_seconds moment = now ? *now : floor<seconds>(system_clock::now());
  auto [today, time_of_day] = local_stamp(moment, effective_offset);
  if (date.empty()) date = today;
  if (time.empty()) time = time_of_day;
  if (date.size() != 8 || (time.size() != 4 && time.size() != 6)) {
    throw RequestError("Recording requires full DATE and HH:MM[:SS] when specified");
  }
  time.resize(6, '0');

  year_month_day ymd{year{to_int(date.substr(0, 4))},
                     month{static_cast<unsigned>(to_int(date.substr(4, 2)))},
                     day{static_cast<unsigned>(to_int(date.substr(6, 2)))}};
  sys_seconds local = sys_days{ymd} + hours{to_int(time.substr(0, 2))} +
                      minutes{to_int(time.substr(2, 2))} + seconds{to_int(time.substr(4, 2))};
  q.qso_datetime = local - minutes(effective_offset);
  // A QSO time at the very edge of the calendar must stay within years 1 to 9999 in UTC, so the
  // ADIF date keeps its eight digits.
  int utc_year = static_cast<int>(year_month_day{floor<days>(q.qso_datetime)}.year());
  if (utc_year < 1 || utc_year > 9999) throw RequestError("Invalid DATE");
  return q;
}

JsonObject record_manual_kavrel_qso(const JsonValue& data, std::shared_ptr<const Settings> settings,
                                    const QsoRecorder& recorder, std::optional<sys_seconds> now) {
  ManualQso q = validate_manual_kavrel_qso(data, now);
  if (!settings) throw std::runtime_error("Settings are not loaded");

  auto [utc_date, utc_time] = local_stamp(q.qso_datetime, 0);
  QsoRecord probe;
  probe.set("call", q.call);
  probe.set("qso_date", utc_date);
  probe.set("time_on", utc_time);
  probe.set("band", q.band);
  probe.set("mode", q.mode);
  const QsoIdentity identity = get_qso_identity(probe);

  AdifWriteResult written;
  {
    std::lock_guard<std::mutex> hold(manual_log_lock);
    if (get_existing_qso_keys(recorder.paths().sat_db).count(identity)) {
      return JsonObject{{"status", "duplicate"}, {"message", "This QSO is already recorded"}};
    }
    QsoToRecord qso;
    qso.call = q.call;
    qso.mode = q.mode;
    qso.satellite = q.satellite;
    qso.uplink_hz = static_cast<double>(q.uplink_hz);
    qso.downlink_hz = static_cast<double>(q.downlink_hz);
    qso.qso_datetime = q.qso_datetime;
    qso.band = q.band;
    qso.country = q.country;
    qso.frequency_precision = 6;
    written = recorder.write_and_store(qso, *settings);
  }
  recorder.queue_upload(written.record, settings);
  return JsonObject{{"status", "ok"}, {"file", path_text(written.path)}, {"call", q.call}};
}

}  // namespace kavrel::log_server
