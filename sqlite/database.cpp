// RAII SQLite connection, statement and transaction guard used by every logbook file operation.
#include "sqlite/database.h"

#include <utility>

namespace kavrel::sqlite {

Database::Database(const std::filesystem::path& path, int flags,
                   std::chrono::milliseconds busy_timeout) {
  const std::u8string name = path.u8string();
  const int rc = sqlite3_open_v2(reinterpret_cast<const char*>(name.c_str()), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    const std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close(db_);
    db_ = nullptr;
    throw Error(rc, message);
  }
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, static_cast<int>(busy_timeout.count()));
}

Database::~Database() {
  cache_.clear();
  sqlite3_close_v2(db_);
}

Statement& Database::prepared(std::string_view sql) {
  auto found = cache_.find(sql);
  if (found == cache_.end()) {
    found = cache_.emplace(std::string(sql), std::make_unique<Statement>(*this, sql)).first;
  } else {
    found->second->reset();
  }
  return *found->second;
}

void Database::check(int rc) const {
  if (rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE) return;
  throw Error(rc, sqlite3_errmsg(db_));
}

bool Database::has_moved() const {
  int moved = 0;
  return sqlite3_file_control(db_, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK && moved != 0;
}

void Database::exec(const std::string& sql) { check(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr)); }

Statement::Statement(Database& db, std::string_view sql) : db_(&db) {
  db.check(sqlite3_prepare_v2(db.handle(), sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr));
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)) {}

void Statement::bind(int index, std::string_view text) {
  db_->check(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

void Statement::bind(int index, std::int64_t value) {
  db_->check(sqlite3_bind_int64(stmt_, index, value));
}

void Statement::bind(int index, double value) { db_->check(sqlite3_bind_double(stmt_, index, value)); }

void Statement::bind_null(int index) { db_->check(sqlite3_bind_null(stmt_, index)); }

void Statement::bind(int index, const Value& value) {
  if (const auto* s = std::get_if<std::string>(&value)) {
    bind(index, std::string_view(*s));
  } else if (const auto* i = std::get_if<std::int64_t>(&value)) {
    bind(index, *i);
  } else if (const auto* d = std::get_if<double>(&value)) {
    bind(index, *d);
  } else {
    bind_null(index);
  }
}

bool Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  db_->check(rc);
  return false;
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

std::string_view Statement::column_text(int index) const {
  const unsigned char* text = sqlite3_column_text(stmt_, index);
  if (!text) return {};
  return {reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index))};
}

Value Statement::column_value(int index) const { return to_value(column_view(index)); }

ValueView Statement::column_view(int index) const {
  switch (sqlite3_column_type(stmt_, index)) {
    case SQLITE_NULL:
      return std::monostate{};
    case SQLITE_INTEGER:
      return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, index));
    case SQLITE_FLOAT:
      return sqlite3_column_double(stmt_, index);
    default:
      return column_text(index);
  }
}

Transaction::Transaction(Database& db, Mode mode) : db_(db) {
  db_.prepared(mode == Mode::immediate ? "BEGIN IMMEDIATE" : "BEGIN").step();
}

Transaction::~Transaction() {
  if (!open_) return;
  // Read-only transactions end here every time: the compiled ROLLBACK first.
  try {
    Statement& rollback = db_.prepared("ROLLBACK");
    rollback.step();
    rollback.reset();
    return;
  } catch (...) {
  }
  sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit() {
  Statement& commit = db_.prepared("COMMIT");
  commit.step();
  commit.reset();
  open_ = false;
}

}  // namespace kavrel::sqlite
