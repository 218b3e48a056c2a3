// Reading stored QSOs by identity and writing a stored row back as an ADIF record.
#include "logbook/logbook_rows.h"

#include "logbook/adif.h"
#include "logbook/modes.h"

namespace kavrel::logbook {
namespace {

// The writer's fields in its order; the names are also the qso_log columns they come from.
constexpr const char* kRecordColumns[] = {"call",     "qso_date", "time_on",          "mode", "submode",
                                          "rst_rcvd", "rst_sent", "band",             "freq",
                                          "freq_rx",  "station_callsign", "my_gridsquare", "my_vucc_grids", "my_state",
                                          "prop_mode", "sat_name", "country"};

constexpr const char* kIdentityColumns[] = {"call", "qso_date", "time_on", "band", "mode"};

// Up to this many identities are looked up through the call index before a pass over the table.
constexpr std::size_t kIndexedLookups = 16;

// Calls each row of the query (its columns named by `columns`, in order) as a QSO record, until
// it returns false.
template <std::size_t N, typename Each>
void for_each_row(sqlite::Statement& rows, const char* const (&columns)[N], Each each) {
  while (rows.step()) {
    QsoRecord record;
    for (std::size_t i = 0; i < N; ++i) record.set(columns[i], rows.column_value(static_cast<int>(i)));
    if (!each(std::move(record))) return;
  }
}

template <std::size_t N>
std::string select_of(const char* const (&columns)[N]) {
  std::string sql = "SELECT ";
  for (const char* column : columns) sql += std::string(column) + ", ";
  sql.resize(sql.size() - 2);
  return sql + " FROM qso_log";
}

}  // namespace

std::set<QsoIdentity> find_stored_identities(sqlite::Database& db, const std::set<QsoIdentity>& wanted) {
  std::set<QsoIdentity> found;
  if (wanted.empty()) return found;
  sqlite::Statement rows(db, select_of(kIdentityColumns));
  for_each_row(rows, kIdentityColumns, [&](QsoRecord record) {
    QsoIdentity identity = get_qso_identity(record);
    if (wanted.count(identity)) found.insert(std::move(identity));
    return found.size() < wanted.size();
  });
  return found;
}

std::map<QsoIdentity, QsoRecord> find_qsos_by_identity(sqlite::Database& db,
                                                       const std::set<QsoIdentity>& wanted) {
  std::map<QsoIdentity, QsoRecord> found;
  if (wanted.empty()) return found;
  const std::string sql = select_of(kRecordColumns);
  if (wanted.size() <= kIndexedLookups) {
    sqlite::Statement by_call(db, sql + " WHERE upper(coalesce(call,'')) = ? ORDER BY id");
    for (const QsoIdentity& identity : wanted) {
      if (found.count(identity)) continue;
      by_call.reset();
      by_call.bind(1, std::string_view(identity.call));
      for_each_row(by_call, kRecordColumns, [&](QsoRecord record) {
        QsoIdentity stored = get_qso_identity(record);
        if (wanted.count(stored) && !found.count(stored)) found.emplace(std::move(stored), std::move(record));
        return !found.count(identity);
      });
    }
    if (found.size() == wanted.size()) return found;
  }
  sqlite::Statement rows(db, sql + " ORDER BY id");
  while (rows.step() && found.size() < wanted.size()) {
    QsoRecord record;
    for (int i = 0; i < static_cast<int>(std::size(kRecordColumns)); ++i) {
      record.set(kRecordColumns[i], rows.column_value(i));
    }
    QsoIdentity identity = get_qso_identity(record);
    if (wanted.count(identity) && !found.count(identity)) found.emplace(std::move(identity), std::move(record));
  }
  return found;
}

std::string adif_record_from_row(const QsoRecord& row) {
  AdifRecordFields fields;
  fields.call = row.text("call");
  fields.qso_date = row.text("qso_date");
  fields.time_on = row.text("time_on");
  // A row stored before records carried SUBMODE (MODE USB) is sent as ADIF names it (SSB + USB).
  fields.submode = row.text("submode");
  if (fields.submode.empty()) {
    AdifMode adif = adif_mode_of(row.text("mode"));
    fields.mode = std::move(adif.mode);
    fields.submode = std::move(adif.submode);
  } else {
    fields.mode = row.text("mode");
  }
  fields.rst_rcvd = row.text("rst_rcvd");
  fields.rst_sent = row.text("rst_sent");
  fields.band = row.text("band");
  fields.freq = row.text("freq");
  fields.freq_rx = row.text("freq_rx");
  fields.station_callsign = row.text("station_callsign");
  fields.my_gridsquare = row.text("my_gridsquare");
  fields.my_vucc_grids = row.text("my_vucc_grids");
  fields.my_state = row.text("my_state");
  fields.prop_mode = row.text("prop_mode");
  fields.sat_name = row.text("sat_name");
  fields.country = row.text("country");
  return format_adif_record(fields);
}

}  // namespace kavrel::logbook
