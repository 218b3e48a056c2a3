// The satellite logbook (SQLite table qso_log): creation, QSO identities, insertion without
// duplicates, and the history import of the monthly ADIF logs. Any thread may call these; each
// free function opens its own connection (5 s busy wait) and closes it before returning. The
// running server inserts through the LogbookWriter of its Logbook (logbook.h), which keeps its
// connection open.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "logbook/logbook_paths.h"
#include "logbook/qso_log_columns.h"
#include "logbook/qso_record.h"

namespace kavrel::sqlite {
class Database;
}

namespace kavrel::logbook {

class Logbook;
class WalGate;

// Writers of one logbook in this process take its turn around each write transaction, before
// they ask SQLite for the write lock, so that they queue in order instead of polling SQLite's
// lock (whose back-off can starve a writer for its whole busy time under load). Other
// connections still get the 5 s busy wait. Held only around one transaction; never nested.
using WriteTurn = std::mutex;

// What makes two QSOs the same contact, each member normalised as get_qso_identity says; seconds
// do not count. Ordered member by member, in this order.
struct QsoIdentity {
  std::string call;      // trimmed, upper case
  std::string qso_date;  // trimmed
  std::string time_on;   // HHMM: the first four characters of the trimmed time, left-filled with 0
  std::string band;      // trimmed, lower case
  std::string mode;      // the ADIF mode (adif_mode_name): trimmed, upper case, USB as SSB
  auto operator<=>(const QsoIdentity&) const = default;
};

// Creates qso_log, its index on (qso_date, time_on, id, call), its index on the upper-cased
// call and its index on dxcc, each when missing; prints
// "[DB] <path> initialized". Throws on failure.
void init_logbook_db(const std::filesystem::path& db_path);

QsoIdentity get_qso_identity(const QsoRecord& qso);

// Identities of all stored rows; empty when the query fails; throws when the file cannot be
// opened or is not an SQLite database.
std::set<QsoIdentity> get_existing_qso_keys(const std::filesystem::path& db_path);

// Inserts every record whose identity is not stored yet, in one transaction; prints the count
// line; returns the count. Any failure rolls the call back and throws. It takes no write turn
// (its callers, tests and tools, have no Logbook): it waits for other writers as SQLite's busy
// wait lets it.
int insert_to_db(const std::vector<QsoRecord>& entries, const std::filesystem::path& db_path);

// Imports every SAT_real_time_log_*.adi of the logbook's log_dir into its sat_db, oldest first,
// the records not stored yet enriched by its DXCC lookup, each file's transaction in the
// logbook's write turn; prints the summary line.
// Fields that are not columns of qso_log (another program's TX_PWR, APP_..., ...) are left out
// of the stored QSO; a file whose stored QSOs lost any prints them once, before its count line:
// "[DB] <file>: fields not kept: APP_X, TX_PWR" (the first 20 names, then " and N more").
// A record not yet stored that cannot be stored (torn, a row SQLite refuses) is skipped with a
// "[KAVREL LOG ERROR] Skipped record N (line L) of <file>: "
// line and counted in the summary (", K record(s) skipped", only when K > 0). A file that
// cannot be read, or a database failure, still ends the import with an error.
// on_inserted, when given, is called after each file's commit with every record that file added
// (its fields as read, without the DXCC completion).
int sync_satellite_adi_history(const Logbook& logbook,
                               const std::function<void(const QsoRecord& inserted)>& on_inserted = {});

// The running server's insertions of single QSOs, by group commit: one connection stays open
// (SQLite's write-ahead log, synced in full at every commit), and the insertions that arrive
// while a commit runs are stored together by the next one, in one transaction. Route threads
// call insert() concurrently; an insertion that finds no commit running commits for all waiting.
// The connection opens at the first insertion (again when the file was replaced) and closes with
// the object, which no insert() may then still be using.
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
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kavrel::logbook
