// /satsearch request parsing: the checks of every member, in their fixed order, into the
// logbook's typed filters; and the rows of a search as JSON. Route threads call these.
#include "log_server/search_request.h"

#include <boost/regex.hpp>

#include <array>
#include <memory>
#include <string_view>
#include <utility>

#include "formats/input_errors.h"
#include "log_server/manual_entry.h"
#include "text/text.h"

namespace kavrel::log_server {
using namespace kavrel::text;
using namespace kavrel::formats;
namespace {
const boost::regex FREQUENCY_PREFIX(R"([0-9]{1,4}(?:\.[0-9]{0,6})?)");

const JsonValue* find_member(const JsonObject& object, std::string_view name) {
  for (const auto& [k, v] : object) {
    if (k == name) return &v;
  }
  return nullptr;
}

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

// A stored value as to_json writes json_of(value).
void append_json_field(std::string& out, const logbook::FieldValue& value) {
  if (auto* i = std::get_if<std::int64_t>(&value)) {
    out += std::to_string(*i);
  } else if (auto* d = std::get_if<double>(&value)) {
    out += format_double(*d);
  } else if (auto* t = std::get_if<std::string>(&value)) {
    append_json_string(out, *t);
  } else {
    out += "null";
  }
}

JsonValue json_of(const logbook::FieldValue& value) {
  if (auto* i = std::get_if<std::int64_t>(&value)) return JsonValue(*i);
  if (auto* d = std::get_if<double>(&value)) return JsonValue(*d);
  if (auto* t = std::get_if<std::string>(&value)) return JsonValue(*t);
  return JsonValue();
}

}  // namespace

logbook::SearchFilters parse_search_filters(const JsonValue& call_fragment, const JsonValue& year,
                                            const JsonValue& month, const JsonObject& filters,
                                            const JsonValue& time_basis,
                                            const JsonValue& utc_offset_minutes) {
  logbook::SearchFilters out;
  out.utc_offset_minutes = log_time_context(time_basis, utc_offset_minutes).second;

  JsonObject f = filters;
  if (!find_member(f, "call")) f.emplace_back("call", call_fragment);

  const std::string y = filter_text(&year, "Invalid year");
  const std::string m = filter_text(&month, "Invalid month");
  if (!y.empty() && !(y.size() == 4 && is_ascii_digits(y))) throw RequestError("Invalid year");
  const std::string mm = m.empty() ? std::string() : month_two_digits(m);

  static const std::string DATE_FORMAT = "DATE: use YYYY, YYYY/MM or YYYY/MM/DD";
  static const std::string TIME_FORMAT = "TIME: use HH, HH:MM or HH:MM:SS";
  std::string date_filter = filter_text(find_member(f, "date"), DATE_FORMAT);
  if (date_filter.empty() && !y.empty()) {
    date_filter = mm.empty() ? y : y + "/" + mm;
  } else if (!mm.empty()) {
    out.month = mm;
  }

  out.date_prefix = log_date_prefix(JsonValue(date_filter));
  out.time_prefix = log_time_prefix(JsonValue(filter_text(find_member(f, "time"), TIME_FORMAT)));

  const std::pair<const char*, std::string*> text_filters[] = {{"call", &out.call},
                                                               {"satellite", &out.satellite},
                                                               {"mode", &out.mode},
                                                               {"band", &out.band},
                                                               {"country", &out.country}};
  for (const auto& [name, target] : text_filters) {
    const std::string invalid = std::string("Invalid ") + name;
    std::string value = upper_ascii(filter_text(find_member(f, name), invalid));
    const std::size_t limit = std::string_view(name) == "call" ? 21 : 80;
    if (utf8_length(value) > limit) throw RequestError(invalid);
    *target = std::move(value);
  }

  const std::pair<const char*, std::string*> frequency_filters[] = {{"tx", &out.tx},
                                                                    {"rx", &out.rx}};
  for (const auto& [name, target] : frequency_filters) {
    const std::string invalid = "Invalid " + upper_ascii(name);
    std::string value = filter_text(find_member(f, name), invalid);
    if (value.empty()) continue;
    if (!boost::regex_match(value, FREQUENCY_PREFIX)) throw RequestError(invalid);
    *target = std::move(value);
  }
  return out;
}

logbook::SearchQuery build_search_query(const JsonValue& call_fragment, const JsonValue& year,
                                        const JsonValue& month, const JsonObject& filters,
                                        const JsonValue& time_basis,
                                        const JsonValue& utc_offset_minutes) {
  return logbook::build_search_query(
      parse_search_filters(call_fragment, year, month, filters, time_basis, utc_offset_minutes));
}

SearchResult search_kavrel_qsos(const JsonValue& call_fragment, const JsonValue& year,
                                const JsonValue& month, const std::filesystem::path& db_path,
                                const JsonObject& filters, const JsonValue& time_basis,
                                const JsonValue& utc_offset_minutes) {
  logbook::FoundQsos found = logbook::search_qsos(
      parse_search_filters(call_fragment, year, month, filters, time_basis, utc_offset_minutes),
      db_path);
  SearchResult result;
  result.count = found.count;
  result.rows.reserve(found.rows.size());
  for (const logbook::QsoRecord& row : found.rows) {
    JsonObject object;
    object.reserve(row.fields().size());
    for (const auto& [name, value] : row.fields()) object.emplace_back(name, json_of(value));
    result.rows.emplace_back(std::move(object));
  }
  return result;
}


http::HttpReply search_kavrel_qsos_reply(const JsonValue& call_fragment, const JsonValue& year,
                                         const JsonValue& month,
                                         const std::filesystem::path& db_path,
                                         const JsonObject& filters, const JsonValue& time_basis,
                                         const JsonValue& utc_offset_minutes,
                                         std::size_t memory_limit) {
  const logbook::SearchFilters parsed =
      parse_search_filters(call_fragment, year, month, filters, time_basis, utc_offset_minutes);
  // Row member names as written, each followed by ": ".
  static const std::array<std::string, logbook::FOUND_COLUMNS.size()> NAMES = [] {
    std::array<std::string, logbook::FOUND_COLUMNS.size()> names;
    for (std::size_t i = 0; i < names.size(); ++i) {
      append_json_string(names[i], logbook::FOUND_COLUMNS[i]);
      names[i] += ": ";
    }
    return names;
  }();
  constexpr std::size_t PIECE = std::size_t{64} * 1024;

  auto body = std::make_shared<http::SpooledBody>(memory_limit);
  std::string piece;
  std::int64_t shown = 0;
  const std::int64_t count =
      logbook::for_each_found_qso(parsed, db_path, [&](const logbook::FoundRow& row) {
        piece += shown++ == 0 ? "{" : ", {";
        for (std::size_t i = 0; i < row.size(); ++i) {
          if (i > 0) piece += ", ";
          piece += NAMES[i];
          append_json_field(piece, row[i]);
        }
        piece += '}';
        if (piece.size() >= PIECE) {
          body->append(piece);
          piece.clear();
        }
      });
  piece += "]}";
  body->append(piece);
  // count and shown come before the rows in the reply; both are known only now.
  body->set_lead(R"({"status": "ok", "count": )" + std::to_string(count) + R"(, "shown": )" +
                 std::to_string(shown) + R"(, "truncated": false, "results": [)");
  http::HttpReply reply{200, http::JSON_CONTENT_TYPE, std::string(), true};
  reply.body_source = std::move(body);
  return reply;
}

}  // namespace kavrel::log_server
