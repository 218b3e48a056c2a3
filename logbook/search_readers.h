// Read connections to the logbook for searches, kept open between them: a search borrows one, so
// its pages come from a warm cache instead of a connection opened cold for each search. Request
// threads borrow concurrently; whoever owns the logbook in the server owns this object, and no
// borrowed connection may outlive it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

namespace kavrel::sqlite {
class Database;
class Statement;
}

namespace kavrel::logbook {

class WalGate;

// The page cache of a read connection for a logbook file (and its write-ahead log) of this many
// bytes: the whole file plus a little, at least 2 MiB, at most 8 MiB. Beyond that the system's
// file cache serves the pages as fast (a kept cache that large only grows the process: a full
// search of 200,000 QSOs would fill 31 MB of it). In KiB, as the negative cache_size of SQLite
// takes it.
std::int64_t search_cache_kib(std::uintmax_t logbook_bytes);

class SearchReaders {
 public:
  // Nothing is opened here: connections open at the first borrow. Up to `kept` idle connections
  // stay open between searches (0: every search opens and closes its own).
  // With a gate (the logbook's, logbook.h), each borrow passes it first: no search begins a
  // snapshot while the writer cuts an oversized write-ahead log.
  explicit SearchReaders(std::filesystem::path db_path, std::size_t kept = 2,
                         std::shared_ptr<const WalGate> gate = nullptr);
  static constexpr std::size_t kStatementsKept = 8;
  ~SearchReaders();
  SearchReaders(const SearchReaders&) = delete;
  SearchReaders& operator=(const SearchReaders&) = delete;

  class Connection;
  // One borrowed connection; handed back when the lease ends, unless the lease ends by an
  // exception, which closes it (a failed search never leaves a doubtful connection behind).
  class Lease {
   public:
    Lease(SearchReaders& owner, std::unique_ptr<Connection> connection);
    ~Lease();
    Lease(Lease&&) noexcept;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Lease& operator=(Lease&&) = delete;
    sqlite::Database& db();
    // The statement for sql, compiled on this connection and kept with it while it is among the
    // last kStatementsKept asked for: reset, parameters cleared. Valid until the next call or
    // the lease's end; reset it before the read transaction ends.
    sqlite::Statement& statement(std::string_view sql);
    // Whether the stored dates allow the date range: `check` answers it inside the caller's open
    // read transaction, and its answer is kept with the connection until a commit changes the file.
    bool date_range_applies(const std::function<bool(sqlite::Database&)>& check);

   private:
    SearchReaders* owner_;
    std::unique_ptr<Connection> connection_;
    int exceptions_;  // uncaught exceptions when the lease began
  };

  // An idle connection (the most recently used: its cache is the warmest), or a new read-only
  // one when none is idle, once the gate is passed. A connection whose file was replaced or deleted since is closed and
  // a new one opened. Throws sqlite::Error when the file cannot be opened; a missing logbook
  // is never created.
  Lease borrow();

  const std::filesystem::path& db_path() const { return db_path_; }
  // How many connections were opened so far.
  std::uint64_t opened() const;

 private:
  void give_back(std::unique_ptr<Connection> connection);

  std::filesystem::path db_path_;
  std::size_t kept_;
  std::shared_ptr<const WalGate> gate_;
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<Connection>> idle_;  // under mutex_
  std::uint64_t opened_ = 0;                       // under mutex_
};

}  // namespace kavrel::logbook
