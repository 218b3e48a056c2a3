// The /satlogmanual request read and checked, in the order of its messages: time basis and offset,
// the texts, the call, satellite and mode, the frequencies as exact decimals, the band, the date
// and time. Pure; route threads call it concurrently.
#include "log_server/manual_request.h"
#include "log_server/satlog_request.h"

#include <boost/regex.hpp>
#include <cstdint>
#include <string_view>

#include "formats/date_time.h"
#include "formats/input_errors.h"
#include "log_server/time_context.h"
#include "text/text.h"

namespace kavrel::log_server {
using formats::JsonValue;
using formats::RequestError;
using text::lower_ascii;
using text::trim;
using text::upper_ascii;
using text::utf8_length;

namespace {


constexpr std::int64_t MAX_FREQUENCY_SCALED = 9999999999;  // 9999.999999 MHz in hertz
constexpr std::size_t MAX_TEXT_LENGTH = 80;
constexpr std::size_t MAX_CALL_LENGTH = 20;

const boost::regex CALL_PATTERN(R"([A-Z0-9]+(?:/[A-Z0-9]+)*)");
const boost::regex BAND_PATTERN(R"([0-9]+(?:\.[0-9]+)?(?:m|cm|mm))");

const JsonValue EMPTY_TEXT{std::string()};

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

}  // namespace

QsoToRecord parse_manual_request(const JsonValue& data, std::optional<std::chrono::sys_seconds> now) {
  namespace chrono = std::chrono;
  if (!data.is_object()) throw RequestError("Expected a QSO object");

  const JsonValue* basis = data.find("timeBasis");
  const JsonValue* offset = data.find("utcOffsetMinutes");
  const int effective_offset =
      log_time_context(basis ? *basis : JsonValue(), offset ? *offset : JsonValue()).offset_minutes;

  QsoToRecord q;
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

  const std::int64_t uplink_hz = frequency_hz(data, "tx", "TX");
  const std::int64_t downlink_hz = frequency_hz(data, "rx", "RX");
  // Whole hertz below 10^10: exact as doubles.
  q.uplink_hz = static_cast<double>(uplink_hz);
  q.downlink_hz = static_cast<double>(downlink_hz);
  q.frequency_precision = 6;

  if (q.band.empty()) {
    if (uplink_hz >= 140000000 && uplink_hz < 150000000) {
      q.band = "2m";
    } else if (uplink_hz >= 420000000 && uplink_hz < 450000000) {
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

  chrono::sys_seconds moment = now ? *now : chrono::floor<chrono::seconds>(chrono::system_clock::now());
  auto [today, time_of_day] = date_time_digits(moment, effective_offset);
  if (date.empty()) date = today;
  if (time.empty()) time = time_of_day;
  if (date.size() != 8 || (time.size() != 4 && time.size() != 6)) {
    throw RequestError("Recording requires full DATE and HH:MM[:SS] when specified");
  }
  time.resize(6, '0');

  // The date and time were checked above (log_date_prefix, log_time_prefix).
  const std::optional<chrono::sys_seconds> local = formats::parse_adif_date_time(date, time);
  if (!local) throw RequestError("Invalid DATE");
  const chrono::sys_seconds utc = *local - chrono::minutes(effective_offset);
  q.qso_datetime = utc;
  // A QSO time at the very edge of the calendar must stay within years 1 to 9999 in UTC, so the
  // ADIF date keeps its eight digits.
  const int utc_year = formats::civil_time(utc).year;
  if (utc_year < 1 || utc_year > 9999) throw RequestError("Invalid DATE");
  q.own = parse_own_station(data);
  return q;
}

}  // namespace kavrel::log_server
