// RAII SQLite connection, statement and transaction guard used by every logbook file operation.
#include "sqlite/database.h"

#include <sqlite3.h>

#include <utility>

namespace kavrel::sqlite {

static_assert(kOpenReadOnly == SQLITE_OPEN_READONLY && kOpenReadWrite == SQLITE_OPEN_READWRITE &&
              kOpenCreate == SQLITE_OPEN_CREATE && kOpenNoMutex == SQLITE_OPEN_NOMUTEX);
static_assert(kOk == SQLITE_OK && kBusy == SQLITE_BUSY && kLocked == SQLITE_LOCKED && kCorrupt == SQLITE_CORRUPT &&
              kTooBig == SQLITE_TOOBIG && kConstraint == SQLITE_CONSTRAINT && kMismatch == SQLITE_MISMATCH &&
              kNotADatabase == SQLITE_NOTADB);
static_assert(static_cast<int>(ColumnType::integer) == SQLITE_INTEGER &&
              static_cast<int>(ColumnType::real) == SQLITE_FLOAT && static_cast<int>(ColumnType::text) == SQLITE_TEXT &&
              static_cast<int>(ColumnType::blob) == SQLITE_BLOB && static_cast<int>(ColumnType::null) == SQLITE_NULL);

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
    found->second->try_reset();  // a failure of its last run was thrown by that run's step
  }
  return *found->second;
}

void Database::check(int rc) const {
  if (rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE) return;
  throw Error(rc, sqlite3_errmsg(db_));
}

std::int64_t Database::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

std::int64_t Database::changes() const { return sqlite3_changes64(db_); }

bool Database::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

void Database::set_busy_timeout(std::chrono::milliseconds timeout) {
  sqlite3_busy_timeout(db_, static_cast<int>(timeout.count()));
}

bool Database::has_moved() const {
  int moved = 0;
  return sqlite3_file_control(db_, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK && moved != 0;
}

void Database::exec(const std::string& sql) { check(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr)); }

Statement::Statement(Database& db, std::string_view sql) : db_(&db) {
  db.check(sqlite3_prepare_v2(db.db_, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr));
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

void Statement::reset() { db_->check(try_reset()); }

int Statement::try_reset() noexcept {
  const int rc = sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  return rc & 0xFF;
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

ColumnType Statement::column_type(int index) const {
  return static_cast<ColumnType>(sqlite3_column_type(stmt_, index));
}

std::int64_t Statement::column_int64(int index) const { return sqlite3_column_int64(stmt_, index); }

double Statement::column_double(int index) const { return sqlite3_column_double(stmt_, index); }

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
    rollback.try_reset();
    return;
  } catch (...) {
  }
  sqlite3_exec(db_.db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit() {
  Statement& commit = db_.prepared("COMMIT");
  commit.step();
  commit.reset();
  open_ = false;
}

}  // namespace kavrel::sqlite
