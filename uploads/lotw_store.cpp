// The SQL of the LoTW store: the two tables, the merge of a sync's records, the matching pass
// over the logbook's satellite rows, and the reads of the routes.
#include "uploads/lotw_store.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <stdexcept>

#include "logbook/own_station.h"
#include "logbook/qso_record.h"
#include "sqlite/database.h"
#include "text/text.h"
#include "uploads/upload_ledger.h"

namespace kavrel::uploads {
namespace fs = std::filesystem;
namespace {

constexpr const char* CREATE =
    "CREATE TABLE IF NOT EXISTS lotw_qso ("
    " call TEXT NOT NULL, qso_date TEXT NOT NULL, time_on TEXT NOT NULL, band TEXT NOT NULL,"
    " band_rx TEXT NOT NULL DEFAULT '', mode TEXT NOT NULL, sat_name TEXT NOT NULL,"
    " prop_mode TEXT NOT NULL DEFAULT '', qsl_rcvd TEXT NOT NULL DEFAULT '',"
    " qslrdate TEXT NOT NULL DEFAULT '', gridsquare TEXT NOT NULL DEFAULT '',"
    " vucc_grids TEXT NOT NULL DEFAULT '', state TEXT NOT NULL DEFAULT '',"
    " dxcc TEXT NOT NULL DEFAULT '', country TEXT NOT NULL DEFAULT '', cqz TEXT NOT NULL DEFAULT '',"
    " ituz TEXT NOT NULL DEFAULT '', qso_id INTEGER, dxcc_entity_status TEXT NOT NULL DEFAULT '',"
    " UNIQUE (call, qso_date, time_on, band, mode, sat_name));"
    "CREATE INDEX IF NOT EXISTS lotw_qso_newest ON lotw_qso (qso_date, time_on);"
    // The ADIF export and the award reading look up the confirmations of a logbook row by its id.
    "CREATE INDEX IF NOT EXISTS lotw_qso_of_qso ON lotw_qso (qso_id);"
    "CREATE TABLE IF NOT EXISTS lotw_state (name TEXT PRIMARY KEY, value TEXT NOT NULL);";

// The merge keeps what an earlier report said unless this one says more; the WHERE leaves a row
// that would not change untouched, so that storing a reply twice writes nothing.
constexpr const char* UPSERT =
    "INSERT INTO lotw_qso (call, qso_date, time_on, band, band_rx, mode, sat_name, prop_mode,"
    " qsl_rcvd, qslrdate, gridsquare, vucc_grids, state, dxcc, country, cqz, ituz, qso_id, dxcc_entity_status)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19)"
    " ON CONFLICT (call, qso_date, time_on, band, mode, sat_name) DO UPDATE SET"
    " band_rx = CASE WHEN ?5 = '' THEN band_rx ELSE ?5 END, prop_mode = CASE WHEN ?8 = '' THEN prop_mode ELSE ?8 END,"
    " qsl_rcvd = CASE WHEN qsl_rcvd = 'Y' OR ?9 = '' THEN qsl_rcvd ELSE ?9 END,"
    " qslrdate = CASE WHEN ?10 = '' THEN qslrdate ELSE ?10 END, gridsquare = CASE WHEN ?11 = '' THEN gridsquare ELSE ?11 END,"
    " vucc_grids = CASE WHEN ?12 = '' THEN vucc_grids ELSE ?12 END, state = CASE WHEN ?13 = '' THEN state ELSE ?13 END,"
    " dxcc = CASE WHEN ?14 = '' THEN dxcc ELSE ?14 END, country = CASE WHEN ?15 = '' THEN country ELSE ?15 END,"
    " cqz = CASE WHEN ?16 = '' THEN cqz ELSE ?16 END, ituz = CASE WHEN ?17 = '' THEN ituz ELSE ?17 END,"
    " qso_id = coalesce(?18, qso_id),"
    " dxcc_entity_status = CASE WHEN ?19 = '' THEN dxcc_entity_status ELSE ?19 END"
    " WHERE (?5 <> '' AND ?5 <> band_rx) OR (?8 <> '' AND ?8 <> prop_mode)"
    " OR (qsl_rcvd <> 'Y' AND ?9 <> '' AND ?9 <> qsl_rcvd)"
    " OR (?10 <> '' AND ?10 <> qslrdate) OR (?11 <> '' AND ?11 <> gridsquare)"
    " OR (?12 <> '' AND ?12 <> vucc_grids) OR (?13 <> '' AND ?13 <> state)"
    " OR (?14 <> '' AND ?14 <> dxcc) OR (?15 <> '' AND ?15 <> country)"
    " OR (?16 <> '' AND ?16 <> cqz) OR (?17 <> '' AND ?17 <> ituz)"
    " OR (?18 IS NOT NULL AND qso_id IS NOT ?18)"
    " OR (?19 <> '' AND ?19 <> dxcc_entity_status)";

constexpr const char* COLUMNS =
    "call, qso_date, time_on, band, band_rx, mode, sat_name, prop_mode, qsl_rcvd, qslrdate,"
    " gridsquare, vucc_grids, state, dxcc, country, cqz, ituz, dxcc_entity_status";

void bind_record(sqlite::Statement& st, const LotwRecord& r) {
  const std::string* values[] = {&r.call,      &r.qso_date, &r.time_on,    &r.band,  &r.band_rx, &r.mode,
                                 &r.sat_name,  &r.prop_mode, &r.qsl_rcvd,  &r.qslrdate, &r.gridsquare,
                                 &r.vucc_grids, &r.state,   &r.dxcc,       &r.country, &r.cqz,   &r.ituz};
  int index = 1;
  for (const std::string* v : values) st.bind(index++, std::string_view(*v));
  st.bind(19, std::string_view(r.dxcc_entity_status));  // 18 is the matched QSO's id
}

// The record in the columns of COLUMNS from column `first` on.
LotwRecord record_of(const sqlite::Statement& st, int first = 0) {
  LotwRecord r;
  std::string* values[] = {&r.call,       &r.qso_date, &r.time_on,   &r.band,  &r.band_rx, &r.mode,
                           &r.sat_name,   &r.prop_mode, &r.qsl_rcvd, &r.qslrdate, &r.gridsquare,
                           &r.vucc_grids, &r.state,    &r.dxcc,      &r.country, &r.cqz,   &r.ituz};
  int column = first;
  for (std::string* v : values) *v = std::string(st.column_text(column++));
  r.dxcc_entity_status = std::string(st.column_text(column));
  return r;
}

std::vector<LogbookSatRow> satellite_rows(sqlite::Database& db) {
  sqlite::Statement st(db,
                       "SELECT id, call, qso_date, time_on, band, mode, sat_name, prop_mode, freq FROM qso_log"
                       " WHERE upper(trim(prop_mode)) = 'SAT'");
  std::vector<LogbookSatRow> rows;
  while (st.step()) {
    LogbookSatRow row;
    row.id = st.column_int64(0);
    row.call = std::string(st.column_text(1));
    row.qso_date = std::string(st.column_text(2));
    row.time_on = std::string(st.column_text(3));
    row.band = std::string(st.column_text(4));
    row.mode = std::string(st.column_text(5));
    row.sat_name = std::string(st.column_text(6));
    row.prop_mode = std::string(st.column_text(7));
    const sqlite::ColumnType type = st.column_type(8);
    if (type == sqlite::ColumnType::real || type == sqlite::ColumnType::integer) row.freq_mhz = st.column_double(8);
    rows.push_back(std::move(row));
  }
  return rows;
}

logbook::QsoIdentity identity_of(const LogbookSatRow& row) {
  logbook::QsoRecord record;
  record.set("call", row.call);
  record.set("qso_date", row.qso_date);
  record.set("time_on", row.time_on);
  record.set("band", row.band);
  record.set("mode", row.mode);
  return logbook::get_qso_identity(record);
}

// lotw_state's award_generation, one more at each write of lotw_qso (a part of a sync, a pass
// matching earlier rows), so that a kept award progress knows when LoTW's side changed.
void bump_award_generation(sqlite::Database& db) {
  sqlite::Statement st(db, "INSERT INTO lotw_state (name, value) VALUES (?, '1') ON CONFLICT (name)"
                           " DO UPDATE SET value = CAST(value AS INTEGER) + 1");
  st.bind(1, std::string_view(AWARD_GENERATION));
  st.step();
}

// A value of lotw_state; an empty one keeps the stored one.
void keep_since(sqlite::Database& db, const char* name, const std::string& value) {
  if (value.empty()) return;
  sqlite::Statement st(db,
                       "INSERT INTO lotw_state (name, value) VALUES (?, ?) ON CONFLICT (name)"
                       " DO UPDATE SET value = excluded.value WHERE value <> excluded.value");
  st.bind(1, std::string_view(name));
  st.bind(2, std::string_view(value));
  st.step();
}

std::string since_of(sqlite::Database& db, const char* name) {
  sqlite::Statement st(db, "SELECT value FROM lotw_state WHERE name = ?");
  st.bind(1, std::string_view(name));
  return st.step() ? std::string(st.column_text(0)) : std::string();
}

bool is_grid4(const std::string& g) {
  return g.size() == 4 && g[0] >= 'A' && g[0] <= 'R' && g[1] >= 'A' && g[1] <= 'R' &&
         text::is_ascii_digits(std::string_view(g).substr(2));
}

// The two-letter abbreviations of the 50 states (ADIF's Primary Administrative Subdivisions of
// DXCC 291, 6 and 110 without DC), sorted.
constexpr std::array<std::string_view, 50> US_STATES = {
    "AK", "AL", "AR", "AZ", "CA", "CO", "CT", "DE", "FL", "GA", "HI", "IA", "ID", "IL", "IN", "KS", "KY",
    "LA", "MA", "MD", "ME", "MI", "MN", "MO", "MS", "MT", "NC", "ND", "NE", "NH", "NJ", "NM", "NV", "NY",
    "OH", "OK", "OR", "PA", "RI", "SC", "SD", "TN", "TX", "UT", "VA", "VT", "WA", "WI", "WV", "WY"};

bool is_us_state(std::string_view state) { return std::binary_search(US_STATES.begin(), US_STATES.end(), state); }

// LoTW writes entity names in capitals ("BONAIRE, CURACAO"); the logbook's names, from cty.csv,
// are mixed case ("Bonaire"). A name in capitals is written the same way: "Bonaire, Curacao",
// "Republic of Korea". A name with any small letter is kept as it is.
std::string title_case(std::string_view name) {
  if (std::any_of(name.begin(), name.end(), [](char c) { return c >= 'a' && c <= 'z'; })) return std::string(name);
  std::string out = text::lower_ascii(name);
  bool word_start = true;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const bool letter = out[i] >= 'a' && out[i] <= 'z';
    if (letter && word_start) {
      // "of", "and", "the" stay small inside a name.
      std::size_t end = i;
      while (end < out.size() && out[end] >= 'a' && out[end] <= 'z') ++end;
      const std::string_view word = std::string_view(out).substr(i, end - i);
      const bool small = i > 0 && (word == "of" || word == "and" || word == "the");
      if (!small) out[i] = static_cast<char>(out[i] - 'a' + 'A');
    }
    word_start = !letter && out[i] != '\'';
  }
  return out;
}

// Entity names by code from the DXCC prefix database's table dxcc (the first row of a code), so
// that every entity it knows is named as the logbook names it, with the entity's place from its
// table dxcc_place (a database built before that table gives no places). A database that is
// missing or cannot be read gives none, and the logbook's or LoTW's names are shown instead.
struct TableEntity {
  std::string name;
  std::optional<double> lat, lon;
};
std::map<std::int64_t, TableEntity> dxcc_table_entities(const fs::path& dxcc_db) {
  std::map<std::int64_t, TableEntity> entities;
  std::error_code ec;
  if (dxcc_db.empty() || !fs::is_regular_file(dxcc_db, ec)) return entities;
  try {
    sqlite::Database db(dxcc_db, sqlite::kOpenReadOnly);
    sqlite::Statement st(db, "SELECT CAST(DXCCCode AS INTEGER), Entity FROM dxcc WHERE typeof(Entity) = 'text'");
    while (st.step()) {
      std::string name = text::trim(st.column_text(1));
      if (st.column_int64(0) > 0 && !name.empty()) entities.try_emplace(st.column_int64(0), TableEntity{std::move(name), {}, {}});
    }
  } catch (const std::exception&) {
    entities.clear();
    return entities;
  }
  try {
    sqlite::Database db(dxcc_db, sqlite::kOpenReadOnly);
    sqlite::Statement st(db, "SELECT DXCCCode, Lat, Lon FROM dxcc_place WHERE typeof(Lat) IN ('real', 'integer')"
                             " AND typeof(Lon) IN ('real', 'integer')");
    while (st.step()) {
      const auto it = entities.find(st.column_int64(0));
      if (it == entities.end()) continue;
      it->second.lat = st.column_double(1);
      it->second.lon = st.column_double(2);
    }
  } catch (const std::exception&) {
    // No dxcc_place: names without places.
  }
  return entities;
}

// Whether qso_log has the column (a logbook may keep the contacted station's STATE and VUCC_GRIDS).
bool has_column(sqlite::Database& db, std::string_view table, std::string_view column) {
  sqlite::Statement st(db, "SELECT count(*) FROM pragma_table_info(?) WHERE name = ?");
  st.bind(1, table);
  st.bind(2, column);
  st.step();
  return st.column_int64(0) != 0;
}

// The four-character grids of a GRIDSQUARE and of a comma-separated VUCC_GRIDS, upper case.
void add_grids(std::string_view gridsquare, std::string_view vucc, std::set<std::string>& out) {
  const std::string grid = text::upper_ascii(text::trim(gridsquare).substr(0, 4));
  if (is_grid4(grid)) out.insert(grid);
  for (std::size_t at = 0; at <= vucc.size();) {
    std::size_t comma = vucc.find(',', at);
    if (comma == std::string_view::npos) comma = vucc.size();
    const std::string g = text::upper_ascii(text::trim(vucc.substr(at, comma - at)).substr(0, 4));
    if (is_grid4(g)) out.insert(g);
    at = comma + 1;
  }
}

bool is_us_entity(std::int64_t dxcc) { return dxcc == 291 || dxcc == 6 || dxcc == 110; }

// The QSO that would do: the newest by date and time.
struct NewestQso {
  std::string call, qso_date, time_on, sat_name;
  void offer(std::string_view call_, std::string_view date, std::string_view time, std::string_view sat) {
    if (!call.empty() && std::pair(std::string_view(qso_date), std::string_view(time_on)) >= std::pair(date, time)) return;
    call = std::string(call_);
    qso_date = std::string(date);
    time_on = std::string(time);
    sat_name = std::string(sat);
  }
};

}  // namespace

