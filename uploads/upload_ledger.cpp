// The upload ledger's SQL: the table, the state changes, the newest rows and the claim of a
// re-send. Writes run on the logbook writer's connection; reads open their own.
#include "uploads/upload_ledger.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <map>

#include "logbook/logbook_db.h"
#include "logbook/logbook_rows.h"
#include "platform/console.h"
#include "sqlite/database.h"

namespace kavrel::uploads {
namespace fs = std::filesystem;
using logbook::QsoIdentity;
namespace {

constexpr const char* CREATE_LEDGER =
    "CREATE TABLE IF NOT EXISTS upload_ledger ("
    " call TEXT NOT NULL, qso_date TEXT NOT NULL, time_on TEXT NOT NULL, band TEXT NOT NULL,"
    " mode TEXT NOT NULL, service TEXT NOT NULL, state TEXT NOT NULL, changed_at TEXT NOT NULL,"
    " outcome TEXT NOT NULL DEFAULT '', ever_sent INTEGER NOT NULL DEFAULT 0,"
    " PRIMARY KEY (call, qso_date, time_on, band, mode, service));"
    "CREATE INDEX IF NOT EXISTS upload_ledger_changed ON upload_ledger (changed_at);";

constexpr const char* UPSERT =
    "INSERT INTO upload_ledger (call, qso_date, time_on, band, mode, service, state, changed_at,"
    " outcome, ever_sent) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
    " ON CONFLICT (call, qso_date, time_on, band, mode, service) DO UPDATE SET"
    " state = excluded.state, changed_at = excluded.changed_at, outcome = excluded.outcome,"
    " ever_sent = max(ever_sent, excluded.ever_sent)";

constexpr const char* KEY_WHERE =
    " WHERE call = ? AND qso_date = ? AND time_on = ? AND band = ? AND mode = ? AND service = ?";

std::string utc_now_text() {
  const auto now = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
  const auto seconds = std::chrono::floor<std::chrono::seconds>(now);
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:03}Z", seconds, (now - seconds).count());
}

// Binds the identity and the service from parameter `first` on.
void bind_key(sqlite::Statement& st, int first, const QsoIdentity& qso, Service service) {
  st.bind(first, std::string_view(std::get<0>(qso)));
  st.bind(first + 1, std::string_view(std::get<1>(qso)));
  st.bind(first + 2, std::string_view(std::get<2>(qso)));
  st.bind(first + 3, std::string_view(std::get<3>(qso)));
  st.bind(first + 4, std::string_view(std::get<4>(qso)));
  st.bind(first + 5, std::string_view(service_name(service)));
}

void upsert(sqlite::Database& db, const QsoIdentity& qso, Service service, UploadState state,
            const std::string& outcome, const std::string& when) {
  sqlite::Statement st(db, UPSERT);
  bind_key(st, 1, qso, service);
  st.bind(7, std::string_view(state_name(state)));
  st.bind(8, std::string_view(when));
  st.bind(9, std::string_view(outcome));
  const bool sent = state == UploadState::sent || state == UploadState::accepted || state == UploadState::confirmed;
  st.bind(10, std::int64_t{sent ? 1 : 0});
  st.step();
}

QsoIdentity identity_of(const sqlite::Statement& row) {
  return {std::string(row.column_text(0)), std::string(row.column_text(1)),
          std::string(row.column_text(2)), std::string(row.column_text(3)),
          std::string(row.column_text(4))};
}

std::string in_list(std::size_t n) {
  std::string out = "(";
  for (std::size_t i = 0; i < n; ++i) out += i ? ", ?" : "?";
  return out + ")";
}

}  // namespace

int init_upload_ledger(const fs::path& db_path) {
  sqlite::Database db(db_path);
  db.exec(CREATE_LEDGER);
  sqlite::Statement drop(db,
                         "UPDATE upload_ledger SET state = 'dropped', changed_at = ?,"
                         " outcome = 'the server stopped before this upload ran' WHERE state = 'queued'");
  drop.bind(1, std::string_view(utc_now_text()));
  drop.step();
  const int dropped = sqlite3_changes(db.handle());
  platform::console_out("[UPLOAD] Ledger: " + std::to_string(dropped) +
                        " queued upload(s) of the last run marked dropped");
  return dropped;
}

