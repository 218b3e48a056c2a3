// Reading stored QSOs by identity and writing a stored row back as an ADIF record.
#include "logbook/logbook_rows.h"

#include "logbook/adif.h"

namespace kavrel::logbook {
namespace {

// The writer's fields in its order; the names are also the qso_log columns they come from.
constexpr const char* kRecordColumns[] = {"call",     "qso_date", "time_on",          "mode",
                                          "rst_rcvd", "rst_sent", "band",             "freq",
                                          "freq_rx",  "station_callsign", "my_gridsquare",
                                          "prop_mode", "sat_name", "country"};

}  // namespace

std::map<QsoIdentity, QsoRecord> find_qsos_by_identity(sqlite::Database& db,
                                                       const std::set<QsoIdentity>& wanted) {
  std::map<QsoIdentity, QsoRecord> found;
  if (wanted.empty()) return found;
  std::string sql = "SELECT ";
  for (const char* column : kRecordColumns) sql += std::string(column) + ", ";
  sql.resize(sql.size() - 2);
  sql += " FROM qso_log ORDER BY id";
  sqlite::Statement rows(db, sql);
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
  fields.mode = row.text("mode");
  fields.rst_rcvd = row.text("rst_rcvd");
  fields.rst_sent = row.text("rst_sent");
  fields.band = row.text("band");
  fields.freq = row.text("freq");
  fields.freq_rx = row.text("freq_rx");
  fields.station_callsign = row.text("station_callsign");
  fields.my_gridsquare = row.text("my_gridsquare");
  fields.prop_mode = row.text("prop_mode");
  fields.sat_name = row.text("sat_name");
  fields.country = row.text("country");
  return format_adif_record(fields);
}

}  // namespace kavrel::logbook