void init_lotw_store(const fs::path& db_path) {
  sqlite::Database db(db_path);
  db.exec("BEGIN IMMEDIATE");
  db.exec(CREATE);
  sqlite::Statement has_status(db,
                               "SELECT count(*) FROM pragma_table_info('lotw_qso') WHERE name = 'dxcc_entity_status'");
  has_status.step();
  if (has_status.column_int64(0) == 0) {
    // A logbook from before the entity status: the column is added (no row is rewritten), and the
    // next sync asks LoTW for the whole report again so that the stored rows learn their status.
    db.exec("ALTER TABLE lotw_qso ADD COLUMN dxcc_entity_status TEXT NOT NULL DEFAULT ''");
    db.exec("UPDATE lotw_state SET value = '1900-01-01' WHERE name IN ('last_qsl', 'last_qsorx')");
  }
  db.exec("COMMIT");
}

LotwSince read_lotw_since(const fs::path& db_path) {
  sqlite::Database db(db_path, sqlite::kOpenReadOnly);
  const std::int64_t now = lotw_now_seconds();
  const auto valid = [now](std::string v) { return is_lotw_since_value(v, now) ? v : std::string(); };
  return {valid(since_of(db, "last_qsl")), valid(since_of(db, "last_qsorx"))};
}

namespace {

// The ledger's state per QSO matched in one part: confirmed wins over accepted.
class LedgerMarks {
 public:
  void note(const LogbookSatRow& row, bool is_confirmed) {
    UploadState& state = marks_.try_emplace(identity_of(row), UploadState::accepted).first->second;
    if (is_confirmed) state = UploadState::confirmed;
  }
  void write(sqlite::Database& db) const {
    for (const auto& [qso, state] : marks_) ledger_mark_lotw_in(db, qso, state);
  }

