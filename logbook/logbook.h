// The satellite logbook as one owned object: where its files are, the DXCC lookup that enriches
// its records, the write turn of its writers in this process and the server's LogbookWriter.
// The log server builds one at start-up on the main thread, a member that outlives every thread
// it hands references and shares to; tests build their own.
#pragma once

#include <memory>

#include "logbook/dxcc_lookup.h"
#include "logbook/logbook_paths.h"
#include "logbook/logbook_writer.h"
#include "logbook/wal_gate.h"

namespace kavrel::logbook {

class Logbook {
 public:
  // Opens nothing: the writer connects at its first write, the lookup reads at its first call.
  explicit Logbook(LogbookPaths paths);
  Logbook(const Logbook&) = delete;
  Logbook& operator=(const Logbook&) = delete;

  const LogbookPaths& paths() const { return paths_; }
  // The lookup of paths().dxcc_db; any thread may use it.
  const std::shared_ptr<const DxccLookup>& dxcc() const { return dxcc_; }
  // The one writer of paths().sat_db that the running server inserts and writes beside through.
  const std::shared_ptr<LogbookWriter>& writer() const { return writer_; }
  // Taken by the writer around each of its transactions and by the history import around each
  // of its files' transactions.
  WriteTurn& write_turn() const { return *turn_; }
  // Closed by the writer while it cuts an oversized write-ahead log; the searches' readers of
  // this logbook pass it (search_readers.h).
  const std::shared_ptr<WalGate>& wal_gate() const { return wal_gate_; }

 private:
  LogbookPaths paths_;
  std::shared_ptr<WriteTurn> turn_;
  std::shared_ptr<WalGate> wal_gate_;
  std::shared_ptr<const DxccLookup> dxcc_;
  std::shared_ptr<LogbookWriter> writer_;
};

}  // namespace kavrel::logbook
