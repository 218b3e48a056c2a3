// Reference DXCC lookup written the plain way: open the database, read every row, rank and
// stable-sort the rows, scan item by item. The tests and the benchmark compare the indexed,
// cached lookup of logbook/dxcc_lookup.cpp against it. Any thread; no shared state.
#pragma once

#include <algorithm>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "logbook/dxcc_lookup.h"
#include "sqlite/database.h"
#include "text/text.h"

namespace kavrel::reference {

// Throws std::runtime_error (sqlite::Error) with the description on every failure.
inline std::optional<logbook::DxccResult> literal_lookup(const std::filesystem::path& db_path,
                                                         const std::string& callsign) {
  const std::string call = logbook::process_callsign(callsign);
  sqlite::Database db(db_path, sqlite::kOpenReadOnly);
  sqlite::Statement st(db, "SELECT Prefix, Entity, Continent, ITU, CQZONE, DXCCCode FROM dxcc");

  struct Row {
    bool prefix_is_text;
    std::string prefix;
    logbook::DxccResult result;
  };
  std::vector<Row> rows;
  while (st.step()) {
    Row row;
    row.prefix_is_text = st.column_type(0) == sqlite::ColumnType::text;
    if (row.prefix_is_text) row.prefix = st.column_text(0);
    row.result = {st.column_value(1), st.column_value(2), st.column_value(3), st.column_value(4), st.column_value(5)};
    rows.push_back(std::move(row));
  }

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
    items.push_back(text::trim(current));
    return items;
  };
  auto rank = [&](const Row& row) {
    if (!row.prefix_is_text) throw std::runtime_error("Prefix is not text");
    std::size_t longest = 0;
    for (const std::string& item : items_of(row.prefix)) {
      longest = std::max(longest, text::utf8_length(item));
    }
    return longest;
  };
  std::vector<std::pair<std::size_t, const Row*>> ranked;
  for (const Row& row : rows) ranked.emplace_back(rank(row), &row);
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& [r, row] : ranked) {
    for (const std::string& item : items_of(row->prefix)) {
      if (logbook::is_match(item, call)) return row->result;
    }
  }
  return std::nullopt;
}

}  // namespace kavrel::reference
