// The insertion path: the prepared INSERTs, the kept identities and the one transaction that
// tests and inserts. Insertions take the write lock (BEGIN IMMEDIATE) before they read the stored
// identities, so the duplicate test and the insertion are one step for concurrent callers.
#include "logbook/qso_log_connection.h"

#include <algorithm>
#include <stdexcept>

#include "logbook/qso_identity.h"
#include "logbook/qso_log_columns.h"
#include "platform/console.h"
#include "sqlite/savepoint.h"
#include "text/text.h"

namespace kavrel::logbook {

namespace {

constexpr std::int64_t kJournalSizeLimit = 4 * 1024 * 1024;

// SQLite failures that belong to one row (the statement is undone, the transaction goes on):
// for example an ID field naming a row that exists, or an ID that is not a whole number.
bool is_row_refusal(int code) {
  return code == sqlite::kConstraint || code == sqlite::kMismatch || code == sqlite::kTooBig;
}

}  // namespace

bool is_database_damage(int code) { return code == sqlite::kNotADatabase || code == sqlite::kCorrupt; }

const std::map<std::string, std::string>& column_by_lower_name() {
  static const std::map<std::string, std::string> columns = [] {
    std::map<std::string, std::string> m;
    for (const std::string& c : QSO_LOG_COLUMNS) m.emplace(c, c);
    for (const std::string& c : OWN_STATION_COLUMNS) m.emplace(c, c);
    for (const std::string& c : PAPER_QSL_COLUMNS) m.emplace(c, c);
    return m;
  }();
  return columns;
}

void print_count_line(int count) {
  platform::console_out(std::to_string(count) + " 件のQSOが新規挿入されました。");
}

void InsertStatements::insert(const QsoRecord& record) {
  std::string key;
  for (const auto& [name, value] : record.fields()) {
    auto it = column_by_lower_name().find(text::lower_ascii(name));
    if (it == column_by_lower_name().end()) {
      throw std::runtime_error("table qso_log has no column named " + name);
    }
    key += it->second;
    key += ',';
  }
  auto found = statements_.find(key);
  if (found == statements_.end()) {
    std::string sql = "INSERT INTO qso_log (";
    std::string marks;
    bool first = true;
    for (const auto& [name, value] : record.fields()) {
      if (!first) {
        sql += ", ";
        marks += ", ";
      }
      first = false;
      sql += column_by_lower_name().at(text::lower_ascii(name));
      marks += '?';
    }
    sql += ") VALUES (" + marks + ")";
    found = statements_.emplace(key, sqlite::Statement(db_, sql)).first;
  }
  sqlite::Statement& stmt = found->second;
  stmt.try_reset();  // taken up again: a refusal of its last row was thrown by that row's step
  int index = 1;
  for (const auto& [name, value] : record.fields()) stmt.bind(index++, value);
  stmt.step();
}

QsoLogConnection::QsoLogConnection(const std::filesystem::path& db_path, bool write_ahead_log,
                                   std::atomic<std::uint64_t>* full_reads)
    : db_(db_path), statements_(db_), full_reads_(full_reads) {
  if (!write_ahead_log) return;
  try {
    set_synchronous(Sync::full);
    db_.exec("PRAGMA journal_mode=WAL");
    // Each time the log starts over after a checkpoint, a -wal file grown beyond this is cut
    // back to it: 4 MiB is what the automatic checkpoint (every 1000 pages of 4 KiB) lets the
    // log reach in steady use, so only growth while searches held old snapshots is given back.
    db_.exec("PRAGMA journal_size_limit=" + std::to_string(kJournalSizeLimit));
  } catch (const sqlite::Error& e) {
    if (is_database_damage(e.code())) throw;
  }
}

void QsoLogConnection::write_beside(const std::function<void(sqlite::Database&)>& work, bool synced) {
  set_synchronous(synced ? Sync::full : Sync::normal);
  sqlite::Transaction transaction(db_, sqlite::Transaction::Mode::immediate);
  work(db_);
  transaction.commit();
}

void QsoLogConnection::write_statement(const std::function<void(sqlite::Database&)>& work) {
  set_synchronous(Sync::normal);
  work(db_);
}

InsertOutcome QsoLogConnection::insert_pending(
    std::vector<PendingRecord>& pending,
    const std::function<void(sqlite::Database&, const InsertOutcome&)>& before_commit) {
  InsertOutcome outcome;
  sqlite::Transaction transaction(db_, sqlite::Transaction::Mode::immediate);
  const std::optional<std::int64_t> version = read_identities();
  try {
    for (PendingRecord& item : pending) {
      if (keys_.contains(item.identity)) continue;
      if (item.position.empty()) {
        statements_.insert(item.complete());
      } else {
        std::string why = item.problem;
        if (why.empty()) {
          try {
            statements_.insert(item.complete());
          } catch (const sqlite::Error& e) {
            if (!is_row_refusal(e.code())) throw;
            why = e.what();
          }
        }
        if (!why.empty()) {
          // the console escapes control characters
          platform::console_out("[KAVREL LOG ERROR] Skipped " + item.position + ": " + why);
          ++outcome.skipped;
          continue;
        }
      }
      keys_.insert(item.identity);
      item.inserted = true;
      ++outcome.inserted;
    }
    for (PendingRecord& item : pending) {
      if (item.with && *item.with) write_with(item);
    }
    if (before_commit) before_commit(db_, outcome);
    transaction.commit();
  } catch (...) {
    forget_identities();  // the keys of rows rolled back are in the set
    throw;
  }
  if (version) {
    keys_version_ = *version;
    keys_valid_ = true;
  } else {
    forget_identities();
  }
  return outcome;
}

bool QsoLogConnection::holds(const std::string& key) {
  sqlite::Transaction transaction(db_);
  const std::optional<std::int64_t> version = read_identities();
  const bool held = keys_.contains(key);
  transaction.commit();
  if (version) {
    keys_version_ = *version;
    keys_valid_ = true;
  } else {
    forget_identities();
  }
  return held;
}

std::optional<std::int64_t> QsoLogConnection::read_identities() {
  try {
    sqlite::Statement& pragma = db_.prepared("PRAGMA data_version");
    const std::int64_t version = pragma.step() ? pragma.column_int64(0) : 0;
    pragma.reset();  // a statement left on its row would hold its read open
    if (keys_valid_ && version == keys_version_) return version;
    forget_identities();
    if (full_reads_) ++*full_reads_;
    {
      sqlite::Statement& count = db_.prepared("SELECT count(*) FROM qso_log");
      if (count.step()) keys_.reserve(static_cast<std::size_t>(std::max<std::int64_t>(count.column_int64(0), 0)));
      count.reset();
    }
    sqlite::Statement select(db_, kSelectIdentities);
    std::string key;
    while (select.step()) {
      identity_key_into(key, select.column_text(0), select.column_text(1), select.column_text(2),
                        select.column_text(3), select.column_text(4));
      keys_.insert(key);
    }
    return version;
  } catch (const sqlite::Error& e) {
    if (is_database_damage(e.code())) throw;
    forget_identities();
    return std::nullopt;
  }
}

void QsoLogConnection::write_with(PendingRecord& item) {
  *item.with_error = nullptr;
  sqlite::Savepoint savepoint(db_, "with_record");
  try {
    (*item.with)(db_);
  } catch (...) {
    *item.with_error = std::current_exception();
    savepoint.rollback();
    return;
  }
  savepoint.release();
}

void QsoLogConnection::set_synchronous(Sync level) {
  if (synchronous_ == level) return;
  synchronous_ = Sync::unknown;  // until the PRAGMA has run
  db_.exec(level == Sync::full ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL");
  synchronous_ = level;
}

}  // namespace kavrel::logbook
