// Stored QSOs read back by identity, and the ADIF record of a stored row in the writer's layout:
// what a re-sent upload is built from. Any thread; the caller owns the connection (and the
// transaction it may run in).
#pragma once

#include <map>
#include <set>
#include <string>

#include "logbook/logbook_db.h"
#include "logbook/qso_record.h"
#include "sqlite/database.h"

namespace kavrel::logbook {

// For each wanted identity that qso_log holds, its first stored row (lowest id) as a QSO record
// of the columns the ADIF writer fills. A few identities are looked up by the index on the
// upper-cased call first; the ones not found so (a call stored with blanks) by a pass over the
// table. Throws sqlite::Error (a missing table, a lock that
// outlasts the busy wait).
std::map<QsoIdentity, QsoRecord> find_qsos_by_identity(sqlite::Database& db,
                                                       const std::set<QsoIdentity>& wanted);

// The wanted identities that qso_log holds, its five identity columns only read.
std::set<QsoIdentity> find_stored_identities(sqlite::Database& db, const std::set<QsoIdentity>& wanted);

// The record text create_kavrel_adif writes (format_adif_record), with the row's stored values;
// a row without a submode gets MODE and SUBMODE by adif_mode_of (a stored USB is sent SSB + USB).
std::string adif_record_from_row(const QsoRecord& row);

}  // namespace kavrel::logbook
