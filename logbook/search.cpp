// Logbook search: builds the filter conditions (every filter value a statement parameter), then
// runs the count query and the row query on a read-only connection of its own. Request threads
// call it concurrently; it shares nothing between calls.
#include "logbook/search.h"

#include <algorithm>
#include <boost/regex.hpp>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "logbook/manual_entry.h"
#include "logbook/qso_record.h"
#include "logbook/sqlite_db.h"
#include "server/errors.h"
#include "server/text.h"

namespace kavrel {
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
  std::optional<std::string> text = _member_text(*value);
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

// ---- SQLite, read-only ----

sqlite::Statement prepare(sqlite::Database& db, const std::string& sql,
                          const std::vector<std::string>& params) {
  sqlite::Statement s(db, sql);
  for (std::size_t i = 0; i < params.size(); ++i) {
    s.bind(static_cast<int>(i + 1), std::string_view(params[i]));
  }
  return s;
}

JsonValue json_of(FieldValue value) {
  if (auto* i = std::get_if<std::int64_t>(&value)) return JsonValue(*i);
  if (auto* d = std::get_if<double>(&value)) return JsonValue(*d);
  if (auto* t = std::get_if<std::string>(&value)) return JsonValue(std::move(*t));
  return JsonValue();
}

// A time_on of exactly four digits (after trimming) gains "00" seconds; others stay as stored.
JsonValue extend_time_on(JsonValue value) {
  if (!value.is_string()) return value;
  std::string t = trim(value.as_string());
  if (t.size() == 4 && is_ascii_digits(t)) return JsonValue(t + "00");
  return value;
}

const char* const ROW_COLUMNS[] = {"qso_date", "time_on",  "call",     "mode",       "band",
                                   "freq",     "freq_rx",  "sat_name", "gridsquare", "country"};

}  // namespace

SearchQuery build_search_query(const JsonValue& call_fragment, const JsonValue& year,
                               const JsonValue& month, const JsonObject& filters,
                               const JsonValue& time_basis, const JsonValue& utc_offset_minutes) {
  const int offset = _log_time_context(time_basis, utc_offset_minutes).second;

  JsonObject f = filters;
  if (!find_member(f, "call")) f.emplace_back("call", call_fragment);

  std::vector<std::string> conditions;
  SearchQuery q;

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
    conditions.push_back("substr(coalesce(qso_date, ''), 5, 2) = ?");
    q.params.push_back(mm);
  }

  const std::string d = "coalesce(qso_date, '')";
  const std::string t =
      "CASE length(coalesce(time_on,'')) WHEN 4 THEN time_on || '00' ELSE time_on END";
  const std::string stamp = "substr(" + d + ",1,4)||'-'||substr(" + d + ",5,2)||'-'||substr(" + d +
                            ",7,2)||' '||substr((" + t + "),1,2)||':'||substr((" + t +
                            "),3,2)||':'||substr((" + t + "),5,2)";
  // The offset is a whole number checked to lie within -840..840; only its digits reach the SQL.
  const std::string modifier = std::string(offset < 0 ? "-" : "+") +
                               std::to_string(offset < 0 ? -offset : offset) + " minutes";
  const std::string date_expr = "strftime('%Y%m%d', " + stamp + ", '" + modifier + "')";
  const std::string time_expr = "strftime('%H%M%S', " + stamp + ", '" + modifier + "')";

  const std::string date_prefix = _log_date_prefix(JsonValue(date_filter));
  const JsonValue* time_member = find_member(f, "time");
  const std::string time_prefix =
      _log_time_prefix(JsonValue(filter_text(time_member, TIME_FORMAT)));
  for (const auto& [expr, value] : {std::pair{&date_expr, &date_prefix},
                                    std::pair{&time_expr, &time_prefix}}) {
    if (value->empty()) continue;
    conditions.push_back("substr(" + *expr + ", 1, length(?)) = ?");
    q.params.push_back(*value);
    q.params.push_back(*value);
  }

  const std::pair<const char*, const char*> text_filters[] = {{"call", "call"},
                                                              {"satellite", "sat_name"},
                                                              {"mode", "mode"},
                                                              {"band", "band"},
                                                              {"country", "country"}};
  for (const auto& [name, column] : text_filters) {
    const std::string invalid = std::string("Invalid ") + name;
    std::string value = upper_ascii(filter_text(find_member(f, name), invalid));
    const std::size_t limit = std::string_view(name) == "call" ? 21 : 80;
    if (utf8_length(value) > limit) throw RequestError(invalid);
    const std::string col = std::string("upper(coalesce(") + column + ",''))";
    if (std::string_view(name) == "call" && !value.empty() && value[0] == '^') {
      std::string rest = value.substr(1);
      if (!rest.empty()) {
        conditions.push_back("substr(" + col + ",1,length(?)) = ?");
        q.params.push_back(rest);
        q.params.push_back(rest);
      }
    } else if (!value.empty()) {
      conditions.push_back("instr(" + col + ", ?) > 0");
      q.params.push_back(value);
    }
  }

  const std::pair<const char*, const char*> frequency_filters[] = {{"tx", "freq"},
                                                                   {"rx", "freq_rx"}};
  for (const auto& [name, column] : frequency_filters) {
    const std::string invalid = "Invalid " + upper_ascii(name);
    std::string value = filter_text(find_member(f, name), invalid);
    if (value.empty()) continue;
    if (!boost::regex_match(value, FREQUENCY_PREFIX)) throw RequestError(invalid);
    conditions.push_back(std::string("substr(printf('%.6f', ") + column + "),1,length(?)) = ?");
    q.params.push_back(value);
    q.params.push_back(value);
  }

  for (std::size_t i = 0; i < conditions.size(); ++i) {
    q.where += (i == 0 ? " WHERE " : " AND ") + conditions[i];
  }
  return q;
}