 private:
  std::map<logbook::QsoIdentity, UploadState> marks_;
};

}  // namespace

LotwSyncStore::LotwSyncStore(logbook::LogbookWriter& writer, std::size_t part_records, std::stop_token stop)
    : writer_(writer), part_records_(std::max<std::size_t>(part_records, 1)) {
  {
    sqlite::Database db(writer_.db_path(), sqlite::kOpenReadOnly);
    matcher_ = std::make_unique<const LotwMatcher>(satellite_rows(db));
  }
  // Rows that found no QSO before, a part at a time in rowid order.
  for (std::int64_t after = 0;;) {
    if (stop.stop_requested()) throw std::runtime_error("Stopped");
    std::size_t read = 0, matched = 0;
    std::int64_t last = after;
    writer_.write_beside([&](sqlite::Database& db) {
      read = matched = 0;
      last = after;
      sqlite::Statement unmatched(db, std::string("SELECT rowid, ") + COLUMNS +
                                          " FROM lotw_qso WHERE qso_id IS NULL AND rowid > ? ORDER BY rowid LIMIT ?");
      unmatched.bind(1, after);
      unmatched.bind(2, static_cast<std::int64_t>(part_records_));
      std::vector<std::pair<std::int64_t, std::int64_t>> found;
      LedgerMarks marks;
      while (unmatched.step()) {
        ++read;
        last = unmatched.column_int64(0);
        const LotwRecord record = record_of(unmatched, 1);  // column 0 is the rowid
        if (const LogbookSatRow* row = matcher_->match(record)) {
          marks.note(*row, record.qsl_rcvd == "Y");
          found.emplace_back(last, row->id);
        }
      }
      sqlite::Statement set_match(db, "UPDATE lotw_qso SET qso_id = ? WHERE rowid = ?");
      for (const auto& [rowid, qso_id] : found) {
        set_match.reset();
        set_match.bind(1, qso_id);
        set_match.bind(2, rowid);
        set_match.step();
      }
      marks.write(db);
      matched = found.size();
      if (matched) bump_award_generation(db);
    });
    result_.matched += matched;
    result_.changed += matched;
    after = last;
    if (read < part_records_) break;
  }
}

