// The logbook's owned parts, made together so that the writer shares the logbook's write turn.
#include "logbook/logbook.h"

namespace kavrel::logbook {

Logbook::Logbook(LogbookPaths paths)
    : paths_(std::move(paths)),
      turn_(std::make_shared<WriteTurn>()),
      wal_gate_(std::make_shared<WalGate>()),
      dxcc_(std::make_shared<const DxccLookup>(paths_.dxcc_db)),
      writer_(std::make_shared<LogbookWriter>(paths_.sat_db, turn_, WalBound{.gate = wal_gate_})) {}

}  // namespace kavrel::logbook
