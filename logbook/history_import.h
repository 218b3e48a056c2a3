// The history import of the monthly ADIF logs into the satellite logbook, run once at start-up
// before the port opens, on the main thread, through the logbook's writer (its connection and
// write turn), so that the identities it reads serve the server's first QSO.
#pragma once

#include <functional>

#include "logbook/qso_record.h"

namespace kavrel::sqlite {
class Database;
}

namespace kavrel::logbook {

class Logbook;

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

// Creates table qso_log_import when missing: per monthly log, how far the import has read it
// (init_logbook_db calls it with the logbook's other tables).
void create_import_table(sqlite::Database& db);

}  // namespace kavrel::logbook
