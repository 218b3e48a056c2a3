// The satellite logbook: table qso_log, QSO identities, insertion without duplicates and the
// history import of the monthly ADIF logs. Any thread may call these; each call opens its own
// connection. Insertions take the write lock (BEGIN IMMEDIATE) before they read the stored
// identities, so the duplicate test and the insertion are one step for concurrent callers.
#include "logbook/logbook_db.h"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <unordered_set>

#include "logbook/adif.h"
#include "logbook/sqlite_db.h"
#include "platform/paths.h"
#include "server/console.h"
#include "server/text.h"

namespace kavrel {

const std::vector<std::string> QSO_LOG_COLUMNS = {
    "id",        "call",         "gridsquare",       "mode",          "submode",
    "rst_sent",  "rst_rcvd",     "qso_date",         "time_on",       "qso_date_off",
    "time_off",  "band",         "freq",             "freq_rx",       "prop_mode",
    "sat_name",  "station_callsign", "my_gridsquare", "qth",          "name",
    "itu",       "cqz",          "dxcc",             "country",       "eqsl_qsl_sent",
    "first_letter", "srx",       "stx"};

namespace {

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

constexpr const char* kSelectIdentities = "SELECT call, qso_date, time_on, band, mode FROM qso_log";

struct IdentityHash {
  std::size_t operator()(const QsoIdentity& id) const noexcept {
    std::hash<std::string> h;
    std::size_t seed = h(std::get<0>(id));
    auto mix = [&](const std::string& s) { seed ^= h(s) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
    mix(std::get<1>(id));
    mix(std::get<2>(id));
    mix(std::get<3>(id));
    mix(std::get<4>(id));
    return seed;
  }
};
using IdentitySet = std::unordered_set<QsoIdentity, IdentityHash>;

QsoIdentity make_identity(std::string_view call, std::string_view date, std::string_view time,
                          std::string_view band, std::string_view mode) {
  std::string t = trim(time);
  if (utf8_length(t) >= 4) {
    t = utf8_prefix(t, 4);
  } else {
    t.insert(0, 4 - utf8_length(t), '0');
  }
  return {upper_ascii(trim(call)), trim(date), std::move(t), lower_ascii(trim(band)),
          upper_ascii(trim(mode))};
}

// Failures of the identity query that mean "the file is not a usable database" rather than
// "the query could not run now".
bool is_database_damage(int code) { return code == SQLITE_NOTADB || code == SQLITE_CORRUPT; }

// Reads the identities of all rows with one SELECT into `out`. A failing query leaves `out`
// empty, except for a file that is not a database, which throws.
template <typename Set>
void read_identities(sqlite::Database& db, Set& out) {
  try {
    sqlite::Statement select(db, kSelectIdentities);
    while (select.step()) {
      out.insert(make_identity(select.column_text(0), select.column_text(1), select.column_text(2),
                               select.column_text(3), select.column_text(4)));
    }
  } catch (const sqlite::Error& e) {
    if (is_database_damage(e.code())) throw;
    out.clear();
  }
}

const std::map<std::string, std::string>& column_by_lower_name() {
  static const std::map<std::string, std::string> columns = [] {
    std::map<std::string, std::string> m;
    for (const std::string& c : QSO_LOG_COLUMNS) m.emplace(c, c);
    return m;
  }();
  return columns;
}

// One record waiting to be inserted: its identity, and the complete record, made only when the
// record is really inserted (so records already stored need no DXCC lookup).
struct PendingRecord {
  QsoIdentity identity;
  std::function<QsoRecord()> complete;
};

// Prepared INSERT statements of one call, one per distinct list of field names.
class InsertStatements {
 public:
  explicit InsertStatements(sqlite::Database& db) : db_(db) {}

  void insert(const QsoRecord& record) {
    std::string key;
    for (const auto& [name, value] : record.fields()) {
      auto it = column_by_lower_name().find(lower_ascii(name));
      if (it == column_by_lower_name().end()) {
        throw std::runtime_error("table qso_log has no column named " + name);
      }
      key += it->second;
      key += ',';
    }
    auto found = statements_.find(key);
    if (found == statements_.end()) {
      std::string sql = "INSERT INTO qso_log (";
      std::string marks;
      bool first = true;
      for (const auto& [name, value] : record.fields()) {
        if (!first) {
          sql += ", ";
          marks += ", ";
        }
        first = false;
        sql += column_by_lower_name().at(lower_ascii(name));
        marks += '?';
      }
      sql += ") VALUES (" + marks + ")";
      found = statements_.emplace(key, sqlite::Statement(db_, sql)).first;
    }
    sqlite::Statement& stmt = found->second;
    stmt.reset();
    int index = 1;
    for (const auto& [name, value] : record.fields()) stmt.bind(index++, value);
    stmt.step();
  }

