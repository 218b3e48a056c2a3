// Thin RAII layer over SQLite for the log server's database files: a connection (5 s busy wait by default),
// a prepared statement, and a transaction guard that rolls back unless committed.
// A connection and its statements belong to one thread at a time (its owner may hand it on).
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "sqlite/value.h"

namespace kavrel::sqlite {

// An SQLite failure: the message is SQLite's own description ("database is locked",
// "table qso_log has no column named foo", "file is not a database", ...).
class Error : public std::runtime_error {
 public:
  Error(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
  // Primary result code (SQLITE_BUSY, SQLITE_NOTADB, ...).
  int code() const { return code_ & 0xFF; }

 private:
  int code_;
};

constexpr std::chrono::milliseconds kBusyTimeout{5000};

class Statement;

class Database {
 public:
  // Opens (by default creating) the database file; throws Error when it cannot be opened.
  explicit Database(const std::filesystem::path& path,
                    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                    std::chrono::milliseconds busy_timeout = kBusyTimeout);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  sqlite3* handle() const { return db_; }
  // Throws Error with this connection's message unless rc is SQLITE_OK, SQLITE_ROW or SQLITE_DONE.
  void check(int rc) const;
  // Runs SQL without parameters or results (one or more statements), compiled for this call.
  void exec(const std::string& sql);
  // The statement for sql, prepared on this connection the first time it is asked for and kept
  // with it: reset, parameters cleared. For the statements a long-lived connection runs again and
  // again. One use at a time: a caller finishes with it before the same sql is asked for again.
  Statement& prepared(std::string_view sql);
  // How many statements prepared() has compiled on this connection.
  std::size_t prepared_count() const { return cache_.size(); }
  std::int64_t last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
  // True when the file this connection opened has since been deleted, renamed or replaced at its
  // path (POSIX; Windows keeps an open database file from being removed, so there it is false).
  bool has_moved() const;

 private:
  sqlite3* db_ = nullptr;
  // Finalised before the connection closes (the destructor clears it first).
  std::map<std::string, std::unique_ptr<Statement>, std::less<>> cache_;
};

class Statement {
 public:
  Statement(Database& db, std::string_view sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&&) = delete;

  // Parameters are numbered from 1; text is copied.
  void bind(int index, std::string_view text);
  void bind(int index, std::int64_t value);
  void bind(int index, double value);
  void bind_null(int index);
  // NULL, integer, real or text, by the value's own kind.
  void bind(int index, const Value& value);

  // True when a row is ready, false when the statement has finished; throws Error on failure.
  bool step();
  // Ready to run again, parameters cleared.
  void reset();

  int column_count() const { return sqlite3_column_count(stmt_); }
  int column_type(int index) const { return sqlite3_column_type(stmt_, index); }
  // Text of a column of the current row (NULL gives empty text); valid until the next step.
  std::string_view column_text(int index) const;
  std::int64_t column_int64(int index) const { return sqlite3_column_int64(stmt_, index); }
  double column_double(int index) const { return sqlite3_column_double(stmt_, index); }
  // The value as stored: NULL, integer, real or text (a blob is read as text).
  Value column_value(int index) const;
  // The same, its text read in place: valid until the next step.
  ValueView column_view(int index) const;

  sqlite3_stmt* handle() const { return stmt_; }

 private:
  Database* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

class Transaction {
 public:
  enum class Mode { deferred, immediate };
  // BEGIN (or BEGIN IMMEDIATE, which takes the write lock at once, waiting up to the busy time).
  // BEGIN and COMMIT are the connection's prepared statements, compiled once per connection.
  explicit Transaction(Database& db, Mode mode = Mode::deferred);
  // Rolls back unless commit() succeeded.
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  void commit();

 private:
  Database& db_;
  bool open_ = true;
};

}  // namespace kavrel::sqlite
