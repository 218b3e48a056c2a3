// Thin RAII layer over SQLite for the log server's database files: a connection (5 s busy wait by default),
// a prepared statement, and a transaction guard that rolls back unless committed (savepoint.h
// holds the guard of a savepoint inside one). SQLite's C API stays inside sqlite/: this header
// only names its two handle types and gives the flags and codes callers need as constants.
// A connection and its statements belong to one thread at a time (its owner may hand it on).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "sqlite/value.h"

struct sqlite3;
struct sqlite3_stmt;

namespace kavrel::sqlite {

// How the Database constructor opens its file (SQLite's SQLITE_OPEN_* flags), combined with |.
inline constexpr int kOpenReadOnly = 0x00000001;
inline constexpr int kOpenReadWrite = 0x00000002;
inline constexpr int kOpenCreate = 0x00000004;
inline constexpr int kOpenNoMutex = 0x00008000;  // the connection is used by one thread at a time

// SQLite's primary result codes, as Error::code() and Statement::try_reset() give them.
inline constexpr int kOk = 0;
inline constexpr int kBusy = 5;          // another connection holds the lock beyond the busy wait
inline constexpr int kLocked = 6;        // a conflict inside this connection's shared cache
inline constexpr int kCorrupt = 11;      // the file's content is damaged
inline constexpr int kTooBig = 18;       // a value beyond SQLite's size limit
inline constexpr int kConstraint = 19;   // a UNIQUE, NOT NULL, CHECK or key constraint refused a row
inline constexpr int kMismatch = 20;     // a value of the wrong kind (a rowid that is no integer)
inline constexpr int kNotADatabase = 26;  // the file is not an SQLite database

// The kind of a column's value in the current row (SQLite's fundamental datatypes).
enum class ColumnType { integer = 1, real = 2, text = 3, blob = 4, null = 5 };

// An SQLite failure: the message is SQLite's own description ("database is locked",
// "table qso_log has no column named foo", "file is not a database", ...).
class Error : public std::runtime_error {
 public:
  Error(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
  // Primary result code (kBusy, kNotADatabase, ...).
  int code() const { return code_ & 0xFF; }

 private:
  int code_;
};

constexpr std::chrono::milliseconds kBusyTimeout{5000};

class Statement;

class Database {
 public:
  // Opens (by default creating) the database file; throws Error when it cannot be opened.
  explicit Database(const std::filesystem::path& path, int flags = kOpenReadWrite | kOpenCreate,
                    std::chrono::milliseconds busy_timeout = kBusyTimeout);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Runs SQL without parameters or results (one or more statements), compiled for this call.
  void exec(const std::string& sql);
  // The statement for sql, prepared on this connection the first time it is asked for and kept
  // with it: reset, parameters cleared. For the statements a long-lived connection runs again and
  // again. One use at a time: a caller finishes with it before the same sql is asked for again.
  Statement& prepared(std::string_view sql);
  // How many statements prepared() has compiled on this connection.
  std::size_t prepared_count() const { return cache_.size(); }
  std::int64_t last_insert_rowid() const;
  // Rows inserted, changed or deleted by the connection's most recent INSERT, UPDATE or DELETE.
  std::int64_t changes() const;
  // True while a transaction is open (BEGIN without its COMMIT or ROLLBACK yet, or a rollback
  // that failed); false in autocommit mode.
  bool in_transaction() const;
  // How long a statement waits for a lock another connection holds before it fails with kBusy.
  void set_busy_timeout(std::chrono::milliseconds timeout);
  // True when the file this connection opened has since been deleted, renamed or replaced at its
  // path (POSIX; Windows keeps an open database file from being removed, so there it is false).
  bool has_moved() const;

 private:
  friend class Statement;
  friend class Transaction;
  // Throws Error with this connection's message unless rc is SQLITE_OK, SQLITE_ROW or SQLITE_DONE.
  void check(int rc) const;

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
  // Ready to run again, parameters cleared. Throws Error when the last step failed (SQLite
  // reports that failure once more here): call it after steps that succeeded.
  void reset();
  // The same, never throwing: for destructors, clean-up paths and a statement taken up again
  // whose last run may have failed (that failure was thrown by its step). Gives SQLite's result
  // of the last step: kOk unless it failed.
  int try_reset() noexcept;

  int column_count() const;
  ColumnType column_type(int index) const;
  // Text of a column of the current row (NULL gives empty text); valid until the next step.
  std::string_view column_text(int index) const;
  std::int64_t column_int64(int index) const;
  double column_double(int index) const;
  // The value as stored: NULL, integer, real or text (a blob is read as text).
  Value column_value(int index) const;
  // The same, its text read in place: valid until the next step.
  ValueView column_view(int index) const;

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
