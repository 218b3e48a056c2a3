// The server's writer: single QSOs inserted by group commit on one kept connection, and the
// writes beside them (the upload ledger's rows, backups, cuts of the write-ahead log) between two
// commits. Route threads, the upload worker, the keeper and the start-up import call it.
#include "logbook/logbook_writer.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <span>
#include <utility>

#include "logbook/logbook_backup.h"
#include "logbook/qso_identity.h"
#include "logbook/qso_log_connection.h"
#include "logbook/wal_gate.h"
#include "sqlite/database.h"

namespace kavrel::logbook {

namespace {

// How long a cut of the write-ahead log waits for readers before it gives up for this time.
constexpr int kCheckpointBusyMs = 100;

// PRAGMA wal_checkpoint(TRUNCATE): copies the write-ahead log into the database and cuts the -wal
// file to nothing, waiting up to busy_ms for readers through the busy handler. False when a
// reader kept it from cutting; throws any other SQLite failure.
bool truncate_write_ahead_log(sqlite::Database& db, int busy_ms) {
  bool cut = false;
  db.set_busy_timeout(std::chrono::milliseconds(busy_ms));
  try {
    sqlite::Statement checkpoint(db, "PRAGMA wal_checkpoint(TRUNCATE)");
    cut = checkpoint.step() && checkpoint.column_int64(0) == 0;
  } catch (const sqlite::Error& e) {
    if (e.code() != sqlite::kBusy && e.code() != sqlite::kLocked) {
      db.set_busy_timeout(sqlite::kBusyTimeout);
      throw;
    }
  }
  db.set_busy_timeout(sqlite::kBusyTimeout);
  return cut;
}

std::uint64_t size_or_zero(const std::filesystem::path& path) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  return ec ? 0 : static_cast<std::uint64_t>(size);
}

// One insertion waiting in a LogbookWriter, on its caller's stack until `finished`.
struct WaitingInsertion {
  PendingRecord item;
  std::exception_ptr error;  // this record's failure
  bool finished = false;
};
}  // namespace

struct LogbookWriter::State {
  std::filesystem::path db_path;
  std::filesystem::path wal_path;  // db_path + "-wal"
  WalBound wal_bound;
  std::atomic<std::uint64_t> bounded_cuts{0};
  std::shared_ptr<WriteTurn> turn;  // taken around each write transaction
  std::mutex mutex;  // guards queue and committing
  std::condition_variable finished;
  std::vector<WaitingInsertion*> queue;
  bool committing = false;
  // Used only by the insertion or write that is committing.
  std::unique_ptr<QsoLogConnection> connection;
  std::atomic<std::uint64_t> identity_reads{0};
  LogbookWriter::Activity activity;  // guarded by mutex

  // Runs work while no commit runs (insertions that arrive meanwhile wait for the next one);
  // counted as a commit when it is one and succeeds. Throws what work throws.
  template <typename Work>
  void between_commits(Work work, bool is_commit) {
    std::unique_lock lock(mutex);
    finished.wait(lock, [this] { return !committing; });
    committing = true;
    lock.unlock();
    std::exception_ptr error;
    try {
      work();
    } catch (...) {
      error = std::current_exception();
    }
    if (is_commit && !error) bound_write_ahead_log();
    lock.lock();
    committing = false;
    if (is_commit && !error) note_commit();
    lock.unlock();
    finished.notify_all();
    if (error) std::rethrow_exception(error);
  }

  // After a commit, by the thread that made it (no other commit runs): the cut of a log past its
  // bound (WalBound). A failure leaves the log as it is; the next commit tries again.
  void bound_write_ahead_log() noexcept {
    const std::uint64_t wal = size_or_zero(wal_path);
    if (wal <= wal_bound.floor || !connection) return;
    if (wal <= size_or_zero(db_path)) return;
    if (wal_bound.gate) wal_bound.gate->close();
    try {
      std::lock_guard in_turn(*turn);
      connection->run([&](sqlite::Database& db) {
        if (truncate_write_ahead_log(db, static_cast<int>(wal_bound.wait.count()))) ++bounded_cuts;
      });
    } catch (...) {
      if (connection->in_transaction()) connection.reset();
    }
    if (wal_bound.gate) wal_bound.gate->open();
  }

  // Under mutex.
  void note_commit() {
    ++activity.commits;
    activity.last = std::chrono::steady_clock::now();
  }

  // The kept connection, (re)opened when needed.
  QsoLogConnection& open() {
    if (!connection || connection->has_moved()) {
      connection.reset();
      connection = std::make_unique<QsoLogConnection>(db_path, true, &identity_reads);
    }
    return *connection;
  }

  // One transaction for the group.
  void commit(std::span<WaitingInsertion* const> group) {
    QsoLogConnection& c = open();
    c.sync_in_full();
    std::vector<PendingRecord> items;
    items.reserve(group.size());
    for (const WaitingInsertion* w : group) items.push_back(w->item);
    {
      std::lock_guard in_turn(*turn);
      c.insert_pending(items);
    }
    for (std::size_t i = 0; i < group.size(); ++i) group[i]->item.inserted = items[i].inserted;
  }

