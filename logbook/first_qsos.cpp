// First QSOs by call, call and satellite, and entity: lookups through the logbook's indexes on
// a connection the caller holds.
#include "logbook/first_qsos.h"

#include <string_view>

#include "sqlite/database.h"

namespace kavrel::logbook {
namespace {

// A prepared statement of the connection, reset however its use ends.
struct Use {
  sqlite::Statement& s;
  Use(sqlite::Database& db, std::string_view sql) : s(db.prepared(sql)) {}
  ~Use() { s.try_reset(); }
};

}  // namespace

std::optional<NewMarks> new_marks_of_row(sqlite::Database& db, std::int64_t id) {
  std::string call, satellite;
  std::optional<std::int64_t> dxcc;
  {
    Use row(db, "SELECT upper(coalesce(call,'')), upper(coalesce(sat_name,'')), dxcc FROM qso_log WHERE id = ?");
    row.s.bind(1, id);
    if (!row.s.step()) return std::nullopt;
    call = std::string(row.s.column_text(0));
    satellite = std::string(row.s.column_text(1));
    if (row.s.column_type(2) != sqlite::ColumnType::null && row.s.column_int64(2) > 0) dxcc = row.s.column_int64(2);
  }
  NewMarks marks;
  {
    // The index on the upper-cased call holds the row id: a range of this call's rows before it.
    Use earlier(db, "SELECT upper(coalesce(sat_name,'')) FROM qso_log "
                    "WHERE upper(coalesce(call,'')) = ? AND id < ?");
    earlier.s.bind(1, std::string_view(call));
    earlier.s.bind(2, id);
    marks.call = marks.on_satellite = true;
    while (earlier.s.step()) {
      marks.call = false;
      if (earlier.s.column_text(0) == satellite) {
        marks.on_satellite = false;
        break;
      }
    }
  }
  if (dxcc) {
    Use earlier(db, "SELECT 1 FROM qso_log WHERE dxcc = ? AND id < ? LIMIT 1");
    earlier.s.bind(1, *dxcc);
    earlier.s.bind(2, id);
    marks.dxcc = !earlier.s.step();
  }
  return marks;
}

std::optional<std::int64_t> row_id_of(sqlite::Database& db, const QsoIdentity& identity) {
  // The stored texts as get_qso_identity normalises them; the call's index narrows the rows.
  Use row(db, "SELECT id FROM qso_log WHERE upper(coalesce(call,'')) = ? "
              "AND trim(coalesce(qso_date,'')) = ? AND substr(trim(coalesce(time_on,'')),1,4) = ? "
              "AND lower(trim(coalesce(band,''))) = ? AND upper(trim(coalesce(mode,''))) = ? ORDER BY id LIMIT 1");
  row.s.bind(1, std::string_view(identity.call));
  row.s.bind(2, std::string_view(identity.qso_date));
  row.s.bind(3, std::string_view(identity.time_on));
  row.s.bind(4, std::string_view(identity.band));
  row.s.bind(5, std::string_view(identity.mode));
  if (!row.s.step()) return std::nullopt;
  return row.s.column_int64(0);
}

}  // namespace kavrel::logbook