LotwSyncStore::~LotwSyncStore() = default;

void LotwSyncStore::add(LotwRecord record) {
  waiting_.push_back(std::move(record));
  if (waiting_.size() >= part_records_) store_part(nullptr, nullptr);
}

LotwStoreResult LotwSyncStore::finish(const std::string& last_qsorx, const std::string& last_qsl) {
  store_part(&last_qsorx, &last_qsl);
  return result_;
}

void LotwSyncStore::store_part(const std::string* last_qsorx, const std::string* last_qsl) {
  LotwStoreResult part;
  writer_.write_beside([&](sqlite::Database& db) {
    part = {};
    LedgerMarks marks;
    sqlite::Statement upsert(db, UPSERT);
    for (const LotwRecord& record : waiting_) {
      ++part.records;
      const bool is_confirmed = record.qsl_rcvd == "Y";
      if (is_confirmed) ++part.confirmed;
      const LogbookSatRow* row = matcher_->match(record);
      if (row) {
        ++part.matched;
        marks.note(*row, is_confirmed);
      }
      upsert.reset();
      bind_record(upsert, record);
      if (row) {
        upsert.bind(18, row->id);
      } else {
        upsert.bind_null(18);
      }
      upsert.step();
      part.changed += static_cast<std::size_t>(db.changes());
    }
    marks.write(db);
    if (part.changed) bump_award_generation(db);
    if (last_qsorx) keep_since(db, "last_qsorx", *last_qsorx);
    if (last_qsl) keep_since(db, "last_qsl", *last_qsl);
  });
  result_.records += part.records;
  result_.confirmed += part.confirmed;
  result_.matched += part.matched;
  result_.changed += part.changed;
  committed_ += waiting_.size();
  waiting_.clear();
}