SearchResult search_kavrel_qsos(const JsonValue& call_fragment, const JsonValue& year,
                                const JsonValue& month, const std::filesystem::path& db_path,
                                const JsonObject& filters, const JsonValue& time_basis,
                                const JsonValue& utc_offset_minutes) {
  const SearchQuery query =
      build_search_query(call_fragment, year, month, filters, time_basis, utc_offset_minutes);

  SearchResult result;
  // Read-only without SQLITE_OPEN_CREATE: a missing logbook is an error, never a new file.
  sqlite::Database db(db_path, SQLITE_OPEN_READONLY);
  // Room for the newest-first sort of a whole logbook in memory instead of temporary files.
  db.exec("PRAGMA cache_size = -65536; PRAGMA temp_store = MEMORY");
  {
    sqlite::Statement s = prepare(db, "SELECT count(*) FROM qso_log" + query.where, query.params);
    if (s.step()) result.count = s.column_int64(0);
  }
  {
    sqlite::Statement s =
        prepare(db,
                "SELECT qso_date, time_on, call, mode, band, freq, freq_rx, sat_name, gridsquare, "
                "country FROM qso_log" +
                    query.where + " ORDER BY qso_date DESC, time_on DESC, id DESC",
                query.params);
    // The count query has just sized the result; rows committed in between only add to it.
    result.rows.reserve(static_cast<std::size_t>(std::max<std::int64_t>(result.count, 0)));
    while (s.step()) {
      JsonObject row;
      row.reserve(std::size(ROW_COLUMNS));
      for (int i = 0; i < static_cast<int>(std::size(ROW_COLUMNS)); ++i) {
        JsonValue v = json_of(s.column_value(i));
        row.emplace_back(ROW_COLUMNS[i], i == 1 ? extend_time_on(std::move(v)) : std::move(v));
      }
      result.rows.emplace_back(std::move(row));
    }
  }
  return result;
}

}  // namespace kavrel
