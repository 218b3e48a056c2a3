// The server's one writer of the satellite logbook: insertions of single QSOs by group commit on
// one kept connection, and the writes, backups and cuts of the write-ahead log that run between
// its commits. Any thread may call it (route threads, the upload worker, the keeper); its
// Logbook (logbook.h) makes it with the logbook's write turn.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

#include "logbook/qso_identity.h"
#include "logbook/qso_record.h"

namespace kavrel::sqlite {
class Database;
}

namespace kavrel::logbook {

class Logbook;
class QsoLogConnection;
class WalGate;

// Writers of one logbook in this process take its turn around each write transaction, before
// they ask SQLite for the write lock, so that they queue in order instead of polling SQLite's
// lock (whose back-off can starve a writer for its whole busy time under load). Other
// connections still get the 5 s busy wait. Held only around one transaction; never nested.
using WriteTurn = std::mutex;

// The bound of the writer's write-ahead log: after a commit that leaves the -wal file larger than
// `floor` or the logbook's file, whichever is larger, the writer closes the gate (no search begins
// a new snapshot), waits up to `wait` for the snapshots under way to end and cuts the log
// (wal_checkpoint(TRUNCATE)), then opens the gate; when a reader outlasts the wait the next
// commit tries again. Searches that hold old snapshots back to back cannot grow it beyond that.
struct WalBound {
  std::uint64_t floor = 64ull * 1024 * 1024;
  std::shared_ptr<WalGate> gate;  // none: readers are not held back
  std::chrono::milliseconds wait{1000};
};

// The running server's insertions of single QSOs, by group commit: one connection stays open
// (SQLite's write-ahead log, synced in full at every commit), and the insertions that arrive
// while a commit runs are stored together by the next one, in one transaction. Route threads
// call insert() concurrently; an insertion that finds no commit running commits for all waiting.
// The connection opens at the first insertion (again when the file was replaced) and closes with
// the object, which no insert() may then still be using.
class LogbookWriter {
 public:
  // Each write transaction takes write_turn (shared with the other writers of the logbook);
  // none: a turn of its own.
  explicit LogbookWriter(std::filesystem::path db_path, std::shared_ptr<WriteTurn> write_turn = nullptr,
                         WalBound wal_bound = {});
  ~LogbookWriter();
  LogbookWriter(const LogbookWriter&) = delete;
  LogbookWriter& operator=(const LogbookWriter&) = delete;

  struct InsertResult {
    bool stored = false;            // false: its identity was stored already
    std::exception_ptr with_error;  // the failure of `with`, rolled back alone
  };
  // insert_to_db of one record: stores it unless its identity is stored (also by an insertion of
  // the same commit), returns once the transaction that holds it is on disk and prints the count
  // line (1 or 0). Throws this record's own failure: when a commit of several fails, each record
  // is tried again in a transaction of its own.
  // with, when given, writes in the same transaction after the record (stored or found stored),
  // such as the upload ledger's rows of the QSO: in a savepoint of its own, so that its failure
  // is rolled back alone, never the record, and returned.
  InsertResult insert(const QsoRecord& record, const std::function<void(sqlite::Database&)>& with = {});

  // Whether a QSO of this identity is stored, by the identities the writer keeps for its
  // insertions (read again, as an insertion reads them, only after another connection
  // committed): no pass over the logbook per call. Waits for a commit under way. False when the
  // identities cannot be read; throws when the file is not a database.
  bool holds(const QsoIdentity& identity);

  // Runs work in one write transaction (BEGIN IMMEDIATE) on the writer's connection, between two
  // commits of insertions: the writes of the logbook's other tables (the upload ledger). Their
  // commits leave the writer's copy of the stored identities valid, where a commit on any other
  // connection makes the next insertion read them all again. work may read qso_log but must not
  // add, remove or change the identity of its rows (the paper QSL's columns may change). The
  // commit is not synced by itself (the next insertion's commit syncs it) unless `synced` asks for
  // it (an operator's change answered at once). Throws what work or SQLite throws; the
  // transaction is then rolled back.
  void write_beside(const std::function<void(sqlite::Database&)>& work, bool synced = false);
  // The same for work that is one writing statement: it commits by itself, with no transaction
  // around it (such as one row of the upload ledger). Not synced by itself either.
  void write_statement(const std::function<void(sqlite::Database&)>& work);

  // back_up_logbook (logbook_backup.h) on the writer's connection, between two commits: the
  // copy holds every QSO acknowledged before it began. Insertions that arrive meanwhile wait and
  // go into the next commit. Throws what back_up_logbook throws.
  void back_up(const std::filesystem::path& target);

  // PRAGMA wal_checkpoint(TRUNCATE) on the writer's connection, between two commits: copies the
  // write-ahead log into the database and cuts the -wal file to nothing. Waits at most a moment
  // for readers (a search); false when one kept the log from being cut (try again later).
  // Throws on any other SQLite failure.
  bool cut_write_ahead_log();

  // How many commits (insertions and writes beside them) the writer has made, and when the last
  // one ended (steady clock; the writer's creation until the first).
  struct Activity {
    std::uint64_t commits = 0;
    std::chrono::steady_clock::time_point last;
  };
  Activity activity() const;

  const std::filesystem::path& db_path() const;
  // How many times the writer read the identities of all stored rows (each costs a pass over the
  // logbook): once per connection, and again after any other connection committed.
  std::uint64_t identity_reads() const;
  // How many times a commit found the write-ahead log past its bound and cut it.
  std::uint64_t bounded_cuts() const;

 private:
  // The history import runs its transactions on the writer's connection.
  friend int sync_satellite_adi_history(const Logbook&, const std::function<void(const QsoRecord&)>&);
  // work on the kept connection (opened when needed) between two commits; counted as a commit
  // when is_commit and it succeeds. A failure that leaves a transaction open drops the
  // connection. Throws what work throws.
  void on_connection(const std::function<void(QsoLogConnection&)>& work, bool is_commit);
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kavrel::logbook
