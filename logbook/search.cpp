// Logbook search: builds the filter conditions (every filter value a statement parameter), then
// runs the count query and the row query on a read-only connection of its own. Request threads
// call it concurrently; it shares nothing between calls.
#include "logbook/search.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "sqlite/database.h"
#include "text/text.h"

namespace kavrel::logbook {
using namespace kavrel::text;
namespace {

sqlite::Statement prepare(sqlite::Database& db, const std::string& sql,
                          const std::vector<std::string>& params) {
  sqlite::Statement s(db, sql);
  for (std::size_t i = 0; i < params.size(); ++i) {
    s.bind(static_cast<int>(i + 1), std::string_view(params[i]));
  }
  return s;
}

// A time_on of exactly four digits (after trimming) gains "00" seconds; others stay as stored.
FieldValue extend_time_on(FieldValue value) {
  const std::string* text = std::get_if<std::string>(&value);
  if (!text) return value;
  std::string t = trim(*text);
  if (t.size() == 4 && is_ascii_digits(t)) return FieldValue(t + "00");
  return value;
}

const char* const ROW_COLUMNS[] = {"qso_date", "time_on",  "call",     "mode",       "band",
                                   "freq",     "freq_rx",  "sat_name", "gridsquare", "country"};

}  // namespace

SearchQuery build_search_query(const SearchFilters& f) {
  std::vector<std::string> conditions;
  SearchQuery q;

  if (!f.month.empty()) {
    conditions.push_back("substr(coalesce(qso_date, ''), 5, 2) = ?");
    q.params.push_back(f.month);
  }

  const std::string d = "coalesce(qso_date, '')";
  const std::string t =
      "CASE length(coalesce(time_on,'')) WHEN 4 THEN time_on || '00' ELSE time_on END";
  const std::string stamp = "substr(" + d + ",1,4)||'-'||substr(" + d + ",5,2)||'-'||substr(" + d +
                            ",7,2)||' '||substr((" + t + "),1,2)||':'||substr((" + t +
                            "),3,2)||':'||substr((" + t + "),5,2)";
  // The offset is a whole number; only its digits reach the SQL.
  const int offset = f.utc_offset_minutes;
  const std::string modifier = std::string(offset < 0 ? "-" : "+") +
                               std::to_string(offset < 0 ? -offset : offset) + " minutes";
  const std::string date_expr = "strftime('%Y%m%d', " + stamp + ", '" + modifier + "')";
  const std::string time_expr = "strftime('%H%M%S', " + stamp + ", '" + modifier + "')";
  for (const auto& [expr, value] : {std::pair{&date_expr, &f.date_prefix},
                                    std::pair{&time_expr, &f.time_prefix}}) {
    if (value->empty()) continue;
    conditions.push_back("substr(" + *expr + ", 1, length(?)) = ?");
    q.params.push_back(*value);
    q.params.push_back(*value);
  }

  const std::pair<const std::string*, const char*> text_filters[] = {{&f.call, "call"},
                                                                     {&f.satellite, "sat_name"},
                                                                     {&f.mode, "mode"},
                                                                     {&f.band, "band"},
                                                                     {&f.country, "country"}};
  for (const auto& [value, column] : text_filters) {
    const std::string col = std::string("upper(coalesce(") + column + ",''))";
    if (value == &f.call && !value->empty() && (*value)[0] == '^') {
      std::string rest = value->substr(1);
      if (!rest.empty()) {
        conditions.push_back("substr(" + col + ",1,length(?)) = ?");
        q.params.push_back(rest);
        q.params.push_back(rest);
      }
    } else if (!value->empty()) {
      conditions.push_back("instr(" + col + ", ?) > 0");
      q.params.push_back(*value);
    }
  }

  const std::pair<const std::string*, const char*> frequency_filters[] = {{&f.tx, "freq"},
                                                                          {&f.rx, "freq_rx"}};
  for (const auto& [value, column] : frequency_filters) {
    if (value->empty()) continue;
    conditions.push_back(std::string("substr(printf('%.6f', ") + column + "),1,length(?)) = ?");
    q.params.push_back(*value);
    q.params.push_back(*value);
  }

  for (std::size_t i = 0; i < conditions.size(); ++i) {
    q.where += (i == 0 ? " WHERE " : " AND ") + conditions[i];
  }
  return q;
}

FoundQsos search_qsos(const SearchFilters& filters, const std::filesystem::path& db_path) {
  const SearchQuery query = build_search_query(filters);

  FoundQsos result;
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
      QsoRecord row;
      for (int i = 0; i < static_cast<int>(std::size(ROW_COLUMNS)); ++i) {
        FieldValue v = s.column_value(i);
        row.set(ROW_COLUMNS[i], i == 1 ? extend_time_on(std::move(v)) : std::move(v));
      }
      result.rows.push_back(std::move(row));
    }
  }
  return result;
}

}  // namespace kavrel::logbook