LotwStoreResult store_lotw_sync(logbook::LogbookWriter& writer, const LotwReport& accepted,
                                const LotwReport& confirmed) {
  LotwSyncStore store(writer);
  for (const LotwReport* report : {&accepted, &confirmed}) {
    for (const LotwRecord& record : report->records) store.add(record);
  }
  return store.finish(accepted.last_qsorx, confirmed.last_qsl);
}

void keep_lotw_sync_outcome(logbook::LogbookWriter& writer, const LotwSyncOutcome& outcome) {
  writer.write_beside([&](sqlite::Database& db) {
    keep_since(db, "last_sync_at", outcome.at);
    keep_since(db, "last_sync_outcome", outcome.outcome);
    keep_since(db, "last_sync_message", outcome.message);
  });
}

LotwSyncOutcome read_lotw_sync_outcome(const fs::path& db_path) {
  sqlite::Database db(db_path, sqlite::kOpenReadOnly);
  return {since_of(db, "last_sync_at"), since_of(db, "last_sync_outcome"), since_of(db, "last_sync_message")};
}

std::vector<LotwQsoRow> newest_lotw_rows(const fs::path& db_path, std::int64_t limit) {
  sqlite::Database db(db_path, sqlite::kOpenReadOnly);
  sqlite::Statement st(db, std::string("SELECT ") + COLUMNS +
                               ", qso_id IS NOT NULL FROM lotw_qso ORDER BY qso_date DESC, time_on DESC, rowid DESC LIMIT ?");
  st.bind(1, limit);
  std::vector<LotwQsoRow> rows;
  while (st.step()) rows.push_back({record_of(st), st.column_int64(18) != 0});
  return rows;
}

