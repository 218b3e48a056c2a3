// The one insertion path of the logbook: a connection to a logbook file that keeps the
// identities of its rows and its prepared INSERTs between its transactions, and inserts records
// whose identity is not stored yet. insert_to_db, the history import and the LogbookWriter use
// it; nothing outside logbook/ does. One thread at a time uses a connection.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "logbook/qso_record.h"
#include "sqlite/database.h"

namespace kavrel::logbook {

// All stored identities, in the column order identity_key_into takes them.
inline constexpr const char* kSelectIdentities = "SELECT call, qso_date, time_on, band, mode FROM qso_log";

// Failures of the identity query that mean "the file is not a usable database" rather than
// "the query could not run now".
bool is_database_damage(int code);

// The columns of qso_log (QSO_LOG_COLUMNS, OWN_STATION_COLUMNS, PAPER_QSL_COLUMNS) by their
// lower-case names.
const std::map<std::string, std::string>& column_by_lower_name();

// One record waiting to be inserted: its identity, and the complete record, made only when the
// record is really inserted (so records already stored need no DXCC lookup). Records of the
// history import also carry where they stand: such a record that cannot be stored is skipped
// with a console line instead of failing the whole call.
struct PendingRecord {
  std::string identity;  // identity_key of the record
  std::function<QsoRecord()> complete;
  std::string position;  // "record N (line L) of <file>"; empty: a failure throws
  std::string problem;   // why the record cannot be stored, found before inserting it
  bool inserted = false; // set by the insertion that stored it
  // Written in the same transaction after the record, stored or found stored, in a savepoint
  // of its own: its failure lands in *with_error and is rolled back alone.
  const std::function<void(sqlite::Database&)>* with = nullptr;
  std::exception_ptr* with_error = nullptr;
};

struct InsertOutcome {
  int inserted = 0;
  int skipped = 0;
};

// The count line of an insertion: "<count> 件のQSOが新規挿入されました。"
void print_count_line(int count);

// Prepared INSERT statements of one call, one per distinct list of field names.
class InsertStatements {
 public:
  explicit InsertStatements(sqlite::Database& db) : db_(db) {}

  void insert(const QsoRecord& record);

 private:
  sqlite::Database& db_;
  std::map<std::string, sqlite::Statement> statements_;
};

// One connection to a logbook file, with the identities of its rows and its prepared INSERTs
// kept between its transactions. The identities stay valid while no other connection has
// committed to the file: SQLite's data_version of this connection, read inside each
// transaction, moves with every commit of any other connection (of any program, in every journal
// mode) and never with this connection's own. One thread at a time uses it.
class QsoLogConnection {
 public:
  // Opens (creating) the file. With write_ahead_log the file is switched to SQLite's write-ahead
  // log, synced in full at every commit; a file that cannot switch keeps its journal mode.
  // full_reads, when given, counts the passes over all stored identities.
  QsoLogConnection(const std::filesystem::path& db_path, bool write_ahead_log,
                   std::atomic<std::uint64_t>* full_reads = nullptr);

  bool has_moved() const { return db_.has_moved(); }
  // A failure left a transaction open (its rollback failed too).
  bool in_transaction() const { return db_.in_transaction(); }

  // Every commit of insertions is synced in full, whatever a write beside them chose. The
  // setting is changed only when the last write chose another (a PRAGMA takes effect when it is
  // compiled, so it cannot be kept prepared): a run of insertions runs none.
  void sync_in_full() { set_synchronous(Sync::full); }

  // work on the connection outside any transaction (VACUUM INTO, a checkpoint): it reads the
  // logbook or moves its pages, never changes qso_log, so the identities stay valid.
  template <typename Work>
  void run(Work work) {
    work(db_);
  }

  // work in one transaction of its own, synced only when asked; the identities stay valid, as work
  // changes no identity of qso_log.
  void write_beside(const std::function<void(sqlite::Database&)>& work, bool synced = false);

  // work runs one writing statement, which commits by itself (no BEGIN or COMMIT around it); not
  // synced by itself either. work does not change qso_log.
  void write_statement(const std::function<void(sqlite::Database&)>& work);

  // One transaction: every record whose identity is neither stored nor earlier in the list is
  // inserted and marked `inserted`. Imported records that cannot be stored are skipped with their
  // line. Any other failure throws, and nothing of the call is stored. The write lock comes
  // first (BEGIN IMMEDIATE): no other connection can store the same contact between the test
  // and the insertion.
  // before_commit, when given, writes in the same transaction after the records, knowing the
  // outcome (the history import's mark of what it read); its failure fails the call.
  InsertOutcome insert_pending(
      std::vector<PendingRecord>& pending,
      const std::function<void(sqlite::Database&, const InsertOutcome&)>& before_commit = {});

  // Whether a row of this identity key is stored, by the kept identities (read again only when
  // another connection has committed since), in a read transaction of its own. When the
  // identities cannot be read the answer is no, and the insertion decides.
  bool holds(const std::string& key);

  // Reads the stored identities now unless the kept ones are still valid, so that the next
  // insertion finds them (the history import's hand-over to the server's first QSO).
  void keep_identities() { holds({}); }

 private:
  // The stored identities into keys_: kept while data_version has not moved, else one pass over
  // the identity columns of all rows. Gives the data_version they belong to, or nothing when the
  // query failed: then the set is empty (the insertion reports why), except for a file that is
  // not a database, which throws at once.
  std::optional<std::int64_t> read_identities();

  void forget_identities() {
    keys_valid_ = false;
    keys_.clear();
  }

  // A failure of the savepoint's own rollback throws: then the whole transaction fails.
  void write_with(PendingRecord& item);

  enum class Sync { unknown, normal, full };
  void set_synchronous(Sync level);

  sqlite::Database db_;
  InsertStatements statements_;  // after db_: finalised before the connection closes
  std::unordered_set<std::string> keys_;
  std::int64_t keys_version_ = 0;
  bool keys_valid_ = false;
  std::atomic<std::uint64_t>* full_reads_;
  Sync synchronous_ = Sync::unknown;
};

}  // namespace kavrel::logbook
