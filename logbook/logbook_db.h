// The satellite logbook (SQLite table qso_log): its creation and the insertion of records
// without duplicates. Any thread may call these; each opens its own connection (5 s busy wait)
// and closes it before returning. The running server inserts through the LogbookWriter of its
// Logbook (logbook_writer.h, logbook.h), which keeps its connection open; the start-up import
// is history_import.h.
#pragma once

#include <filesystem>
#include <set>
#include <vector>

#include "logbook/qso_identity.h"
#include "logbook/qso_record.h"

namespace kavrel::logbook {

// Creates qso_log, its index on (qso_date, time_on, id, call), its index on the upper-cased
// call and its index on dxcc, each when missing; prints
// "[DB] <path> initialized". Throws on failure.
void init_logbook_db(const std::filesystem::path& db_path);

// Identities of all stored rows; empty when the query fails; throws when the file cannot be
// opened or is not an SQLite database.
std::set<QsoIdentity> get_existing_qso_keys(const std::filesystem::path& db_path);

// Inserts every record whose identity is not stored yet, in one transaction; prints the count
// line; returns the count. Any failure rolls the call back and throws. It takes no write turn
// (its callers, tests and tools, have no Logbook): it waits for other writers as SQLite's busy
// wait lets it.
int insert_to_db(const std::vector<QsoRecord>& entries, const std::filesystem::path& db_path);

}  // namespace kavrel::logbook
