// The column names of the logbook table qso_log: the names every parsed QSO record holds, and
// the table's full list built on them. Constants, defined together so that one is initialised
// before the other; any thread may read them once main has started.
#pragma once

#include <string>
#include <vector>

namespace kavrel::logbook {

// The 24 field names every parsed record holds, in this order; each is a column of qso_log.
extern const std::vector<std::string> ALL_COLUMNS;

// The 28 columns of qso_log, in table order: ALL_COLUMNS and the table's four others (id first,
// submode after mode, srx and stx last).
extern const std::vector<std::string> QSO_LOG_COLUMNS;

// The columns of the QSO's own station beyond my_gridsquare (MY_VUCC_GRIDS, MY_STATE), added
// after QSO_LOG_COLUMNS to every logbook, new or stored, by ALTER TABLE when it lacks them.
extern const std::vector<std::string> OWN_STATION_COLUMNS;

// The paper QSL card the operator marked received (QSL_RCVD Y or N, QSLRDATE YYYYMMDD), added
// after those the same way.
extern const std::vector<std::string> PAPER_QSL_COLUMNS;

}  // namespace kavrel::logbook