std::vector<GridQso> grid_qsos(const fs::path& db_path, const std::string& grid, std::int64_t limit) {
  sqlite::Database db(db_path, sqlite::kOpenReadOnly);
  sqlite::Statement st(db,
                       "SELECT q.call, q.qso_date, q.time_on, q.sat_name, q.mode,"
                       " EXISTS (SELECT 1 FROM lotw_qso l WHERE l.qso_id = q.id AND l.qsl_rcvd = 'Y')"
                       " FROM qso_log q WHERE upper(trim(q.prop_mode)) = 'SAT' AND upper(substr(trim(q.gridsquare), 1, 4)) = ?1"
                       " UNION ALL"
                       " SELECT l.call, l.qso_date, l.time_on, l.sat_name, l.mode, 1 FROM lotw_qso l"
                       " LEFT JOIN qso_log q ON q.id = l.qso_id"
                       " WHERE l.prop_mode = 'SAT' AND l.qsl_rcvd = 'Y'"
                       " AND (upper(substr(trim(l.gridsquare), 1, 4)) = ?1 OR instr(upper(l.vucc_grids), ?1) > 0)"
                       " AND (q.id IS NULL OR upper(substr(trim(q.gridsquare), 1, 4)) IS NOT ?1)"
                       " ORDER BY 2 DESC, 3 DESC LIMIT ?2");
  st.bind(1, std::string_view(grid));
  st.bind(2, limit);
  std::vector<GridQso> out;
  while (st.step()) {
    out.push_back({std::string(st.column_text(0)), std::string(st.column_text(1)), std::string(st.column_text(2)),
                   std::string(st.column_text(3)), std::string(st.column_text(4)), st.column_int64(5) != 0});
  }
  return out;
}

AwardStep award_step(std::string_view award, std::size_t count) {
  AwardStep step{std::string(award), count, award == "WAS" ? 50u : 100u, 0};
  const auto next_multiple = [count](std::size_t of) { return (count / of + 1) * of; };
  if (award == "WAS" || count < step.target) {
    step.next = step.target;
  } else if (award == "VUCC") {
    step.next = next_multiple(25);
  } else {
    step.next = count < 200 ? next_multiple(25) : count < 250 ? next_multiple(10) : next_multiple(5);
  }
  return step;
}

struct AwardTally::State {
  struct Entity {
    std::string lotw_name;
    bool confirmed = false, deleted = false;
    std::size_t qsos = 0;
    NewestQso newest;       // of the logbook
    NewestQso newest_lotw;  // of LoTW's records
  };
  struct Worked {
    std::size_t qsos = 0;
    NewestQso newest;
  };
  std::string home_grid;
  std::map<std::int64_t, Entity> entities;
  std::map<std::int64_t, std::string> logbook_names;
  std::set<std::string> grids, states, states_worked;
  bool dc_confirmed = false;
  std::size_t vucc_from_away = 0;
  // The logbook QSOs whose LoTW record gives the entity: an old QSO counts for the entity of its
  // time, not for today's entity of its prefix.
  std::map<std::int64_t, std::int64_t> lotw_entity_of;
  std::map<std::string, Worked> worked_grids;
  std::map<std::string, std::size_t> activated;
  std::size_t rover_qsos = 0;
  std::int64_t last_qso_id = 0;
  std::string logbook_query;  // the logbook pass's statement, for this logbook's columns

  void read_lotw(sqlite::Database& db);
  void read_logbook(sqlite::Database& db);
};