 private:
  sqlite::Database& db_;
  std::map<std::string, sqlite::Statement> statements_;
};

int insert_pending(const std::vector<PendingRecord>& pending, const std::filesystem::path& db_path) {
  int count = 0;
  {
    sqlite::Database db(db_path);
    sqlite::Transaction transaction(db, sqlite::Transaction::Mode::immediate);
    IdentitySet stored;
    read_identities(db, stored);
    InsertStatements statements(db);
    for (const PendingRecord& item : pending) {
      if (stored.contains(item.identity)) continue;
      statements.insert(item.complete());
      stored.insert(item.identity);
      ++count;
    }
    transaction.commit();
  }
  console_out(std::to_string(count) + " 件のQSOが新規挿入されました。");
  return count;
}

bool is_monthly_log_name(const std::string& name) {
  constexpr std::string_view kPrefix = "SAT_real_time_log_";
  constexpr std::string_view kSuffix = ".adi";
  if (name.size() < kPrefix.size() + kSuffix.size()) return false;
#ifdef _WIN32
  // File names on Windows are matched without regard to case.
  const std::string folded = lower_ascii(name);
  return folded.starts_with(lower_ascii(kPrefix)) && folded.ends_with(kSuffix);
#else
  return name.starts_with(kPrefix) && name.ends_with(kSuffix);
#endif
}

std::vector<std::filesystem::path> monthly_logs(const std::filesystem::path& log_dir) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  std::filesystem::directory_iterator it(log_dir, ec);
  if (ec) return files;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::u8string name = it->path().filename().u8string();
    if (is_monthly_log_name(std::string(name.begin(), name.end()))) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end(),
            [](const auto& a, const auto& b) { return a.u8string() < b.u8string(); });
  return files;
}

}  // namespace

void init_logbook_db(const std::filesystem::path& db_path) {
  {
    sqlite::Database db(db_path);
    db.exec(kCreateTable);
  }
  console_out("[DB] " + path_text(db_path) + " initialized");
}

QsoIdentity get_qso_identity(const QsoRecord& qso) {
  return make_identity(qso.text("call"), qso.text("qso_date"), qso.text("time_on"),
                       qso.text("band"), qso.text("mode"));
}

std::set<QsoIdentity> get_existing_qso_keys(const std::filesystem::path& db_path) {
  sqlite::Database db(db_path);
  std::set<QsoIdentity> keys;
  read_identities(db, keys);
  return keys;
}

int insert_to_db(const std::vector<QsoRecord>& entries, const std::filesystem::path& db_path) {
  std::vector<PendingRecord> pending;
  pending.reserve(entries.size());
  for (const QsoRecord& record : entries) {
    pending.push_back({get_qso_identity(record), [&record] { return record; }});
  }
  return insert_pending(pending, db_path);
}

int sync_satellite_adi_history(const std::filesystem::path& log_dir,
                               const std::filesystem::path& db_path) {
  const std::vector<std::filesystem::path> files = monthly_logs(log_dir);
  int total = 0;
  for (const std::filesystem::path& file : files) {
    const std::vector<std::string> entries = read_adi_file_entries(file);  // names the file
    try {
      // The identity needs only the record's own fields; the DXCC lookup runs only for records
      // that are really inserted.
      std::vector<QsoRecord> fields;
      fields.reserve(entries.size());
      for (const std::string& entry : entries) fields.push_back(read_adi_fields(entry));
      std::vector<PendingRecord> pending;
      pending.reserve(fields.size());
      for (const QsoRecord& f : fields) {
        pending.push_back({get_qso_identity(f), [&f] { return complete_adi_record(f, true); }});
      }
      total += insert_pending(pending, db_path);
    } catch (const std::exception& e) {
      throw std::runtime_error("ADI history import failed at " + path_text(file) + ": " + e.what());
    }
  }
  console_out("[KAVREL LOG] ADI history synchronized: " + std::to_string(files.size()) +
              " file(s), " + std::to_string(total) + " new QSO(s)");
  return total;
}

}  // namespace kavrel
