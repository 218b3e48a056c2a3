// The satellite logbook's schema and its insertion of records: table qso_log with its indexes,
// the identities of its rows, and insert_to_db. Any thread may call these; each opens its own
// connection and closes it before returning.
#include "logbook/logbook_db.h"

#include <string>

#include "logbook/history_import.h"
#include "logbook/qso_log_columns.h"
#include "logbook/qso_log_connection.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "sqlite/database.h"
#include "text/text.h"

namespace kavrel::logbook {

namespace {

// The columns as QSO_LOG_COLUMNS lists them; stored logbooks keep this text, comments included.
constexpr const char* kCreateTable = R"(CREATE TABLE IF NOT EXISTS qso_log (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    call TEXT,
    gridsquare TEXT,
    mode TEXT,
    submode TEXT,
    rst_sent TEXT,
    rst_rcvd TEXT,
    qso_date TEXT,
    time_on TEXT,
    qso_date_off TEXT,
    time_off TEXT,
    band TEXT,
    freq REAL,
    freq_rx REAL,        -- ★ SAT追加
    prop_mode TEXT,      -- ★ SAT追加
    sat_name TEXT,       -- ★ SAT追加
    station_callsign TEXT,
    my_gridsquare TEXT,
    qth TEXT,
    name TEXT,
    itu INTEGER,
    cqz INTEGER,
    dxcc INTEGER,
    country TEXT,
    eqsl_qsl_sent TEXT,
    first_letter TEXT,
    srx TEXT,
    stx TEXT
))";

// Identities of all rows, one SELECT, each row handed to add_row; a failing query leaves `out`
// empty, except for a file that is not a database, which throws.
template <typename Set, typename Add>
void read_identities_or_empty(sqlite::Database& db, Set& out, Add add_row) {
  try {
    sqlite::Statement select(db, kSelectIdentities);
    while (select.step()) add_row(select);
  } catch (const sqlite::Error& e) {
    if (is_database_damage(e.code())) throw;
    out.clear();
  }
}

// The own station's and the paper QSL's columns that the table lacks, added at its end (rows keep
// NULL there; no row is rewritten).
void add_own_station_columns(sqlite::Database& db) {
  std::set<std::string> present;
  {
    sqlite::Statement info(db, "PRAGMA table_info(qso_log)");
    while (info.step()) present.insert(text::lower_ascii(info.column_text(1)));
  }
  for (const std::string& column : OWN_STATION_COLUMNS) {
    if (!present.contains(column)) db.exec("ALTER TABLE qso_log ADD COLUMN " + column + " TEXT");
  }
  for (const std::string& column : PAPER_QSL_COLUMNS) {
    if (!present.contains(column)) db.exec("ALTER TABLE qso_log ADD COLUMN " + column + " TEXT");
  }
}

}  // namespace

void init_logbook_db(const std::filesystem::path& db_path) {
  {
    sqlite::Database db(db_path);
    db.exec(kCreateTable);
    add_own_station_columns(db);
    // Searches by date read a range of this index and test the call in it before reading a row;
    // its order is the search order (newest first), so no search sorts the whole logbook.
    db.exec("CREATE INDEX IF NOT EXISTS qso_log_by_date ON qso_log (qso_date, time_on, id, call)");
    // Call prefix searches read a range of this one: the call as the search compares it.
    db.exec("CREATE INDEX IF NOT EXISTS qso_log_by_call ON qso_log (upper(coalesce(call,'')))");
    // Whether a QSO is the first of its DXCC entity (first_qsos.h) reads a range of this one.
    db.exec("CREATE INDEX IF NOT EXISTS qso_log_by_dxcc ON qso_log (dxcc)");
    create_import_table(db);
  }
  platform::console_out("[DB] " + platform::path_text(db_path) + " initialized");
}

std::set<QsoIdentity> get_existing_qso_keys(const std::filesystem::path& db_path) {
  sqlite::Database db(db_path);
  std::set<QsoIdentity> keys;
  read_identities_or_empty(db, keys, [&](const sqlite::Statement& row) {
    keys.insert(make_identity(row.column_text(0), row.column_text(1), row.column_text(2),
                              row.column_text(3), row.column_text(4)));
  });
  return keys;
}

int insert_to_db(const std::vector<QsoRecord>& entries, const std::filesystem::path& db_path) {
  std::vector<PendingRecord> pending;
  pending.reserve(entries.size());
  for (const QsoRecord& record : entries) {
    pending.push_back({identity_key(record), [&record] { return record; }, {}, {}});
  }
  int count = 0;
  {
    QsoLogConnection connection(db_path, false);
    count = connection.insert_pending(pending).inserted;
  }
  print_count_line(count);
  return count;
}

}  // namespace kavrel::logbook