void AwardTally::State::read_lotw(sqlite::Database& db) {
  sqlite::Statement st(db,
                       "SELECT CAST(l.dxcc AS INTEGER), l.country, l.gridsquare, l.vucc_grids, l.state, l.qsl_rcvd = 'Y',"
                       " l.dxcc_entity_status, coalesce(q.my_gridsquare, ''), coalesce(q.my_vucc_grids, ''),"
                       " l.prop_mode = 'SAT', l.qso_id, l.call, l.qso_date, l.time_on, l.sat_name"
                       " FROM lotw_qso l LEFT JOIN qso_log q ON q.id = l.qso_id");
  while (st.step()) {
    const std::int64_t dxcc = st.column_int64(0);
    if (dxcc > 0 && st.column_type(10) == sqlite::ColumnType::integer) lotw_entity_of[st.column_int64(10)] = dxcc;
    if (st.column_int64(9) == 0) continue;  // not a satellite QSO: no award here counts it
    const bool is_confirmed = st.column_int64(5) != 0;
    const std::string state = text::upper_ascii(text::trim(st.column_text(4)));
    if (dxcc > 0) {
      Entity& e = entities[dxcc];
      e.confirmed = e.confirmed || is_confirmed;
      e.deleted = e.deleted || text::lower_ascii(st.column_text(6)) == "deleted";
      if (e.lotw_name.empty()) e.lotw_name = std::string(st.column_text(1));
      e.newest_lotw.offer(st.column_text(11), st.column_text(12), st.column_text(13), st.column_text(14));
      if (is_us_entity(dxcc) && is_us_state(state)) states_worked.insert(state);
    }
    if (!is_confirmed) continue;
    // WAS below counts whatever the place; VUCC only QSOs from within the home circle.
    const bool from_home = logbook::within_home_circle(st.column_text(7), st.column_text(8), home_grid);
    if (!from_home) ++vucc_from_away;
    if (from_home) add_grids(st.column_text(2), st.column_text(3), grids);
    // WAS counts the 50 states of the United States: its 48 (291), Alaska (6) and Hawaii (110).
    // The District of Columbia is none of them.
    if (is_us_entity(dxcc)) {
      if (is_us_state(state)) states.insert(state);
      if (state == "DC") dc_confirmed = true;
    }
  }
}

// The logbook's satellite QSOs after last_qso_id: their entities, the grids worked from home, the
// QSOs from away and the grids they activated.
void AwardTally::State::read_logbook(sqlite::Database& db) {
  if (logbook_query.empty()) {
    const std::string state_column = has_column(db, "qso_log", "state") ? "coalesce(state, '')" : "''";
    const std::string vucc_column = has_column(db, "qso_log", "vucc_grids") ? "coalesce(vucc_grids, '')" : "''";
    logbook_query = "SELECT id, call, qso_date, time_on, sat_name, coalesce(gridsquare, ''),"
                    " CASE WHEN trim(dxcc) <> '' THEN CAST(dxcc AS INTEGER) ELSE 0 END, coalesce(country, ''),"
                    " coalesce(my_gridsquare, ''), coalesce(my_vucc_grids, ''), " + state_column + ", " + vucc_column +
                    ", upper(trim(prop_mode)) = 'SAT' FROM qso_log WHERE id > ? ORDER BY id";
  }
  const bool rovers_apart = logbook::grid_centre(home_grid).has_value();
  sqlite::Statement st(db, logbook_query);
  st.bind(1, last_qso_id);
  std::set<std::string> of_qso;
  while (st.step()) {
    last_qso_id = st.column_int64(0);
    if (st.column_int64(12) == 0) continue;
    const std::int64_t own = st.column_int64(6);
    if (own > 0) {
      std::string& name = logbook_names[own];
      const std::string_view country = st.column_text(7);
      if (country > name) name = std::string(country);  // the same name as max(country)
    }
    const auto lotw = lotw_entity_of.find(st.column_int64(0));
    const std::int64_t dxcc = lotw != lotw_entity_of.end() ? lotw->second : own;
    if (dxcc > 0) {
      Entity& e = entities[dxcc];
      ++e.qsos;
      e.newest.offer(st.column_text(1), st.column_text(2), st.column_text(3), st.column_text(4));
      const std::string state = text::upper_ascii(text::trim(st.column_text(10)));
      if (is_us_entity(dxcc) && is_us_state(state)) states_worked.insert(state);
    }
    const std::string_view my_grid = st.column_text(8), my_vucc = st.column_text(9);
    if (logbook::within_home_circle(my_grid, my_vucc, home_grid)) {
      of_qso.clear();
      add_grids(st.column_text(5), st.column_text(11), of_qso);
      for (const std::string& g : of_qso) {
        Worked& w = worked_grids[g];
        ++w.qsos;
        w.newest.offer(st.column_text(1), st.column_text(2), st.column_text(3), st.column_text(4));
      }
    } else if (rovers_apart) {
      ++rover_qsos;
      if (const std::optional<std::string> line = logbook::normalise_vucc_grids(my_vucc)) {
        for (std::size_t at = 0; at < line->size(); at += 5) ++activated[line->substr(at, 4)];
      } else if (const std::optional<std::string> g = logbook::normalise_grid(my_grid)) {
        ++activated[g->substr(0, 4)];
      }
    }
  }
}

