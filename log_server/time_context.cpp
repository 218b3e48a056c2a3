// The time basis and the date and time prefixes of manual entry and the logbook search.
#include "log_server/time_context.h"

#include <boost/regex.hpp>
#include <cstdint>
#include <vector>

#include "formats/date_time.h"
#include "formats/input_errors.h"
#include "text/text.h"

namespace kavrel::log_server {
namespace chrono = std::chrono;

namespace {

constexpr std::int64_t MAX_OFFSET_MINUTES = 840;

// Patterns spell out [0-9]: only the ASCII digits count as digits.
const boost::regex DATE_SLASHED(R"([0-9]{4}(?:/[0-9]{2}){0,2})");
const boost::regex DATE_COMPACT(R"([0-9]{4}|[0-9]{6}|[0-9]{8})");
const boost::regex TIME_COLONS(R"([0-9]{2}(?::[0-9]{2}){0,2})");
const boost::regex TIME_COMPACT(R"([0-9]{2}|[0-9]{4}|[0-9]{6})");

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

// Reads the offset as a whole number: numbers cut toward zero, text an optional sign and digits.
std::optional<std::int64_t> read_offset(const formats::JsonValue& v) {
  if (v.is_int()) return v.as_int();
  if (v.is_double()) {
    double d = v.as_double();
    if (!(d > -1e15 && d < 1e15)) return std::nullopt;  // NaN, infinities, far out of range
    return static_cast<std::int64_t>(d);
  }
  if (!v.is_string()) return std::nullopt;
  std::string trimmed = text::trim(v.as_string());
  std::size_t i = 0;
  bool negative = false;
  if (i < trimmed.size() && (trimmed[i] == '+' || trimmed[i] == '-')) negative = trimmed[i++] == '-';
  std::string_view digits = std::string_view(trimmed).substr(i);
  if (!text::is_ascii_digits(digits)) return std::nullopt;
  std::int64_t n = 0;
  for (char c : digits) {
    if (n <= MAX_OFFSET_MINUTES) n = n * 10 + (c - '0');  // beyond the limit the value is refused
  }
  return negative ? -n : n;
}

}  // namespace

std::optional<std::string> member_text(const formats::JsonValue& value) {
  if (value.is_null()) return std::string();
  if (value.is_string()) return value.as_string();
  if (value.is_number()) return formats::json_text(value);
  return std::nullopt;
}

TimeContext log_time_context(const formats::JsonValue& time_basis,
                             const formats::JsonValue& utc_offset_minutes) {
  std::string basis = "UTC";
  if (!time_basis.is_null()) {
    std::optional<std::string> member = member_text(time_basis);
    basis = member ? text::upper_ascii(text::trim(*member)) : std::string();
  }
  if (basis != "UTC" && basis != "LOCAL") throw formats::RequestError("Invalid time basis");
  std::int64_t offset = 0;
  if (!utc_offset_minutes.is_null()) {
    std::optional<std::int64_t> read = read_offset(utc_offset_minutes);
    if (!read || *read < -MAX_OFFSET_MINUTES || *read > MAX_OFFSET_MINUTES) {
      throw formats::RequestError("Invalid UTC offset");
    }
    offset = *read;
  }
  return {basis, basis == "LOCAL" ? static_cast<int>(offset) : 0};
}

std::string log_date_prefix(const formats::JsonValue& value) {
  std::optional<std::string> raw = member_text(value);
  if (!raw) throw formats::RequestError(std::string(DATE_FORMAT_MESSAGE));
  std::string trimmed = text::trim(*raw);
  for (char& c : trimmed) {
    if (c == '-') c = '/';
  }
  if (trimmed.empty()) return {};
  std::vector<std::string> parts;
  if (boost::regex_match(trimmed, DATE_SLASHED)) {
    parts = split_at(trimmed, '/');
  } else if (boost::regex_match(trimmed, DATE_COMPACT)) {
    parts = cut_compact(trimmed, 4);
  } else {
    throw formats::RequestError(std::string(DATE_FORMAT_MESSAGE));
  }
  int y = to_int(parts[0]);
  unsigned m = parts.size() > 1 ? static_cast<unsigned>(to_int(parts[1])) : 1;
  unsigned d = parts.size() > 2 ? static_cast<unsigned>(to_int(parts[2])) : 1;
  if (y < 1 || !formats::civil_day(y, m, d)) {
    throw formats::RequestError("Invalid DATE");
  }
  std::string out;
  for (const auto& p : parts) out += p;
  return out;
}

std::string log_time_prefix(const formats::JsonValue& value) {
  std::optional<std::string> raw = member_text(value);
  if (!raw) throw formats::RequestError(std::string(TIME_FORMAT_MESSAGE));
  std::string trimmed = text::trim(*raw);
  if (trimmed.empty()) return {};
  std::vector<std::string> parts;
  if (boost::regex_match(trimmed, TIME_COLONS)) {
    parts = split_at(trimmed, ':');
  } else if (boost::regex_match(trimmed, TIME_COMPACT)) {
    parts = cut_compact(trimmed, 2);
  } else {
    throw formats::RequestError(std::string(TIME_FORMAT_MESSAGE));
  }
  if (to_int(parts[0]) > 23) throw formats::RequestError("Invalid TIME");
  for (std::size_t i = 1; i < parts.size(); ++i) {
    if (to_int(parts[i]) > 59) throw formats::RequestError("Invalid TIME");
  }
  std::string out;
  for (const auto& p : parts) out += p;
  return out;
}

std::pair<std::string, std::string> date_time_digits(chrono::sys_seconds utc, int offset_minutes) {
  chrono::sys_seconds local = utc + chrono::minutes(offset_minutes);
  return {formats::adif_date(chrono::floor<chrono::days>(local)), formats::adif_time(local)};
}

}  // namespace kavrel::log_server
