// The grids LoTW's confirmations give the logbook's QSOs (GRIDSQUARE, VUCC_GRIDS of the records
// matched to a row), per the row's satellite, for the logbook's grid statistic. Any thread; the
// caller owns the connection (and the read transaction it may run in).
#pragma once

#include "logbook/logbook_stats.h"
#include "sqlite/database.h"

namespace kavrel::uploads {

// Adds the four-character grids of every matched LoTW record to grids, under the matched row's
// SAT_NAME (trimmed, upper case). Nothing when the logbook has no LoTW table yet. Throws
// sqlite::Error when it cannot be read.
void add_lotw_grids(sqlite::Database& db, logbook::GridsBySatellite& grids);

}  // namespace kavrel::uploads