  // Every member of the batch ends with its outcome; never throws. A failed transaction is rolled
  // back whole, so its members are tried again one transaction each and get their own outcome:
  // one record that cannot be stored fails alone. A busy logbook is the exception: each member
  // has then already waited its busy time, and they all fail with it.
  void commit_batch(const std::vector<WaitingInsertion*>& batch) noexcept {
    try {
      commit(batch);
      return;
    } catch (const sqlite::Error& e) {
      connection.reset();  // a fresh connection for what follows
      if (batch.size() == 1 || e.code() == sqlite::kBusy) {
        for (WaitingInsertion* w : batch) w->error = std::current_exception();
        return;
      }
    } catch (...) {
      connection.reset();
      if (batch.size() == 1) {
        batch.front()->error = std::current_exception();
        return;
      }
    }
    for (WaitingInsertion* w : batch) {
      try {
        commit(std::span<WaitingInsertion* const>(&w, 1));
      } catch (...) {
        connection.reset();
        w->error = std::current_exception();
      }
    }
  }
};

LogbookWriter::LogbookWriter(std::filesystem::path db_path, std::shared_ptr<WriteTurn> write_turn,
                             WalBound wal_bound)
    : state_(std::make_unique<State>()) {
  state_->db_path = std::move(db_path);
  state_->wal_path = state_->db_path;
  state_->wal_path += "-wal";
  state_->wal_bound = std::move(wal_bound);
  state_->turn = write_turn ? std::move(write_turn) : std::make_shared<WriteTurn>();
  state_->activity.last = std::chrono::steady_clock::now();
}

LogbookWriter::~LogbookWriter() = default;

LogbookWriter::InsertResult LogbookWriter::insert(const QsoRecord& record,
                                                  const std::function<void(sqlite::Database&)>& with) {
  InsertResult result;
  WaitingInsertion me;
  me.item = {identity_key(record), [&record] { return record; }, {}, {}};
  me.item.with = &with;
  me.item.with_error = &result.with_error;
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  s.queue.push_back(&me);
  while (!me.finished) {
    if (s.committing) {
      s.finished.wait(lock);
      continue;
    }
    // No commit running: this insertion commits everything waiting, its own included.
    s.committing = true;
    const std::vector<WaitingInsertion*> batch = std::exchange(s.queue, {});
    lock.unlock();
    s.commit_batch(batch);
    s.bound_write_ahead_log();
    lock.lock();
    s.committing = false;
    s.note_commit();
    for (WaitingInsertion* w : batch) w->finished = true;
    s.finished.notify_all();
  }
  lock.unlock();
  if (me.error) std::rethrow_exception(me.error);
  result.stored = me.item.inserted;
  print_count_line(result.stored ? 1 : 0);
  return result;
}

void LogbookWriter::write_beside(const std::function<void(sqlite::Database&)>& work, bool synced) {
  State& s = *state_;
  s.between_commits(
      [&] {
        try {
          QsoLogConnection& c = s.open();
          std::lock_guard in_turn(*s.turn);
          c.write_beside(work, synced);
        } catch (...) {
          // The transaction is rolled back; the connection is kept, with the identities it holds.
          if (s.connection && s.connection->in_transaction()) s.connection.reset();
          throw;
        }
      },
      true);
}

void LogbookWriter::write_statement(const std::function<void(sqlite::Database&)>& work) {
  State& s = *state_;
  s.between_commits(
      [&] {
        QsoLogConnection& c = s.open();
        std::lock_guard in_turn(*s.turn);
        c.write_statement(work);
      },
      true);
}

void LogbookWriter::back_up(const std::filesystem::path& target) {
  State& s = *state_;
  s.between_commits([&] { s.open().run([&](sqlite::Database& db) { back_up_logbook(db, target); }); }, false);
}

bool LogbookWriter::cut_write_ahead_log() {
  State& s = *state_;
  bool cut = false;
  s.between_commits(
      [&] {
        QsoLogConnection& c = s.open();
        std::lock_guard in_turn(*s.turn);
        // Only a moment here, as the insertions wait meanwhile.
        c.run([&](sqlite::Database& db) { cut = truncate_write_ahead_log(db, kCheckpointBusyMs); });
      },
      false);
  return cut;
}

// The duplicate test of manual entry.
bool LogbookWriter::holds(const QsoIdentity& identity) {
  std::string key;
  identity_key_into(key, identity.call, identity.qso_date, identity.time_on, identity.band,
                    identity.mode);
  State& s = *state_;
  bool held = false;
  s.between_commits(
      [&] {
        try {
          held = s.open().holds(key);
        } catch (...) {
          if (s.connection && s.connection->in_transaction()) s.connection.reset();
          throw;
        }
      },
      false);
  return held;
}

void LogbookWriter::on_connection(const std::function<void(QsoLogConnection&)>& work, bool is_commit) {
  State& s = *state_;
  s.between_commits(
      [&] {
        try {
          work(s.open());
        } catch (...) {
          if (s.connection && s.connection->in_transaction()) s.connection.reset();
          throw;
        }
      },
      is_commit);
}

LogbookWriter::Activity LogbookWriter::activity() const {
  std::lock_guard lock(state_->mutex);
  return state_->activity;
}

const std::filesystem::path& LogbookWriter::db_path() const { return state_->db_path; }

std::uint64_t LogbookWriter::identity_reads() const { return state_->identity_reads.load(); }

std::uint64_t LogbookWriter::bounded_cuts() const { return state_->bounded_cuts.load(); }

}  // namespace kavrel::logbook
