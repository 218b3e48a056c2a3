// Logbook search: builds the filter conditions (every filter value a statement parameter), then
// reads the matching rows in one read transaction on a borrowed read-only connection. Route
// threads call it concurrently; they share only the pool of read connections.
#include "logbook/search.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string_view>
#include <utility>
#include <variant>

#include "formats/date_time.h"
#include "logbook/search_readers.h"
#include "sqlite/database.h"
#include "text/text.h"

namespace kavrel::logbook {
namespace {

// A time_on of exactly four digits (after trimming) gains "00" seconds, written into `extended`;
// others stay as stored. `trimmed` is the trim's room for texts that end in non-ASCII blanks.
sqlite::ValueView extend_time_on(sqlite::ValueView value, std::string& extended, std::string& trimmed) {
  const std::string_view* text = std::get_if<std::string_view>(&value);
  if (!text) return value;
  const std::string_view t = text::trim_view(*text, trimmed);
  if (t.size() != 4 || !text::is_ascii_digits(t)) return value;
  extended.assign(t);
  extended += "00";
  return std::string_view(extended);
}

int digits_value(std::string_view digits) {
  int n = 0;
  for (char c : digits) n = n * 10 + (c - '0');
  return n;
}

// YYYYMMDD of a day; below year 0 the empty text (no text date sorts lower), above year 9999
// ":" (every text that starts with a digit sorts lower).
std::string stored_date_text(std::chrono::sys_days day) {
  const int y = static_cast<int>(std::chrono::year_month_day(day).year());
  if (y < 0) return {};
  if (y > 9999) return ":";
  return formats::adif_date(day);
}

// SQLite's affinity rules on a declared column type: true for TEXT affinity and for none (BLOB),
// under which a text parameter is compared with the stored value as it is.
bool compares_as_stored_text(const std::string& declared_type) {
  const std::string type = text::upper_ascii(declared_type);
  const auto has = [&](const char* part) { return type.find(part) != std::string::npos; };
  if (has("INT")) return false;
  if (has("CHAR") || has("CLOB") || has("TEXT")) return true;
  return has("BLOB") || type.empty();
}

// The stored date range narrows the rows exactly only when qso_date compares as text and holds
// nothing but text and NULL (numbers sort below every text and blobs above, yet both can form a
// stamp). The logbook's own table always passes; a table made elsewhere may not.
bool stored_date_range_applies(sqlite::Database& db) {
  sqlite::Statement s(db,
                      "SELECT (SELECT type FROM pragma_table_info('qso_log') "
                      "WHERE name = 'qso_date' COLLATE NOCASE), "
                      "EXISTS (SELECT 1 FROM qso_log WHERE qso_date < '' OR qso_date >= x'')");
  if (!s.step()) return false;
  if (s.column_type(0) == sqlite::ColumnType::null) return false;
  return compares_as_stored_text(std::string(s.column_text(0))) && s.column_int64(1) == 0;
}

}  // namespace

std::optional<StoredDateRange> stored_date_range(const SearchFilters& f) {
  namespace chrono = std::chrono;
  const std::string& p = f.date_prefix;
  if ((p.size() != 4 && p.size() != 6 && p.size() != 8) || !text::is_ascii_digits(p)) return std::nullopt;
  const chrono::year y{digits_value(p.substr(0, 4))};
  const auto number = [&](std::size_t at) { return static_cast<unsigned>(digits_value(p.substr(at, 2))); };
  // The first and last day of the year, the month or the day that the prefix names.
  chrono::year_month_day first{y / chrono::January / 1}, last{y / chrono::December / 31};
  if (p.size() == 6) {
    first = y / chrono::month{number(4)} / 1;
    last = chrono::year_month_day{y / chrono::month{number(4)} / chrono::last};
  } else if (p.size() == 8) {
    first = last = y / chrono::month{number(4)} / chrono::day{number(6)};
  }
  if (!first.ok() || !last.ok()) return std::nullopt;
  return StoredDateRange{stored_date_text(chrono::sys_days(first) - chrono::days(4)),
                         stored_date_text(chrono::sys_days(last) + chrono::days(2))};
}

SearchQuery build_search_query(const SearchFilters& f, const StoredDateRange* range) {
  std::vector<std::string> conditions;
  SearchQuery q;

  // Cheap tests first, so that SQLite builds the date-time stamps only for rows that pass them.
  if (range) {
    conditions.push_back("qso_date >= ? AND qso_date < ?");
    q.params.push_back(range->first);
    q.params.push_back(range->end);
  }

  if (!f.month.empty()) {
    conditions.push_back("substr(coalesce(qso_date, ''), 5, 2) = ?");
    q.params.push_back(f.month);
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
        // Every text that begins with rest lies in [rest, rest with its last byte raised): a
        // range of the index on the upper-cased call, which the exact condition then checks.
        // (UTF-8 has no byte 0xFF, so raising the last byte never wraps.)
        const auto last = static_cast<unsigned char>(rest.back());
        if (last < 0xFF) {
          std::string above = rest;
          above.back() = static_cast<char>(last + 1);
          conditions.push_back(col + " >= ? AND " + col + " < ?");
          q.params.push_back(rest);
          q.params.push_back(std::move(above));
        }
        conditions.push_back("substr(" + col + ",1,length(?)) = ?");
        q.params.push_back(rest);
        q.params.push_back(rest);
      }
    } else if (value == &f.mode && !value->empty()) {
      // A submode names the mode too: USB finds a row stored as USB and one as SSB + USB.
      conditions.push_back("(instr(" + col + ", ?) > 0 OR instr(upper(coalesce(submode,'')), ?) > 0)");
      q.params.push_back(*value);
      q.params.push_back(*value);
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

  for (std::size_t i = 0; i < conditions.size(); ++i) {
    q.where += (i == 0 ? " WHERE " : " AND ") + conditions[i];
  }
  return q;
}

SearchStatement search_statement(const SearchFilters& filters, const StoredDateRange* range) {
  SearchQuery query = build_search_query(filters, range);
  // Plans: a date search reads a range of the index on (qso_date, time_on, id, call), and a
  // search without conditions the whole index, both already in this order; a call prefix reads
  // a range of the index on the upper-cased call and sorts what it finds; any other search scans
  // the table, which is cheaper than a row lookup per index entry, and sorts what it keeps
  // (SQLite moves a large sort to temporary files beyond the cache size, so memory stays
  // bounded).
  const bool call_prefix = filters.call.size() > 1 && filters.call[0] == '^';
  const bool scan_table = !range && !call_prefix && !query.where.empty();
  const std::string from = std::string("FROM qso_log") + (scan_table ? " NOT INDEXED" : "") + query.where;
  return {"SELECT qso_date, time_on, call, mode, band, freq, freq_rx, sat_name, "
          "gridsquare, country, my_gridsquare, coalesce(my_vucc_grids, ''), coalesce(my_state, ''), id " +
              from + " ORDER BY qso_date DESC, time_on DESC, id DESC" +
              (filters.limit ? " LIMIT ? OFFSET ?" : ""),
          std::move(query.params), "SELECT count(*) " + from};
}

std::int64_t for_each_found_qso(const SearchFilters& filters, SearchReaders& readers,
                                const std::function<void(const FoundRow&)>& on_row) {
  return for_each_found_qso(filters, readers, [&](const FoundRow& row, std::int64_t) { on_row(row); });
}

std::int64_t for_each_found_qso(const SearchFilters& filters, SearchReaders& readers,
                                const std::function<void(const FoundRow&, std::int64_t id)>& on_row) {
  SearchReaders::Lease lease = readers.borrow();
  sqlite::Database& db = lease.db();
  // One snapshot for the check of the date range and the rows.
  sqlite::Transaction snapshot(db);
  std::optional<StoredDateRange> range = stored_date_range(filters);
  if (range && !lease.date_range_applies(stored_date_range_applies)) range.reset();

  const SearchStatement statement = search_statement(filters, range ? &*range : nullptr);
  sqlite::Statement& s = lease.statement(statement.sql);
  // Reset before the snapshot ends, however the search ends.
  struct ResetAtEnd {
    sqlite::Statement& s;
    ~ResetAtEnd() { s.try_reset(); }
  } reset_at_end{s};
  for (std::size_t i = 0; i < statement.params.size(); ++i) {
    s.bind(static_cast<int>(i + 1), std::string_view(statement.params[i]));
  }
  std::int64_t counted = -1;
  if (filters.limit) {
    const int next = static_cast<int>(statement.params.size()) + 1;
    s.bind(next, *filters.limit);
    s.bind(next + 1, filters.offset);
    // A page: the rows beyond it are only counted, in the same snapshot.
    sqlite::Statement& c = lease.statement(statement.count_sql);
    struct ResetCount {
      sqlite::Statement& c;
      ~ResetCount() { c.try_reset(); }
    } reset_count{c};
    for (std::size_t i = 0; i < statement.params.size(); ++i) {
      c.bind(static_cast<int>(i + 1), std::string_view(statement.params[i]));
    }
    counted = c.step() ? c.column_int64(0) : 0;
  }
  // Without a page the count is the number of rows read: the snapshot holds still, so a count
  // query over the same conditions would only read them all a second time.
  std::int64_t count = 0;
  FoundRow row;
  std::string extended, trimmed;
  while (s.step()) {
    for (int i = 0; i < static_cast<int>(row.size()); ++i) {
      row[static_cast<std::size_t>(i)] =
          i == 1 ? extend_time_on(s.column_view(i), extended, trimmed) : s.column_view(i);
    }
    ++count;
    on_row(row, s.column_int64(static_cast<int>(row.size())));
  }
  return counted >= 0 ? counted : count;
}

std::int64_t for_each_found_qso(const SearchFilters& filters, const std::filesystem::path& db_path,
                                const std::function<void(const FoundRow&)>& on_row) {
  SearchReaders once(db_path, 0);
  return for_each_found_qso(filters, once, on_row);
}

FoundQsos search_qsos(const SearchFilters& filters, const std::filesystem::path& db_path) {
  FoundQsos result;
  result.count = for_each_found_qso(filters, db_path, [&](const FoundRow& found) {
    QsoRecord row;
    for (std::size_t i = 0; i < found.size(); ++i) row.set(FOUND_COLUMNS[i], sqlite::to_value(found[i]));
    result.rows.push_back(std::move(row));
  });
  return result;
}

}  // namespace kavrel::logbook
