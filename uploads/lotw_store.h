// LoTW's reports kept in the satellite logbook: table lotw_qso (one row per LoTW record, unique
// on LoTW's key call, date, time, band, mode, satellite), the since-values in lotw_state, and
// what the routes read back (the newest rows, the award progress). qso_log is only read.
// Writes go through the logbook's writer (one transaction per sync); reads open their own
// connection. Any thread; failures throw sqlite::Error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "logbook/logbook_db.h"
#include "uploads/lotw_report.h"

namespace kavrel::uploads {

// Creates lotw_qso and lotw_state when missing. Called at start-up after init_upload_ledger.
void init_lotw_store(const std::filesystem::path& db_path);

// The since-values of the last stored sync; empty before the first.
struct LotwSince {
  std::string last_qsl;
  std::string last_qsorx;
};
LotwSince read_lotw_since(const std::filesystem::path& db_path);

struct LotwStoreResult {
  std::size_t records = 0;    // records of both reports
  std::size_t changed = 0;    // lotw_qso rows added or changed
  std::size_t matched = 0;    // records (and earlier unmatched rows) matched to a logbook row
  std::size_t confirmed = 0;  // confirmed records of the reply
};

// One sync in one write transaction: both reports' records stored (a record already stored is
// merged: a confirmation is never taken back, an empty value never replaces a filled one),
// each matched to a logbook row (LotwMatcher; earlier unmatched rows are tried again), the
// upload ledger's LoTW row of each matched QSO set accepted or confirmed, and the since-values
// of the headers kept (an absent one leaves the stored one). Storing the same reply again
// changes nothing. Throws; nothing is stored then.
LotwStoreResult store_lotw_sync(logbook::LogbookWriter& writer, const LotwReport& accepted,
                                const LotwReport& confirmed);

struct LotwQsoRow {
  LotwRecord record;
  bool matched = false;
};
// At most limit rows, the newest QSO first.
std::vector<LotwQsoRow> newest_lotw_rows(const std::filesystem::path& db_path, std::int64_t limit);

struct DxccProgress {
  std::int64_t dxcc = 0;
  std::string name;
  bool confirmed = false;
};
struct AwardProgress {
  // Entities of the DXCC list: LoTW's entity of each satellite QSO it reports, and for the
  // logbook's other satellite rows the entity of their prefix.
  std::size_t dxcc_worked = 0;     // current entities worked (or confirmed)
  std::size_t dxcc_confirmed = 0;  // current entities of confirmed satellite records
  std::vector<DxccProgress> entities;  // current entities worked or confirmed, by entity number
  // Entities that LoTW reports as deleted from the DXCC list (APP_LoTW_DXCC_ENTITY_STATUS
  // Deleted), worked or confirmed, by entity number; not counted above.
  std::vector<DxccProgress> deleted_entities;
  std::vector<std::string> grids;      // confirmed four-character grids, sorted
  std::vector<std::string> states;     // confirmed states of the 50 (DXCC 6, 110, 291), sorted
  bool dc_confirmed = false;           // a confirmed QSO with DC (not one of the 50 states)
};
// Names: the DXCC prefix database's (dxcc_db, table dxcc; none when empty or unreadable), else
// the logbook's, else LoTW's in the same mixed case.
AwardProgress read_award_progress(const std::filesystem::path& db_path, const std::filesystem::path& dxcc_db = {});

}  // namespace kavrel::uploads
