// The upload ledger's SQL: the table, the state changes, the newest rows and the claim of a
// re-send. Writes run on the logbook writer's connection; reads open their own.
#include "uploads/upload_ledger.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <stdexcept>
#include <optional>
#include <string_view>

#include "formats/date_time.h"
#include "logbook/logbook.h"
#include "logbook/logbook_writer.h"
#include "logbook/logbook_rows.h"
#include "logbook/modes.h"
#include "platform/console.h"
#include "text/text.h"
#include "sqlite/database.h"
#include "uploads/upload_plan.h"

namespace kavrel::uploads {
namespace fs = std::filesystem;
using logbook::QsoIdentity;
namespace {

// One row per QSO and service: the six key columns together identify it, so a later change of
// state overwrites the row and the table holds the latest state, not a history. ever_sent is the
// exception, a flag kept apart from the state because the state can move on after a successful
// upload. The index on changed_at serves the queries that sort by it or take its minimum.
constexpr const char* CREATE_LEDGER =
    "CREATE TABLE IF NOT EXISTS upload_ledger ("
    " call TEXT NOT NULL, qso_date TEXT NOT NULL, time_on TEXT NOT NULL, band TEXT NOT NULL,"
    " mode TEXT NOT NULL, service TEXT NOT NULL, state TEXT NOT NULL, changed_at TEXT NOT NULL,"
    " outcome TEXT NOT NULL DEFAULT '', ever_sent INTEGER NOT NULL DEFAULT 0,"
    " PRIMARY KEY (call, qso_date, time_on, band, mode, service));"
    "CREATE INDEX IF NOT EXISTS upload_ledger_changed ON upload_ledger (changed_at);";

// The first upload of a QSO to a service inserts its row; later changes update it in place. In the
// SET part a bare ever_sent is the stored value and excluded.ever_sent the new one, so the flag
// can rise but not fall: a row once sent (1) that is then queued again (0) keeps max(1, 0) = 1.
// ledger_mark_lotw_in appends a WHERE to this text, so it must end with the SET list.
constexpr const char* UPSERT =
    "INSERT INTO upload_ledger (call, qso_date, time_on, band, mode, service, state, changed_at,"
    " outcome, ever_sent) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
    " ON CONFLICT (call, qso_date, time_on, band, mode, service) DO UPDATE SET"
    " state = excluded.state, changed_at = excluded.changed_at, outcome = excluded.outcome,"
    " ever_sent = max(ever_sent, excluded.ever_sent)";

// What an upload writes (queued, sending, its outcome, a re-send's claim) never replaces what
// LoTW's report says of the QSO: it holds it (accepted) or the partner confirmed it (confirmed).
constexpr const char* UPLOAD_UPSERT_GUARD = " WHERE upload_ledger.state NOT IN ('accepted', 'confirmed')";

// The order of the placeholders is the order in which bind_key binds them; change both together.
constexpr const char* KEY_WHERE =
    " WHERE call = ? AND qso_date = ? AND time_on = ? AND band = ? AND mode = ? AND service = ?";

// A moment as the ledger writes it, in UTC whatever the process's time zone.
std::string utc_text(std::chrono::system_clock::time_point when) {
  return formats::iso_date_time_ms(std::chrono::floor<std::chrono::milliseconds>(when)) + "Z";
}

std::string utc_now_text() { return utc_text(std::chrono::system_clock::now()); }

// "2025-01-31T14:05:09..." as the ledger writes its times; nullopt for anything else.
std::optional<std::chrono::sys_seconds> parse_ledger_time(std::string_view text) {
  return formats::parse_iso_date_time(text);
}

// Binds the identity and the service from parameter `first` on.
void bind_key(sqlite::Statement& st, int first, const QsoIdentity& qso, Service service) {
  // Takes six parameters, first to first + 5, in the order of the key columns in UPSERT and
  // KEY_WHERE. With first = 1 the next free parameter is 7, where upsert goes on.
  st.bind(first, std::string_view(qso.call));
  st.bind(first + 1, std::string_view(qso.qso_date));
  st.bind(first + 2, std::string_view(qso.time_on));
  st.bind(first + 3, std::string_view(qso.band));
  st.bind(first + 4, std::string_view(qso.mode));
  st.bind(first + 5, std::string_view(service_name(service)));
}

void upsert(sqlite::Database& db, const QsoIdentity& qso, Service service, UploadState state,
            const std::string& outcome, const std::string& when) {
  static const std::string guarded = std::string(UPSERT) + UPLOAD_UPSERT_GUARD;
  sqlite::Statement& st = db.prepared(guarded);
  bind_key(st, 1, qso, service);
  st.bind(7, std::string_view(state_name(state)));
  st.bind(8, std::string_view(when));
  st.bind(9, std::string_view(outcome));
  const bool sent = state == UploadState::sent || state == UploadState::accepted || state == UploadState::confirmed;
  st.bind(10, std::int64_t{sent ? 1 : 0});
  st.step();
}

// Reads columns 0 to 4 by position, so a SELECT used with it must begin with call, qso_date,
// time_on, band, mode.
QsoIdentity identity_of(const sqlite::Statement& row) {
  return {std::string(row.column_text(0)), std::string(row.column_text(1)),
          std::string(row.column_text(2)), std::string(row.column_text(3)),
          std::string(row.column_text(4))};
}

// A row selected as call, qso_date, time_on, band, mode, service, state, changed_at, outcome,
// ever_sent (the table's order).
LedgerRow ledger_row_of(const sqlite::Statement& st) {
  LedgerRow row;
  row.qso = identity_of(st);
  row.service = service_from_name(st.column_text(5)).value_or(Service::lotw);
  row.state = state_from_name(st.column_text(6)).value_or(UploadState::failed);
  row.changed_at = std::string(st.column_text(7));
  row.outcome = std::string(st.column_text(8));
  row.ever_sent = st.column_int64(9) != 0;
  return row;
}

// Builds placeholders, not values: in_list(3) is "(?, ?, ?)". The caller still has to bind n
// values.
std::string in_list(std::size_t n) {
  std::string out = "(";
  for (std::size_t i = 0; i < n; ++i) out += i ? ", ?" : "?";
  return out + ")";
}

}  // namespace

namespace {

constexpr const char* CREATE_META =
    "CREATE TABLE IF NOT EXISTS upload_ledger_meta (name TEXT PRIMARY KEY, value TEXT NOT NULL)";

bool table_exists(sqlite::Database& db, const char* name) {
  sqlite::Statement st(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
  st.bind(1, std::string_view(name));
  return st.step();
}

// Writes the ledger's creation time once. A ledger made by a version that did not record it
// takes its earliest change: every QSO it followed was queued at or after that moment, and
// nothing older can be told apart from history uploaded before the ledger existed. (Those
// versions wrote the local time labelled UTC, so that moment may be off by the zone's offset.)
// Such a ledger without rows, like a new one, takes the time of this start.
void record_creation(sqlite::Database& db, bool existed, const std::string& now) {
  if (sqlite::Statement known(db, "SELECT 1 FROM upload_ledger_meta WHERE name = 'created_at'"); known.step()) {
    return;
  }
  std::string created = now;
  if (existed) {
    sqlite::Statement earliest(db, "SELECT min(changed_at) FROM upload_ledger");
    if (earliest.step() && earliest.column_type(0) != sqlite::ColumnType::null && parse_ledger_time(earliest.column_text(0))) {
      created = std::string(earliest.column_text(0));
    }
  }
  sqlite::Statement insert(db, "INSERT INTO upload_ledger_meta (name, value) VALUES ('created_at', ?)");
  insert.bind(1, std::string_view(created));
  insert.step();
}

int move_state(sqlite::Database& db, const char* from, const char* to, const char* outcome, const std::string& when) {
  sqlite::Statement st(db, "UPDATE upload_ledger SET state = ?, changed_at = ?, outcome = ? WHERE state = ?");
  st.bind(1, std::string_view(to));
  st.bind(2, std::string_view(when));
  st.bind(3, std::string_view(outcome));
  st.bind(4, std::string_view(from));
  st.step();
  return static_cast<int>(db.changes());
}

// The ledger's QSOs keyed by the identity's ADIF mode (rows written when the identity compared
// the mode as given, such as USB, now say SSB), so that they stay the rows of their QSOs. A row
// whose new key another row already holds (two QSOs that are now one contact) is left as it was.
void key_rows_by_adif_mode(sqlite::Database& db) {
  std::vector<std::string> modes;
  {
    sqlite::Statement distinct(db, "SELECT DISTINCT mode FROM upload_ledger");
    while (distinct.step()) modes.emplace_back(distinct.column_text(0));
  }
  sqlite::Statement update(db, "UPDATE OR IGNORE upload_ledger SET mode = ? WHERE mode = ?");
  for (const std::string& mode : modes) {
    const std::string adif = logbook::adif_mode_name(mode);
    if (adif == mode) continue;
    update.reset();
    update.bind(1, std::string_view(adif));
    update.bind(2, std::string_view(mode));
    update.step();
  }
}

}  // namespace

UploadLedger::UploadLedger(const logbook::Logbook& logbook)
    : writer_(logbook.writer()), db_path_(logbook.paths().sat_db) {}

LedgerStart UploadLedger::init() const {
  LedgerStart start;
  {
    sqlite::Database db(db_path_);
    sqlite::Transaction transaction(db, sqlite::Transaction::Mode::immediate);
    const bool existed = table_exists(db, "upload_ledger");
    db.exec(CREATE_LEDGER);
    db.exec(CREATE_META);
    const std::string now = utc_now_text();
    record_creation(db, existed, now);
    key_rows_by_adif_mode(db);
    start.unknown = move_state(db, "sending", "unknown",
                               "the server ended during this upload: it may have arrived", now);
    start.dropped = move_state(db, "queued", "dropped", "the server stopped before this upload ran", now);
    transaction.commit();
  }
  platform::console_out("[UPLOAD] Ledger: " + std::to_string(start.dropped) +
                        " queued upload(s) of the last run marked dropped");
  platform::console_out("[UPLOAD] Ledger: " + std::to_string(start.unknown) +
                        " upload(s) interrupted in the last run marked unknown");
  return start;
}

std::chrono::sys_seconds UploadLedger::created_at() const {
  sqlite::Database db(db_path_, sqlite::kOpenReadOnly);
  sqlite::Statement st(db, "SELECT value FROM upload_ledger_meta WHERE name = 'created_at'");
  if (!st.step()) throw std::runtime_error("the upload ledger has no creation time");
  const std::optional<std::chrono::sys_seconds> created = parse_ledger_time(st.column_text(0));
  if (!created) throw std::runtime_error("the upload ledger's creation time cannot be read");
  return *created;
}

std::optional<std::chrono::sys_seconds> qso_moment(const logbook::QsoRecord& qso) {
  const std::string date = text::trim(qso.text("qso_date"));
  const std::string time = text::trim(qso.text("time_on"));
  return formats::parse_adif_date_time(date, time);
}

int UploadLedger::drop_unqueued(const std::vector<QsoIdentity>& qsos) const {
  if (qsos.empty()) return 0;
  int marked = 0;
  {
    sqlite::Database db(db_path_);
    sqlite::Transaction transaction(db, sqlite::Transaction::Mode::immediate);
    sqlite::Statement any(db, "SELECT 1 FROM upload_ledger WHERE call = ? AND qso_date = ? AND time_on = ?"
                              " AND band = ? AND mode = ? LIMIT 1");
    const std::string when = utc_now_text();
    for (const QsoIdentity& qso : qsos) {
      any.reset();
      any.bind(1, std::string_view(qso.call));
      any.bind(2, std::string_view(qso.qso_date));
      any.bind(3, std::string_view(qso.time_on));
      any.bind(4, std::string_view(qso.band));
      any.bind(5, std::string_view(qso.mode));
      if (any.step()) continue;
      for (Service service : ALL_SERVICES) {
        upsert(db, qso, service, UploadState::dropped, "found in a monthly log at start, never queued", when);
      }
      ++marked;
    }
    transaction.commit();
  }
  if (marked > 0) {
    platform::console_out("[UPLOAD] Ledger: " + std::to_string(marked) +
                          " QSO(s) from the monthly logs never queued for upload marked dropped");
  }
  return marked;
}

namespace {
void mark_queued_in(sqlite::Database& db, const QsoIdentity& qso, const std::vector<Service>& services) {
  const std::string when = utc_now_text();
  for (Service service : services) upsert(db, qso, service, UploadState::queued, "", when);
}
}  // namespace

// The writes are not synced by themselves. The logbook is in write-ahead-log mode: such a commit
// is in the log as soon as it returns, so it survives the server being killed, and the next
// synced commit (every stored QSO's) takes it to disk. Only a power loss can take back the last
// outcomes, which an operator then sees as queued or dropped and may send again.
void UploadLedger::mark_queued(const QsoIdentity& qso, const std::vector<Service>& services) const {
  writer_->write_beside([&](sqlite::Database& db) { mark_queued_in(db, qso, services); });
}

std::vector<Service> UploadLedger::mark_recorded_in(sqlite::Database& db, const QsoIdentity& qso,
                                                   const formats::Settings& settings) {
  const std::string when = utc_now_text();
  std::vector<Service> skipped;
  for (Service service : ALL_SERVICES) {
    const std::optional<std::string> why = not_configured(service, settings);
    upsert(db, qso, service, why ? UploadState::skipped : UploadState::queued, why.value_or(""), when);
    if (why) skipped.push_back(service);
  }
  return skipped;
}

void UploadLedger::report_failure(const std::exception& e) {
  try {
    platform::console_out(std::string("[UPLOAD ERROR] Upload ledger not written: ") + e.what());
  } catch (...) {
  }
}

void UploadLedger::record_outcome(const QsoIdentity& qso, Service service, const UploadOutcome& outcome) const {
  const std::string when = utc_now_text();
  writer_->write_statement(
      [&](sqlite::Database& db) { upsert(db, qso, service, outcome.state, outcome.detail, when); });
}

void UploadLedger::mark_sending(const QsoIdentity& qso, Service service) const {
  const std::string when = utc_now_text();
  writer_->write_statement([&](sqlite::Database& db) { upsert(db, qso, service, UploadState::sending, "", when); });
}

void UploadLedger::mark_lotw_in(sqlite::Database& db, const QsoIdentity& qso, UploadState state) {
  sqlite::Statement& st = db.prepared(std::string(UPSERT) +
                                      " WHERE upload_ledger.state <> 'confirmed' AND upload_ledger.state <> excluded.state");
  bind_key(st, 1, qso, Service::lotw);
  st.bind(7, std::string_view(state_name(state)));
  st.bind(8, std::string_view(utc_now_text()));
  st.bind(9, std::string_view(state == UploadState::confirmed ? "LoTW reports the QSO confirmed"
                                                              : "LoTW holds the QSO"));
  st.bind(10, std::int64_t{1});
  st.step();
}

bool UploadLedger::was_sent(const QsoIdentity& qso, Service service) const {
  sqlite::Database db(db_path_);
  sqlite::Statement st(db, std::string("SELECT ever_sent FROM upload_ledger") + KEY_WHERE);
  bind_key(st, 1, qso, service);
  return st.step() && st.column_int64(0) != 0;
}

std::vector<LedgerRow> UploadLedger::newest_rows(std::int64_t limit) const {
  sqlite::Database db(db_path_, sqlite::kOpenReadOnly);
  sqlite::Statement st(db,
                       "SELECT call, qso_date, time_on, band, mode, service, state, changed_at, outcome,"
                       " ever_sent FROM upload_ledger ORDER BY changed_at DESC, rowid DESC LIMIT ?");
  st.bind(1, limit);
  std::vector<LedgerRow> rows;
  while (st.step()) {
    rows.push_back(ledger_row_of(st));
  }
  return rows;
}

std::vector<LedgerRow> UploadLedger::rows_of_in(sqlite::Database& db, const QsoIdentity& qso) {
  {
    sqlite::Statement& known = db.prepared("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'upload_ledger'");
    const bool kept = known.step();
    known.reset();
    if (!kept) return {};
  }
  sqlite::Statement& st = db.prepared(
      "SELECT call, qso_date, time_on, band, mode, service, state, changed_at, outcome, ever_sent"
      " FROM upload_ledger WHERE call = ? AND qso_date = ? AND time_on = ? AND band = ? AND mode = ?");
  struct ResetAtEnd {
    sqlite::Statement& s;
    ~ResetAtEnd() { s.try_reset(); }
  } reset_at_end{st};
  int p = 1;
  for (const std::string* part : {&qso.call, &qso.qso_date, &qso.time_on, &qso.band, &qso.mode}) {
    st.bind(p++, std::string_view(*part));
  }
  std::vector<LedgerRow> rows;
  while (st.step()) {
    rows.push_back(ledger_row_of(st));
  }
  return rows;
}

std::vector<ResendItem> UploadLedger::claim_for_resend(const std::vector<Service>& services,
                                                       const std::set<UploadState>& states, bool with_records) const {
  if (services.empty() || states.empty()) return {};
  std::vector<ResendItem> items;
  // One write transaction: a re-send running at the same time finds these rows queued.
  writer_->write_beside([&](sqlite::Database& db) {
    sqlite::Statement select(db, "SELECT call, qso_date, time_on, band, mode, service FROM upload_ledger"
                                 " WHERE ever_sent = 0 AND service IN " + in_list(services.size()) +
                                 " AND state IN " + in_list(states.size()) +
                                 " ORDER BY changed_at, rowid");
    int p = 1;
    for (Service s : services) select.bind(p++, std::string_view(service_name(s)));
    for (UploadState s : states) select.bind(p++, std::string_view(state_name(s)));
    std::map<QsoIdentity, std::size_t> index;
    while (select.step()) {
      QsoIdentity qso = identity_of(select);
      auto [it, added] = index.emplace(qso, items.size());
      if (added) items.push_back({std::move(qso), "", {}});
      items[it->second].services.push_back(service_from_name(select.column_text(5)).value_or(Service::lotw));
    }

    std::set<QsoIdentity> wanted;
    for (const ResendItem& item : items) wanted.insert(item.qso);
    const auto stored = with_records ? logbook::find_qsos_by_identity(db, wanted)
                                     : std::map<QsoIdentity, logbook::QsoRecord>{};
    const std::set<QsoIdentity> held = with_records ? std::set<QsoIdentity>{}
                                                    : logbook::find_stored_identities(db, wanted);
    // A QSO the logbook lacks cannot be rebuilt: its rows stay as they are.
    std::erase_if(items, [&](const ResendItem& item) {
      return with_records ? !stored.count(item.qso) : !held.count(item.qso);
    });

    const std::string when = utc_now_text();
    for (ResendItem& item : items) {
      if (with_records) item.adi = logbook::adif_record_from_row(stored.at(item.qso));
      std::sort(item.services.begin(), item.services.end());
      for (Service service : item.services) upsert(db, item.qso, service, UploadState::queued, "", when);
    }
  });
  return items;
}

}  // namespace kavrel::uploads
