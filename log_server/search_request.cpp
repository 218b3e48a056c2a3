// /satsearch request parsing: the checks of every member, in their fixed order, into the
// logbook's typed filters. Pure; route threads call it.
#include "log_server/search_request.h"

#include <boost/regex.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "formats/input_errors.h"
#include "log_server/time_context.h"
#include "text/text.h"

namespace kavrel::log_server {
using formats::JsonValue;
using formats::RequestError;
using text::is_ascii_digits;
using text::trim;
using text::upper_ascii;
using text::utf8_length;
namespace {
const boost::regex FREQUENCY_PREFIX(R"([0-9]{1,4}(?:\.[0-9]{0,6})?)");

// Trimmed text of a member; absent or null is empty; another non-text value throws `message`.
std::string filter_text(const JsonValue* value, const std::string& message) {
  if (!value) return {};
  std::optional<std::string> text = member_text(*value);
  if (!text) throw RequestError(message);
  return trim(*text);
}

// The month as two digits, or throws "Invalid month". Leading zeros are allowed (005 is 05).
std::string month_two_digits(const std::string& month) {
  if (!is_ascii_digits(month)) throw RequestError("Invalid month");
  std::size_t first = month.find_first_not_of('0');
  std::string_view significant =
      first == std::string::npos ? std::string_view() : std::string_view(month).substr(first);
  if (significant.size() > 2) throw RequestError("Invalid month");
  int n = 0;
  for (char c : significant) n = n * 10 + (c - '0');
  if (n < 1 || n > 12) throw RequestError("Invalid month");
  return std::string{static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10)};
}

}  // namespace

logbook::SearchFilters parse_search_request(const JsonValue& data) {
  logbook::SearchFilters out;
  const JsonValue* basis = data.find("timeBasis");
  const JsonValue* offset = data.find("utcOffsetMinutes");
  out.utc_offset_minutes =
      log_time_context(basis ? *basis : JsonValue(), offset ? *offset : JsonValue()).offset_minutes;

  const std::string y = filter_text(data.find("year"), "Invalid year");
  const std::string m = filter_text(data.find("month"), "Invalid month");
  if (!y.empty() && !(y.size() == 4 && is_ascii_digits(y))) throw RequestError("Invalid year");
  const std::string mm = m.empty() ? std::string() : month_two_digits(m);

  std::string date_filter = filter_text(data.find("date"), std::string(DATE_FORMAT_MESSAGE));
  if (date_filter.empty() && !y.empty()) {
    date_filter = mm.empty() ? y : y + "/" + mm;
  } else if (!mm.empty()) {
    out.month = mm;
  }

  out.date_prefix = log_date_prefix(JsonValue(date_filter));
  out.time_prefix = log_time_prefix(JsonValue(filter_text(data.find("time"), std::string(TIME_FORMAT_MESSAGE))));

  const std::pair<const char*, std::string*> text_filters[] = {{"call", &out.call},
                                                               {"satellite", &out.satellite},
                                                               {"mode", &out.mode},
                                                               {"band", &out.band},
                                                               {"country", &out.country}};
  for (const auto& [name, target] : text_filters) {
    const std::string invalid = std::string("Invalid ") + name;
    std::string value = upper_ascii(filter_text(data.find(name), invalid));
    const std::size_t limit = std::string_view(name) == "call" ? 21 : 80;
    if (utf8_length(value) > limit) throw RequestError(invalid);
    *target = std::move(value);
  }

  const std::pair<const char*, std::string*> frequency_filters[] = {{"tx", &out.tx},
                                                                    {"rx", &out.rx}};
  for (const auto& [name, target] : frequency_filters) {
    const std::string invalid = "Invalid " + upper_ascii(name);
    std::string value = filter_text(data.find(name), invalid);
    if (value.empty()) continue;
    if (!boost::regex_match(value, FREQUENCY_PREFIX)) throw RequestError(invalid);
    *target = std::move(value);
  }

  // A page of the rows: limit 0 (the count alone) to SEARCH_PAGE_MAX rows from offset.
  const JsonValue* limit = data.find("limit");
  const JsonValue* first = data.find("offset");
  if (limit && !limit->is_null()) {
    if (!limit->is_int() || limit->as_int() < 0 || limit->as_int() > SEARCH_PAGE_MAX) throw RequestError(SEARCH_LIMIT_MESSAGE);
    out.limit = limit->as_int();
  }
  if (first && !first->is_null()) {
    if (!out.limit || !first->is_int() || first->as_int() < 0 || first->as_int() > SEARCH_OFFSET_MAX) {
      throw RequestError(SEARCH_OFFSET_MESSAGE);
    }
    out.offset = first->as_int();
  }
  return out;
}

}  // namespace kavrel::log_server
