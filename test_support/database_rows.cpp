// Reads a query's rows through the SQLite layer, as text.
#include "test_support/database_rows.h"

#include "sqlite/database.h"

namespace kavrel::test_support {

std::vector<std::string> database_rows(const std::filesystem::path& db, const std::string& sql) {
  sqlite::Database conn(db, sqlite::kOpenReadOnly);
  sqlite::Statement query(conn, sql);
  std::vector<std::string> rows;
  while (query.step()) {
    std::string row;
    for (int i = 0; i < query.column_count(); ++i) {
      if (i > 0) row += '|';
      row += query.column_type(i) == sqlite::ColumnType::null ? std::string_view("NULL") : query.column_text(i);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace kavrel::test_support
