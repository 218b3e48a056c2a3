// LoTW's reports kept in the satellite logbook: table lotw_qso (one row per LoTW record, unique
// on LoTW's key call, date, time, band, mode, satellite), the since-values in lotw_state, and
// what the routes read back (the newest rows, the award progress). qso_log is only read.
// Writes go through the logbook's writer (a sync in parts of a few thousand records, each its
// own transaction); reads open their own connection. Any thread; failures throw sqlite::Error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "logbook/logbook_db.h"
#include "sqlite/database.h"
#include "uploads/lotw_report.h"

namespace kavrel::uploads {

// Creates lotw_qso and lotw_state when missing. Called at start-up after init_upload_ledger.
void init_lotw_store(const std::filesystem::path& db_path);

// The since-values of the last stored sync; empty before the first, and for a stored value that
// is not a since-value (is_lotw_since_value).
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

// Records of one part of a sync: a part is one write transaction, short enough that a QSO
// posted meanwhile waits little for the writer.
constexpr std::size_t LOTW_PART_RECORDS = 2000;

// One sync stored in parts. Each record is stored (a record already stored is merged: a
// confirmation is never taken back, an empty value never replaces a filled one) and matched to
// a logbook row (LotwMatcher over the logbook's satellite rows, read once at construction); the
// upload ledger's LoTW row of each matched QSO is set accepted or confirmed (confirmed is never
// taken back). The since-values move only with the last part (finish), so that a sync that
// fails on the way asks again next time; the parts stored before stay (storing a record again
// changes nothing). One thread; throws what SQLite throws.
class LotwSyncStore {
 public:
  // Reads the matcher's rows, then matches the rows of earlier syncs that found no QSO (the
  // logbook may hold it by now), in parts. A stop requested ends that between two parts:
  // std::runtime_error "Stopped".
  explicit LotwSyncStore(logbook::LogbookWriter& writer, std::size_t part_records = LOTW_PART_RECORDS,
                         std::stop_token stop = {});
  ~LotwSyncStore();
  LotwSyncStore(const LotwSyncStore&) = delete;
  LotwSyncStore& operator=(const LotwSyncStore&) = delete;

  // Stores a part once part_records records wait.
  void add(LotwRecord record);
  // The waiting records and the since-values (an empty one keeps the stored one) in the last part.
  LotwStoreResult finish(const std::string& last_qsorx, const std::string& last_qsl);
  // Records in the parts committed so far.
  std::size_t committed() const { return committed_; }

 private:
  void store_part(const std::string* last_qsorx, const std::string* last_qsl);