AwardTally::AwardTally(std::string home_grid) : s_(std::make_unique<State>()) { s_->home_grid = std::move(home_grid); }
AwardTally::~AwardTally() = default;

void AwardTally::read(sqlite::Database& db) {
  const std::string home = std::move(s_->home_grid);
  s_ = std::make_unique<State>();
  s_->home_grid = home;
  s_->read_lotw(db);
  s_->read_logbook(db);
}

void AwardTally::add_new_qsos(sqlite::Database& db) { s_->read_logbook(db); }

std::int64_t AwardTally::last_qso_id() const { return s_->last_qso_id; }

AwardProgress AwardTally::progress(const fs::path& dxcc_db) const {
  const State& t = *s_;
  const std::map<std::int64_t, TableEntity> table = dxcc_table_entities(dxcc_db);
  AwardProgress progress;
  // A confirmed entity was worked, also when the logbook row lacks its DXCC code (no prefix
  // database at the time it was logged).
  for (const auto& [number, e] : t.entities) {
    DxccProgress out{number, {}, e.confirmed, {}, {}, e.qsos};
    const auto in_table = table.find(number);
    const auto in_logbook = t.logbook_names.find(number);
    if (in_table != table.end()) {
      out.name = in_table->second.name;
      out.lat = in_table->second.lat;
      out.lon = in_table->second.lon;
    } else {
      out.name = title_case(in_logbook != t.logbook_names.end() && !in_logbook->second.empty() ? in_logbook->second
                                                                                                : e.lotw_name);
    }
    if (e.deleted) {
      progress.deleted_entities.push_back(std::move(out));
      continue;
    }
    ++progress.dxcc_worked;
    if (e.confirmed) {
      ++progress.dxcc_confirmed;
    } else {
      const NewestQso& q = e.newest.call.empty() ? e.newest_lotw : e.newest;
      progress.chase_entities.push_back({number, out.name, {}, q.call, q.qso_date, q.time_on, q.sat_name});
    }
    progress.entities.push_back(std::move(out));
  }
  progress.grids.assign(t.grids.begin(), t.grids.end());
  progress.states.assign(t.states.begin(), t.states.end());
  progress.dc_confirmed = t.dc_confirmed;
  progress.vucc_from_away = t.vucc_from_away;
  progress.rover_qsos = t.rover_qsos;
  progress.rover_grids.assign(t.activated.begin(), t.activated.end());
  // The grids worked from the logbook and the confirmed ones.
  std::set<std::string> all = t.grids;
  for (const auto& [grid, w] : t.worked_grids) all.insert(grid);
  const State::Worked none;
  for (const std::string& grid : all) {
    const auto found = t.worked_grids.find(grid);
    const State::Worked& of = found != t.worked_grids.end() ? found->second : none;
    const bool confirmed = t.grids.contains(grid);
    progress.worked_grids.push_back({grid, confirmed, of.qsos});
    if (!confirmed) {
      progress.chase_grids.push_back({0, {}, grid, of.newest.call, of.newest.qso_date, of.newest.time_on, of.newest.sat_name});
    }
  }
  std::set<std::string> states_worked = t.states_worked;
  states_worked.insert(t.states.begin(), t.states.end());
  progress.states_worked.assign(states_worked.begin(), states_worked.end());
  for (std::string_view s : US_STATES) {
    if (!t.states.contains(std::string(s))) progress.states_needed.emplace_back(s);
  }
  progress.steps = {award_step("DXCC", progress.dxcc_confirmed), award_step("VUCC", progress.grids.size()),
                    award_step("WAS", progress.states.size())};
  return progress;
}

AwardProgress read_award_progress(const fs::path& db_path, const fs::path& dxcc_db, const std::string& home_grid) {
  sqlite::Database db(db_path, sqlite::kOpenReadOnly);
  return read_award_progress(db, dxcc_db, home_grid);
}

AwardProgress read_award_progress(sqlite::Database& db, const fs::path& dxcc_db, const std::string& home_grid) {
  AwardTally tally(home_grid);
  {
    sqlite::Transaction read(db);  // one snapshot for both passes
    tally.read(db);
    read.commit();
  }
  return tally.progress(dxcc_db);
}

}  // namespace kavrel::uploads
