// Reference DXCC lookup written the plain way: open the database, read every row, rank and
// stable-sort the rows, scan item by item. The tests and the benchmark compare the indexed,
// cached lookup of logbook/dxcc_lookup.cpp against it. Any thread; no shared state.
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "logbook/dxcc_lookup.h"
#include "text/text.h"

namespace kavrel::reference {

// Answers one callsign by rebuilding everything from the database on each call. literal_lookup
// copies all rows into memory through literal_column, which keeps the SQLite storage type of each
// value, ranks the rows by their longest list item and returns the first row with a matching item.
// Failures in opening, reading or ranking throw before any match is tried, while a malformed range
// throws only when the scan reaches it.
inline logbook::FieldValue literal_column(sqlite3_stmt* st, int col) {
  switch (sqlite3_column_type(st, col)) {
    case SQLITE_INTEGER: return static_cast<std::int64_t>(sqlite3_column_int64(st, col));
    case SQLITE_FLOAT: return sqlite3_column_double(st, col);
    case SQLITE_NULL: return std::monostate{};
    case SQLITE_BLOB:
      return std::string(static_cast<const char*>(sqlite3_column_blob(st, col)),
                         static_cast<std::size_t>(sqlite3_column_bytes(st, col)));
    default:
      return std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, col)),
                         static_cast<std::size_t>(sqlite3_column_bytes(st, col)));
  }
}

// Throws std::runtime_error with the description on every failure.
inline std::optional<logbook::DxccResult> literal_lookup(const std::filesystem::path& db_path,
                                                         const std::string& callsign) {
  const std::string call = logbook::process_callsign(callsign);
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(db_path.string().c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  // Takes the handle before rc is checked, because SQLite usually hands one out even when opening
  // fails and it still has to be closed.
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close);
  if (rc != SQLITE_OK) throw std::runtime_error(raw ? sqlite3_errmsg(raw) : "out of memory");
  sqlite3_busy_timeout(db.get(), 5000);
  sqlite3_stmt* st_raw = nullptr;
  if (sqlite3_prepare_v2(db.get(), "SELECT Prefix, Entity, Continent, ITU, CQZONE, DXCCCode FROM dxcc",
                         -1, &st_raw, nullptr) != SQLITE_OK) {
    throw std::runtime_error(sqlite3_errmsg(db.get()));
  }
  // Declared after db, so it is finalized first; sqlite3_close refuses a connection that still has
  // open statements.
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> st(st_raw, sqlite3_finalize);

  struct Row {
    bool prefix_is_text;
    std::string prefix;
    logbook::DxccResult result;
  };
  std::vector<Row> rows;
  while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
    Row row;
    row.prefix_is_text = sqlite3_column_type(st.get(), 0) == SQLITE_TEXT;
    if (row.prefix_is_text) row.prefix = std::get<std::string>(literal_column(st.get(), 0));
    row.result = {literal_column(st.get(), 1), literal_column(st.get(), 2), literal_column(st.get(), 3),
                  literal_column(st.get(), 4), literal_column(st.get(), 5)};
    rows.push_back(std::move(row));
  }
  // A step error also ends the loop; unchecked, a partly read table would pass for a complete one.
  if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db.get()));

  auto items_of = [](const std::string& list) {
    std::vector<std::string> items;
    std::string current;
    for (char ch : list) {
      if (ch == ',') {
        items.push_back(text::trim(current));
        current.clear();
      } else {
        current += ch;
      }
    }
    // The last item has no comma after it: "J," gives "J" and an empty item, and an empty list
    // gives one empty item.
    items.push_back(text::trim(current));
    return items;
  };
  auto rank = [&](const Row& row) {
    // One such row fails every lookup, since all rows are ranked before the scan starts.
    if (!row.prefix_is_text) throw std::runtime_error("Prefix is not text");
    std::size_t longest = 0;
    for (const std::string& item : items_of(row.prefix)) {
      longest = std::max(longest, text::utf8_length(item));
    }
    return longest;
  };
  std::vector<std::pair<std::size_t, const Row*>> ranked;
  for (const Row& row : rows) ranked.emplace_back(rank(row), &row);
  // With "KH6" (rank 3) and "ZZ9Z,K" (rank 4), KH6ABC is answered by the second row through K.
  // Stability lets the earlier database row win among equal ranks.
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& [r, row] : ranked) {
    for (const std::string& item : items_of(row->prefix)) {
      if (logbook::is_match(item, call)) return row->result;
    }
  }
  return std::nullopt;
}

}  // namespace kavrel::reference