// The writes are not synced by themselves. The logbook is in write-ahead-log mode: such a commit
// is in the log as soon as it returns, so it survives the server being killed, and the next
// synced commit (every stored QSO's) takes it to disk. Only a power loss can take back the last
// outcomes, which an operator then sees as queued or dropped and may send again.
void ledger_mark_queued(logbook::LogbookWriter& writer, const QsoIdentity& qso,
                        const std::vector<Service>& services) {
  writer.write_beside([&](sqlite::Database& db) { ledger_mark_queued_in(db, qso, services); });
}

void ledger_mark_queued_in(sqlite::Database& db, const QsoIdentity& qso, const std::vector<Service>& services) {
  const std::string when = utc_now_text();
  for (Service service : services) upsert(db, qso, service, UploadState::queued, "", when);
}

void report_ledger_failure(const std::exception& e) {
  try {
    platform::console_out(std::string("[UPLOAD ERROR] Upload ledger not written: ") + e.what());
  } catch (...) {
  }
}

void ledger_record_outcome(logbook::LogbookWriter& writer, const QsoIdentity& qso, Service service,
                           const UploadOutcome& outcome) {
  const std::string when = utc_now_text();
  writer.write_beside(
      [&](sqlite::Database& db) { upsert(db, qso, service, outcome.state, outcome.detail, when); });
}

void ledger_mark_lotw_in(sqlite::Database& db, const QsoIdentity& qso, UploadState state) {
  sqlite::Statement st(db, std::string(UPSERT) +
                               " WHERE upload_ledger.state <> 'confirmed' AND upload_ledger.state <> excluded.state");
  bind_key(st, 1, qso, Service::lotw);
  st.bind(7, std::string_view(state_name(state)));
  st.bind(8, std::string_view(utc_now_text()));
  st.bind(9, std::string_view(state == UploadState::confirmed ? "LoTW reports the QSO confirmed"
                                                              : "LoTW holds the QSO"));
  st.bind(10, std::int64_t{1});
  st.step();
}

bool ledger_was_sent(const fs::path& db_path, const QsoIdentity& qso, Service service) {
  sqlite::Database db(db_path);
  sqlite::Statement st(db, std::string("SELECT ever_sent FROM upload_ledger") + KEY_WHERE);
  bind_key(st, 1, qso, service);
  return st.step() && st.column_int64(0) != 0;
}

std::vector<LedgerRow> newest_ledger_rows(const fs::path& db_path, std::int64_t limit) {
  sqlite::Database db(db_path, SQLITE_OPEN_READONLY);
  sqlite::Statement st(db,
                       "SELECT call, qso_date, time_on, band, mode, service, state, changed_at, outcome,"
                       " ever_sent FROM upload_ledger ORDER BY changed_at DESC, rowid DESC LIMIT ?");
  st.bind(1, limit);
  std::vector<LedgerRow> rows;
  while (st.step()) {
    LedgerRow row;
    row.qso = identity_of(st);
    row.service = service_from_name(st.column_text(5)).value_or(Service::lotw);
    row.state = state_from_name(st.column_text(6)).value_or(UploadState::failed);
    row.changed_at = std::string(st.column_text(7));
    row.outcome = std::string(st.column_text(8));
    row.ever_sent = st.column_int64(9) != 0;
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<ResendItem> claim_for_resend(logbook::LogbookWriter& writer, const std::vector<Service>& services,
                                         const std::set<UploadState>& states) {
  if (services.empty() || states.empty()) return {};
  std::vector<ResendItem> items;
  // One write transaction: a re-send running at the same time finds these rows queued.
  writer.write_beside([&](sqlite::Database& db) {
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
    const auto stored = logbook::find_qsos_by_identity(db, wanted);
    // A QSO the logbook lacks cannot be rebuilt: its rows stay as they are.
    std::erase_if(items, [&](const ResendItem& item) { return !stored.count(item.qso); });

    const std::string when = utc_now_text();
    for (ResendItem& item : items) {
      item.adi = logbook::adif_record_from_row(stored.at(item.qso));
      std::sort(item.services.begin(), item.services.end());
      for (Service service : item.services) upsert(db, item.qso, service, UploadState::queued, "", when);
    }
  });
  return items;
}

}  // namespace kavrel::uploads