  logbook::LogbookWriter& writer_;
  const std::size_t part_records_;
  std::unique_ptr<const LotwMatcher> matcher_;
  std::vector<LotwRecord> waiting_;
  LotwStoreResult result_;
  std::size_t committed_ = 0;
};

// Both reports of one sync stored by a LotwSyncStore, with their since-values. Storing the
// same reply again changes nothing. Throws.
LotwStoreResult store_lotw_sync(logbook::LogbookWriter& writer, const LotwReport& accepted,
                                const LotwReport& confirmed);

// The last sync's end, kept in lotw_state: when (UTC, "YYYY-MM-DDTHH:MM:SSZ"), how it ended
// ("ok", "refused", "cut" or "failed") and its console line's text. All empty before the first.
struct LotwSyncOutcome {
  std::string at;
  std::string outcome;
  std::string message;
};
void keep_lotw_sync_outcome(logbook::LogbookWriter& writer, const LotwSyncOutcome& outcome);
LotwSyncOutcome read_lotw_sync_outcome(const std::filesystem::path& db_path);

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
  // The entity's place in the DXCC prefix database (table dxcc_place: cty.csv's latitude and
  // longitude, north and east positive); none when the database lacks it.
  std::optional<double> lat, lon;
  std::size_t qsos = 0;  // logbook satellite QSOs counted for the entity
};
// A four-character grid worked from home: a logbook QSO's GRIDSQUARE (or VUCC_GRIDS, when the
// logbook keeps that column) or a confirmed grid.
struct GridWorked {
  std::string grid;
  bool confirmed = false;  // exactly when the grid is among AwardProgress::grids
  std::size_t qsos = 0;    // logbook QSOs from home with the grid
};
// A QSO to chase a confirmation for: the newest logbook QSO of an entity or grid worked but not
// confirmed (for an entity that only LoTW reports, its newest LoTW record).
struct ChaseQso {
  std::int64_t dxcc = 0;  // entity of an entity's QSO
  std::string name;       // its name
  std::string grid;       // grid of a grid's QSO
  std::string call, qso_date, time_on, sat_name;
};
// One award against its threshold: the count, the target and the next endorsement step (the
// target until it is reached; the target again for an award without endorsements).
struct AwardStep {
  std::string award;  // "DXCC", "VUCC", "WAS"
  std::size_t count = 0, target = 0, next = 0;
  bool operator==(const AwardStep&) const = default;
};
// DXCC Satellite: 100, then ARRL's stickers in multiples of 25 to 200, of 10 to 250, of 5 after.
// VUCC Satellite: 100 grids, then every 25. WAS: 50 states, no endorsements.
AwardStep award_step(std::string_view award, std::size_t count);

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
  // With a home grid: confirmed records whose logbook QSO was made from beyond 100 km of home's
  // centre (logbook::within_home_circle) give no VUCC grid; they are counted here instead.
  std::size_t vucc_from_away = 0;
  // The logbook's satellite QSOs made from beyond that circle (rovers, grid lines and corners)
  // and the grids they activated (each own grid, each grid of a line or corner), with the
  // number of QSOs from each, by grid.
  std::size_t rover_qsos = 0;
  std::vector<std::pair<std::string, std::size_t>> rover_grids;
  std::vector<GridWorked> worked_grids;      // every grid worked from home, sorted
  std::vector<std::string> states_worked;    // of the 50: a logbook QSO's (when the logbook keeps STATE), LoTW's, or confirmed; sorted
  std::vector<std::string> states_needed;    // the 50 not in states, sorted
  std::vector<ChaseQso> chase_entities;      // current entities worked, not confirmed, by entity number
  std::vector<ChaseQso> chase_grids;         // grids of worked_grids not confirmed, sorted
  std::vector<AwardStep> steps;              // DXCC, VUCC, WAS
};
// Names: the DXCC prefix database's (dxcc_db, table dxcc; none when empty or unreadable), else
// the logbook's, else LoTW's; a name in capitals ("BONAIRE, CURACAO") is written in mixed case
// ("Bonaire, Curacao") as the prefix database writes its names.
// home_grid: the settings' MY_GRIDSQUARE; empty: every QSO counts as home's.
AwardProgress read_award_progress(const std::filesystem::path& db_path, const std::filesystem::path& dxcc_db = {},
                                  const std::string& home_grid = {});
// The same on an open connection to the logbook, in one read transaction.
AwardProgress read_award_progress(sqlite::Database& db, const std::filesystem::path& dxcc_db,
                                  const std::string& home_grid);

// The sums behind AwardProgress, kept so that QSOs stored since are added without a new pass:
// read passes over lotw_qso and the logbook; add_new_qsos adds the logbook's rows after
// last_qso_id (QSOs are only ever added to qso_log); the caller holds a read transaction around
// each for one snapshot. progress assembles the result with the DXCC database's names and
// places. One thread at a time.
class AwardTally {
 public:
  explicit AwardTally(std::string home_grid);
  ~AwardTally();
  AwardTally(const AwardTally&) = delete;
  AwardTally& operator=(const AwardTally&) = delete;

  void read(sqlite::Database& db);
  void add_new_qsos(sqlite::Database& db);
  std::int64_t last_qso_id() const;
  AwardProgress progress(const std::filesystem::path& dxcc_db) const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};
// lotw_state's award_generation: "" before the first write of lotw_qso, then one more at each.
constexpr const char* AWARD_GENERATION = "award_generation";

// The satellite QSOs of one four-character grid (upper case), for the page's grid map: the
// logbook's with that GRIDSQUARE, then LoTW's confirmed records naming it (GRIDSQUARE or
// VUCC_GRIDS) that match no such logbook QSO; newest first, at most limit.
struct GridQso {
  std::string call, qso_date, time_on, sat_name, mode;
  bool confirmed = false;  // a confirmed LoTW record of the QSO
};
std::vector<GridQso> grid_qsos(const std::filesystem::path& db_path, const std::string& grid, std::int64_t limit);

}  // namespace kavrel::uploads
