// The searches' read connections: a few read-only connections kept open between searches, each
// page cache sized for the logbook as it is now. Route threads borrow and hand back under one
// mutex; a connection itself is used by one thread at a time.
#include "logbook/search_readers.h"

#include <algorithm>
#include <exception>
#include <list>
#include <string>
#include <system_error>
#include <utility>

#include "logbook/wal_gate.h"
#include "sqlite/database.h"

namespace kavrel::logbook {
namespace {

constexpr std::int64_t kMinCacheKib = 2 * 1024;
constexpr std::int64_t kMaxCacheKib = 8 * 1024;

std::uintmax_t size_or_zero(const std::filesystem::path& path) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  return ec ? 0 : size;
}

}  // namespace

std::int64_t search_cache_kib(std::uintmax_t logbook_bytes) {
  // A tenth more than the file: room for the pages of the write-ahead log and SQLite's own use.
  const std::uintmax_t kib = logbook_bytes / 1024 + logbook_bytes / 10240;
  return std::clamp<std::int64_t>(static_cast<std::int64_t>(std::min<std::uintmax_t>(kib, kMaxCacheKib)),
                                  kMinCacheKib, kMaxCacheKib);
}

// One read-only connection and the cache size it was last given.
class SearchReaders::Connection {
 public:
  // Read-only without sqlite::kOpenCreate: a missing logbook is an error, never a new file.
  // Without the connection's own mutex: one thread at a time holds a connection (the pool's
  // mutex hands it over), and the lock that every call of SQLite's API took cost a sixth of a
  // large search.
  explicit Connection(const std::filesystem::path& path)
      : db(path, sqlite::kOpenReadOnly | sqlite::kOpenNoMutex) {}

  // The cache follows the logbook's size as it grows.
  void size_cache(const std::filesystem::path& path) {
    std::filesystem::path wal = path;
    wal += "-wal";
    const std::int64_t kib = search_cache_kib(size_or_zero(path) + size_or_zero(wal));
    if (kib == cache_kib) return;
    db.exec("PRAGMA cache_size = -" + std::to_string(kib));
    cache_kib = kib;
  }

  // The statement for sql, the most recently used first; beyond the limit the least recent goes.
  sqlite::Statement& statement(std::string_view sql) {
    for (auto it = statements.begin(); it != statements.end(); ++it) {
      if (it->first != sql) continue;
      statements.splice(statements.begin(), statements, it);
      it->second.try_reset();  // its last search may have failed in a step, which threw then
      return it->second;
    }
    statements.emplace_front(std::piecewise_construct, std::forward_as_tuple(sql),
                             std::forward_as_tuple(db, sql));
    if (statements.size() > kStatementsKept) statements.pop_back();
    return statements.front().second;
  }

  // Declared first: closed last, after the statements compiled on it.
  sqlite::Database db;
  std::int64_t cache_kib = 0;
  std::list<std::pair<std::string, sqlite::Statement>> statements;
  // The date range's answer and the data version it was given at.
  bool date_range_known = false;
  bool date_range_applies = false;
  std::int64_t date_range_version = 0;
};

SearchReaders::SearchReaders(std::filesystem::path db_path, std::size_t kept, std::shared_ptr<const WalGate> gate)
    : db_path_(std::move(db_path)), kept_(kept), gate_(std::move(gate)) {}

SearchReaders::~SearchReaders() = default;

SearchReaders::Lease SearchReaders::borrow() {
  if (gate_) gate_->pass();
  std::unique_ptr<Connection> connection;
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      connection = std::move(idle_.back());
      idle_.pop_back();
    }
  }
  // A replaced or deleted file: this connection would read the old one.
  if (connection && connection->db.has_moved()) connection.reset();
  if (!connection) {
    connection = std::make_unique<Connection>(db_path_);
    std::lock_guard lock(mutex_);
    ++opened_;
  }
  connection->size_cache(db_path_);
  return Lease(*this, std::move(connection));
}

std::uint64_t SearchReaders::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

void SearchReaders::give_back(std::unique_ptr<Connection> connection) {
  std::lock_guard lock(mutex_);
  if (idle_.size() < kept_) idle_.push_back(std::move(connection));
}

SearchReaders::Lease::Lease(SearchReaders& owner, std::unique_ptr<Connection> connection)
    : owner_(&owner), connection_(std::move(connection)), exceptions_(std::uncaught_exceptions()) {}

SearchReaders::Lease::Lease(Lease&& other) noexcept
    : owner_(other.owner_), connection_(std::move(other.connection_)), exceptions_(other.exceptions_) {}

SearchReaders::Lease::~Lease() {
  if (!connection_ || std::uncaught_exceptions() > exceptions_) return;  // closed here
  // A transaction left open (its rollback failed) would pin an old snapshot: not kept.
  if (connection_->db.in_transaction()) return;
  owner_->give_back(std::move(connection_));
}

sqlite::Database& SearchReaders::Lease::db() { return connection_->db; }

sqlite::Statement& SearchReaders::Lease::statement(std::string_view sql) {
  return connection_->statement(sql);
}

bool SearchReaders::Lease::date_range_applies(const std::function<bool(sqlite::Database&)>& check) {
  Connection& c = *connection_;
  // This connection only reads, so its data version changes exactly when another connection
  // has committed (the pragma's value is fixed for the open transaction, which it starts).
  sqlite::Statement& version = c.statement("PRAGMA data_version");
  version.step();
  const std::int64_t now = version.column_int64(0);
  version.reset();
  if (!c.date_range_known || c.date_range_version != now) {
    c.date_range_known = false;
    c.date_range_applies = check(c.db);
    c.date_range_version = now;
    c.date_range_known = true;
  }
  return c.date_range_applies;
}

}  // namespace kavrel::logbook
