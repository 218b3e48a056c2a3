// The satellite logbook: table qso_log, QSO identities, insertion without duplicates, the
// history import of the monthly ADIF logs and the server's group-committing writer. Any thread
// may call these. Insertions take the write lock (BEGIN IMMEDIATE) before they read the stored
// identities, so the duplicate test and the insertion are one step for concurrent callers.
#include "logbook/logbook_db.h"

#include "platform/platform.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <unordered_set>

#include "logbook/adif.h"
#include "logbook/logbook.h"
#include "logbook/logbook_backup.h"
#include "logbook/modes.h"
#include "logbook/wal_gate.h"
#include "platform/console.h"
#include "platform/files.h"
#include "sqlite/database.h"
#include "sqlite/savepoint.h"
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

// What the history import has read of each monthly log, so that a start reads only what changed:
// a file whose size, time of change, file number and last bytes read are as recorded is not read
// again; one that grew past them is read on from read_to. Written in the transaction that stores
// the file's records, so it never claims more than the logbook holds.
constexpr const char* kCreateImportTable = R"(CREATE TABLE IF NOT EXISTS qso_log_import (
    file TEXT PRIMARY KEY,        -- the monthly log's name in the log directory
    read_to INTEGER NOT NULL,     -- bytes imported: the end of its last whole record (its <EOR>)
    size INTEGER NOT NULL,        -- the file's size when it was read
    modified INTEGER NOT NULL,    -- its time of change then (the platform's file time units)
    file_id INTEGER NOT NULL,     -- its file number then
    tail_check INTEGER NOT NULL,  -- FNV-1a of the (at most) 4096 bytes before read_to
    records INTEGER NOT NULL,     -- records before read_to
    line_breaks INTEGER NOT NULL  -- line breaks (LF, CR LF, CR) before read_to
))";

constexpr const char* kSelectIdentities = "SELECT call, qso_date, time_on, band, mode FROM qso_log";

constexpr std::int64_t kJournalSizeLimit = 4 * 1024 * 1024;
// How long a cut of the write-ahead log waits for readers before it gives up for this time.
constexpr int kCheckpointBusyMs = 100;


enum class Case { keep, upper, lower };

// The five normalised members, written through `emit(member_text)` in identity order.
template <typename Emit>
void normalise_identity(std::string_view call, std::string_view date, std::string_view time,
                        std::string_view band, std::string_view mode, Emit emit) {
  std::string storage;
  emit(text::trim_view(call, storage), Case::upper);
  emit(text::trim_view(date, storage), Case::keep);
  const std::string_view t = text::trim_view(time, storage);
  const std::size_t length = text::utf8_length(t);
  if (length >= 4) {
    emit(text::utf8_prefix(t, 4), Case::keep);
  } else {
    std::string padded(4 - length, '0');
    padded += t;
    emit(padded, Case::keep);
  }
  emit(text::trim_view(band, storage), Case::lower);
  // The ADIF mode: a row stored as USB and a record written as SSB + USB are one contact.
  emit(adif_mode_name(mode), Case::keep);
}

QsoIdentity make_identity(std::string_view call, std::string_view date, std::string_view time,
                          std::string_view band, std::string_view mode) {
  std::vector<std::string> parts;
  parts.reserve(5);
  normalise_identity(call, date, time, band, mode, [&](std::string_view text, Case c) {
    parts.push_back(c == Case::upper ? text::upper_ascii(text)
                    : c == Case::lower ? text::lower_ascii(text)
                                       : std::string(text));
  });
  return {std::move(parts[0]), std::move(parts[1]), std::move(parts[2]), std::move(parts[3]),
          std::move(parts[4])};
}

// The identity as one hashable byte string: each member preceded by its length in binary, so no
// two identities share a key. Written into `key` (reused between rows).
void identity_key_into(std::string& key, std::string_view call, std::string_view date,
                       std::string_view time, std::string_view band, std::string_view mode) {
  key.clear();
  normalise_identity(call, date, time, band, mode, [&](std::string_view text, Case c) {
    const std::uint64_t size = text.size();
    key.append(reinterpret_cast<const char*>(&size), sizeof size);
    const std::size_t from = key.size();
    key += text;
    if (c == Case::keep) return;
    for (std::size_t i = from; i < key.size(); ++i) {
      char& ch = key[i];
      if (c == Case::upper && ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
      if (c == Case::lower && ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
  });
}

std::string identity_key(const QsoRecord& r) {
  std::string key;
  identity_key_into(key, r.text("call"), r.text("qso_date"), r.text("time_on"), r.text("band"),
                    r.text("mode"));
  return key;
}

// Failures of the identity query that mean "the file is not a usable database" rather than
// "the query could not run now".
bool is_database_damage(int code) { return code == sqlite::kNotADatabase || code == sqlite::kCorrupt; }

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

const std::map<std::string, std::string>& column_by_lower_name() {
  static const std::map<std::string, std::string> columns = [] {
    std::map<std::string, std::string> m;
    for (const std::string& c : QSO_LOG_COLUMNS) m.emplace(c, c);
    for (const std::string& c : OWN_STATION_COLUMNS) m.emplace(c, c);
    for (const std::string& c : PAPER_QSL_COLUMNS) m.emplace(c, c);
    return m;
  }();
  return columns;
}

// One record waiting to be inserted: its identity, and the complete record, made only when the
// record is really inserted (so records already stored need no DXCC lookup). Records of the
// history import also carry where they stand: such a record that cannot be stored is skipped
// with a console line instead of failing the whole call.
struct PendingRecord {
  std::string identity;  // identity_key of the record
  std::function<QsoRecord()> complete;
  std::string position;  // "record N (line L) of <file>"; empty: a failure throws
  std::string problem;   // why the record cannot be stored, found before inserting it
  bool inserted = false; // set by the insertion that stored it
  // Written in the same transaction after the record, stored or found stored, in a savepoint
  // of its own: its failure lands in *with_error and is rolled back alone.
  const std::function<void(sqlite::Database&)>* with = nullptr;
  std::exception_ptr* with_error = nullptr;
};

struct InsertOutcome {
  int inserted = 0;
  int skipped = 0;
};

// SQLite failures that belong to one row (the statement is undone, the transaction goes on):
// for example an ID field naming a row that exists, or an ID that is not a whole number.
bool is_row_refusal(int code) {
  return code == sqlite::kConstraint || code == sqlite::kMismatch || code == sqlite::kTooBig;
}

// Prepared INSERT statements of one call, one per distinct list of field names.
class InsertStatements {
 public:
  explicit InsertStatements(sqlite::Database& db) : db_(db) {}

  void insert(const QsoRecord& record) {
    std::string key;
    for (const auto& [name, value] : record.fields()) {
      auto it = column_by_lower_name().find(text::lower_ascii(name));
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
        sql += column_by_lower_name().at(text::lower_ascii(name));
        marks += '?';
      }
      sql += ") VALUES (" + marks + ")";
      found = statements_.emplace(key, sqlite::Statement(db_, sql)).first;
    }
    sqlite::Statement& stmt = found->second;
    stmt.try_reset();  // taken up again: a refusal of its last row was thrown by that row's step
    int index = 1;
    for (const auto& [name, value] : record.fields()) stmt.bind(index++, value);
    stmt.step();
  }

 private:
  sqlite::Database& db_;
  std::map<std::string, sqlite::Statement> statements_;
};


// One connection to a logbook file, with the identities of its rows and its prepared INSERTs
// kept between its transactions. The identities stay valid while no other connection has
// committed to the file: SQLite's data_version of this connection, read inside each
// transaction, moves with every commit of any other connection (of any program, in every journal
// mode) and never with this connection's own. One thread at a time uses it.
class QsoLogConnection {
 public:
  // Opens (creating) the file. With write_ahead_log the file is switched to SQLite's write-ahead
  // log, synced in full at every commit; a file that cannot switch keeps its journal mode.
  // full_reads, when given, counts the passes over all stored identities.
  QsoLogConnection(const std::filesystem::path& db_path, bool write_ahead_log,
                   std::atomic<std::uint64_t>* full_reads = nullptr)
      : db_(db_path), statements_(db_), full_reads_(full_reads) {
    if (!write_ahead_log) return;
    try {
      set_synchronous(Sync::full);
      db_.exec("PRAGMA journal_mode=WAL");
      // Each time the log starts over after a checkpoint, a -wal file grown beyond this is cut
      // back to it: 4 MiB is what the automatic checkpoint (every 1000 pages of 4 KiB) lets the
      // log reach in steady use, so only growth while searches held old snapshots is given back.
      db_.exec("PRAGMA journal_size_limit=" + std::to_string(kJournalSizeLimit));
    } catch (const sqlite::Error& e) {
      if (is_database_damage(e.code())) throw;
    }
  }

  bool has_moved() const { return db_.has_moved(); }
  // A failure left a transaction open (its rollback failed too).
  bool in_transaction() const { return db_.in_transaction(); }

  // Every commit of insertions is synced in full, whatever a write beside them chose. The
  // setting is changed only when the last write chose another (a PRAGMA takes effect when it is
  // compiled, so it cannot be kept prepared): a run of insertions runs none.
  void sync_in_full() { set_synchronous(Sync::full); }

  // work on the connection outside any transaction (VACUUM INTO, a checkpoint): it reads the
  // logbook or moves its pages, never changes qso_log, so the identities stay valid.
  template <typename Work>
  void run(Work work) {
    work(db_);
  }

  // work in one transaction of its own, synced only when asked; the identities stay valid, as work
  // changes no identity of qso_log.
  void write_beside(const std::function<void(sqlite::Database&)>& work, bool synced = false) {
    set_synchronous(synced ? Sync::full : Sync::normal);
    sqlite::Transaction transaction(db_, sqlite::Transaction::Mode::immediate);
    work(db_);
    transaction.commit();
  }

  // work runs one writing statement, which commits by itself (no BEGIN or COMMIT around it); not
  // synced by itself either. work does not change qso_log.
  void write_statement(const std::function<void(sqlite::Database&)>& work) {
    set_synchronous(Sync::normal);
    work(db_);
  }

  // One transaction: every record whose identity is neither stored nor earlier in the list is
  // inserted and marked `inserted`. Imported records that cannot be stored are skipped with their
  // line. Any other failure throws, and nothing of the call is stored. The write lock comes
  // first (BEGIN IMMEDIATE): no other connection can store the same contact between the test
  // and the insertion.
  // before_commit, when given, writes in the same transaction after the records, knowing the
  // outcome (the history import's mark of what it read); its failure fails the call.
  InsertOutcome insert_pending(
      std::vector<PendingRecord>& pending,
      const std::function<void(sqlite::Database&, const InsertOutcome&)>& before_commit = {}) {
    InsertOutcome outcome;
    sqlite::Transaction transaction(db_, sqlite::Transaction::Mode::immediate);
    const std::optional<std::int64_t> version = read_identities();
    try {
      for (PendingRecord& item : pending) {
        if (keys_.contains(item.identity)) continue;
        if (item.position.empty()) {
          statements_.insert(item.complete());
        } else {
          std::string why = item.problem;
          if (why.empty()) {
            try {
              statements_.insert(item.complete());
            } catch (const sqlite::Error& e) {
              if (!is_row_refusal(e.code())) throw;
              why = e.what();
            }
          }
          if (!why.empty()) {
            // the console escapes control characters
            platform::console_out("[KAVREL LOG ERROR] Skipped " + item.position + ": " + why);
            ++outcome.skipped;
            continue;
          }
        }
        keys_.insert(item.identity);
        item.inserted = true;
        ++outcome.inserted;
      }
      for (PendingRecord& item : pending) {
        if (item.with && *item.with) write_with(item);
      }
      if (before_commit) before_commit(db_, outcome);
      transaction.commit();
    } catch (...) {
      forget_identities();  // the keys of rows rolled back are in the set
      throw;
    }
    if (version) {
      keys_version_ = *version;
      keys_valid_ = true;
    } else {
      forget_identities();
    }
    return outcome;
  }

  // Whether a row of this identity key is stored, by the kept identities (read again only when
  // another connection has committed since), in a read transaction of its own. When the
  // identities cannot be read the answer is no, and the insertion decides.
  bool holds(const std::string& key) {
    sqlite::Transaction transaction(db_);
    const std::optional<std::int64_t> version = read_identities();
    const bool held = keys_.contains(key);
    transaction.commit();
    if (version) {
      keys_version_ = *version;
      keys_valid_ = true;
    } else {
      forget_identities();
    }
    return held;
  }

  // Reads the stored identities now unless the kept ones are still valid, so that the next
  // insertion finds them (the history import's hand-over to the server's first QSO).
  void keep_identities() { holds({}); }

 private:
  // The stored identities into keys_: kept while data_version has not moved, else one pass over
  // the identity columns of all rows. Gives the data_version they belong to, or nothing when the
  // query failed: then the set is empty (the insertion reports why), except for a file that is
  // not a database, which throws at once.
  std::optional<std::int64_t> read_identities() {
    try {
      sqlite::Statement& pragma = db_.prepared("PRAGMA data_version");
      const std::int64_t version = pragma.step() ? pragma.column_int64(0) : 0;
      pragma.reset();  // a statement left on its row would hold its read open
      if (keys_valid_ && version == keys_version_) return version;
      forget_identities();
      if (full_reads_) ++*full_reads_;
      {
        sqlite::Statement& count = db_.prepared("SELECT count(*) FROM qso_log");
        if (count.step()) keys_.reserve(static_cast<std::size_t>(std::max<std::int64_t>(count.column_int64(0), 0)));
        count.reset();
      }
      sqlite::Statement select(db_, kSelectIdentities);
      std::string key;
      while (select.step()) {
        identity_key_into(key, select.column_text(0), select.column_text(1), select.column_text(2),
                          select.column_text(3), select.column_text(4));
        keys_.insert(key);
      }
      return version;
    } catch (const sqlite::Error& e) {
      if (is_database_damage(e.code())) throw;
      forget_identities();
      return std::nullopt;
    }
  }

  void forget_identities() {
    keys_valid_ = false;
    keys_.clear();
  }

  // A failure of the savepoint's own rollback throws: then the whole transaction fails.
  void write_with(PendingRecord& item) {
    *item.with_error = nullptr;
    sqlite::Savepoint savepoint(db_, "with_record");
    try {
      (*item.with)(db_);
    } catch (...) {
      *item.with_error = std::current_exception();
      savepoint.rollback();
      return;
    }
    savepoint.release();
  }

  enum class Sync { unknown, normal, full };
  void set_synchronous(Sync level) {
    if (synchronous_ == level) return;
    synchronous_ = Sync::unknown;  // until the PRAGMA has run
    db_.exec(level == Sync::full ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL");
    synchronous_ = level;
  }

  sqlite::Database db_;
  InsertStatements statements_;  // after db_: finalised before the connection closes
  std::unordered_set<std::string> keys_;
  std::int64_t keys_version_ = 0;
  bool keys_valid_ = false;
  std::atomic<std::uint64_t>* full_reads_;
  Sync synchronous_ = Sync::unknown;
};

void print_count_line(int count) {
  platform::console_out(std::to_string(count) + " 件のQSOが新規挿入されました。");
}

// Fields of an imported record that are not columns of qso_log (another program's TX_PWR,
// BAND_RX, APP_...), taken out of the record: the QSO is stored without them. station_call
// stays, as the completion stores it as station_callsign.
std::vector<std::string> take_out_other_fields(QsoRecord& record) {
  std::vector<std::string> others;
  for (const auto& [name, value] : record.fields()) {
    if (name != "station_call" && !column_by_lower_name().contains(name)) others.push_back(name);
  }
  for (const std::string& name : others) record.erase(name);
  return others;
}

// The console line that names, once per file, the fields left out of the QSOs it stored, in
// upper case and name order; at most kOtherFieldsNamed of them, then how many more.
constexpr std::size_t kOtherFieldsNamed = 20;

std::string fields_not_kept_line(const std::string& file_text, const std::set<std::string>& names) {
  std::string line = "[DB] " + file_text + ": fields not kept: ";
  std::size_t listed = 0;
  for (const std::string& name : names) {
    if (listed == kOtherFieldsNamed) break;
    if (listed++ > 0) line += ", ";
    line += text::upper_ascii(name);
  }
  if (names.size() > listed) line += " and " + std::to_string(names.size() - listed) + " more";
  return line;
}

bool is_monthly_log_name(const std::string& name) {
  constexpr std::string_view kPrefix = "SAT_real_time_log_";
  constexpr std::string_view kSuffix = ".adi";
  if (name.size() < kPrefix.size() + kSuffix.size()) return false;
  if constexpr (platform::FILE_NAMES_IGNORE_CASE) {
    const std::string folded = text::lower_ascii(name);
    return folded.starts_with(text::lower_ascii(kPrefix)) && folded.ends_with(kSuffix);
  }
  return name.starts_with(kPrefix) && name.ends_with(kSuffix);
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

// ---- what the history import has read of each monthly log ----

// How many bytes before a file's read_to its mark checks.
constexpr std::size_t kTailCheckBytes = 4096;

std::uint64_t fnv1a(std::string_view bytes) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return hash;
}

// One row of qso_log_import.
struct ImportMark {
  std::uint64_t read_to = 0;
  std::uint64_t size = 0;
  std::int64_t modified = 0;
  std::uint64_t file_id = 0;
  std::uint64_t tail_check = 0;
  std::size_t records = 0;
  std::size_t line_breaks = 0;
};

// The marks by file name; none when the table is missing or cannot be read, or when qso_log holds
// no row (dropped or emptied since): every file is then read whole, as a first start reads it.
// A file that is not a database throws.
std::map<std::string, ImportMark> read_import_marks(sqlite::Database& db) {
  std::map<std::string, ImportMark> marks;
  try {
    sqlite::Statement any(db, "SELECT 1 FROM qso_log LIMIT 1");
    if (!any.step()) return marks;
    sqlite::Statement select(db, "SELECT file, read_to, size, modified, file_id, tail_check, records, line_breaks"
                                 " FROM qso_log_import");
    while (select.step()) {
      ImportMark m;
      m.read_to = static_cast<std::uint64_t>(select.column_int64(1));
      m.size = static_cast<std::uint64_t>(select.column_int64(2));
      m.modified = select.column_int64(3);
      m.file_id = static_cast<std::uint64_t>(select.column_int64(4));
      m.tail_check = static_cast<std::uint64_t>(select.column_int64(5));
      m.records = static_cast<std::size_t>(select.column_int64(6));
      m.line_breaks = static_cast<std::size_t>(select.column_int64(7));
      marks.emplace(std::string(select.column_text(0)), m);
    }
  } catch (const sqlite::Error& e) {
    if (is_database_damage(e.code())) throw;
    marks.clear();
  }
  return marks;
}

// Records the mark of one file (or removes it: nothing may be skipped at the next start).
void write_import_mark(sqlite::Database& db, const std::string& file, const std::optional<ImportMark>& mark) {
  db.exec(kCreateImportTable);
  if (!mark) {
    sqlite::Statement remove(db, "DELETE FROM qso_log_import WHERE file = ?");
    remove.bind(1, std::string_view(file));
    remove.step();
    return;
  }
  sqlite::Statement put(db, "INSERT OR REPLACE INTO qso_log_import (file, read_to, size, modified, file_id,"
                            " tail_check, records, line_breaks) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
  put.bind(1, std::string_view(file));
  put.bind(2, static_cast<std::int64_t>(mark->read_to));
  put.bind(3, static_cast<std::int64_t>(mark->size));
  put.bind(4, mark->modified);
  put.bind(5, static_cast<std::int64_t>(mark->file_id));
  put.bind(6, static_cast<std::int64_t>(mark->tail_check));
  put.bind(7, static_cast<std::int64_t>(mark->records));
  put.bind(8, static_cast<std::int64_t>(mark->line_breaks));
  put.step();
}

// What a start reads of one monthly log: nothing (unchanged), what was appended after its mark,
// or the whole file (new, shorter, rewritten, or a mark that does not match).
struct LogRead {
  bool unchanged = false;
  std::string raw;             // the bytes read, from offset `from` of the file
  std::uint64_t from = 0;
  std::size_t skip = 0;        // bytes of raw before the part to import (the checked tail)
  AdiFilePart part;            // where that part stands in the file
  std::optional<platform::FileStamp> stamp;  // taken before the read
};

LogRead read_what_changed(const std::filesystem::path& file, const ImportMark* mark) {
  LogRead read;
  read.stamp = platform::file_stamp(file);
  if (mark && read.stamp && read.stamp->file_id == mark->file_id && read.stamp->size >= mark->read_to) {
    const std::size_t window = static_cast<std::size_t>(std::min<std::uint64_t>(mark->read_to, kTailCheckBytes));
    std::string raw = read_adi_file_bytes(file, mark->read_to - window);
    if (raw.size() >= window && fnv1a(std::string_view(raw).substr(0, window)) == mark->tail_check) {
      const std::uint64_t size = mark->read_to - window + raw.size();
      if (size == mark->size && read.stamp->size == mark->size && read.stamp->modified == mark->modified) {
        read.unchanged = true;
        return read;
      }
      if (size > mark->size && read.stamp->size > mark->size) {  // appended to
        read.raw = std::move(raw);
        read.from = mark->read_to - window;
        read.skip = window;
        read.part = {mark->records, mark->line_breaks, false};
        return read;
      }
    }
  }
  read.raw = read_adi_file_bytes(file);
  return read;
}

// Where the last <EOR> (any case) of text ends, or npos.
std::size_t end_of_last_record(std::string_view text) {
  for (std::size_t at = text.rfind('>'); at != std::string_view::npos && at >= 4; at = text.rfind('>', at - 1)) {
    if (text::lower_ascii(text.substr(at - 4, 4)) == "<eor") return at + 1;
    if (at == 4) break;
  }
  return std::string_view::npos;
}

// The mark after a read whose entries were `entries`: up to the end of its last whole record.
// Nothing when the file holds no whole record or its stamp could not be read.
std::optional<ImportMark> mark_after(const LogRead& read, std::size_t entries) {
  if (!read.stamp) return std::nullopt;
  const std::string_view raw = read.raw;
  const std::size_t end = end_of_last_record(raw);
  if (end == std::string_view::npos || end < read.skip) return std::nullopt;
  ImportMark m;
  m.read_to = read.from + end;
  m.size = read.from + raw.size();
  m.modified = read.stamp->modified;
  m.file_id = read.stamp->file_id;
  const std::size_t window = static_cast<std::size_t>(std::min<std::uint64_t>(m.read_to, kTailCheckBytes));
  m.tail_check = fnv1a(raw.substr(end - window, window));
  // The records that end before read_to: all the part's entries but a last one after it.
  const bool after_last = raw.substr(end).find_first_not_of(" \t\n\v\f\r") != std::string_view::npos;
  m.records = read.part.records_before + entries - (after_last && entries > 0 ? 1 : 0);
  m.line_breaks = read.part.line_breaks_before;
  for (std::size_t i = read.skip; i < end; ++i) {
    if (raw[i] == '\n' || (raw[i] == '\r' && (i + 1 >= raw.size() || raw[i + 1] != '\n'))) ++m.line_breaks;
  }
  return m;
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
    db.exec(kCreateImportTable);
  }
  platform::console_out("[DB] " + platform::path_text(db_path) + " initialized");
}

QsoIdentity get_qso_identity(const QsoRecord& qso) {
  return make_identity(qso.text("call"), qso.text("qso_date"), qso.text("time_on"),
                       qso.text("band"), qso.text("mode"));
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

// --- the server's writer ----------------------------------------------------------------------

namespace {
// PRAGMA wal_checkpoint(TRUNCATE): copies the write-ahead log into the database and cuts the -wal
// file to nothing, waiting up to busy_ms for readers through the busy handler. False when a
// reader kept it from cutting; throws any other SQLite failure.
bool truncate_write_ahead_log(sqlite::Database& db, int busy_ms) {
  bool cut = false;
  db.set_busy_timeout(std::chrono::milliseconds(busy_ms));
  try {
    sqlite::Statement checkpoint(db, "PRAGMA wal_checkpoint(TRUNCATE)");
    cut = checkpoint.step() && checkpoint.column_int64(0) == 0;
  } catch (const sqlite::Error& e) {
    if (e.code() != sqlite::kBusy && e.code() != sqlite::kLocked) {
      db.set_busy_timeout(sqlite::kBusyTimeout);
      throw;
    }
  }
  db.set_busy_timeout(sqlite::kBusyTimeout);
  return cut;
}

std::uint64_t size_or_zero(const std::filesystem::path& path) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  return ec ? 0 : static_cast<std::uint64_t>(size);
}

// One insertion waiting in a LogbookWriter, on its caller's stack until `finished`.
struct WaitingInsertion {
  PendingRecord item;
  std::exception_ptr error;  // this record's failure
  bool finished = false;
};
}  // namespace

struct LogbookWriter::State {
  std::filesystem::path db_path;
  std::filesystem::path wal_path;  // db_path + "-wal"
  WalBound wal_bound;
  std::atomic<std::uint64_t> bounded_cuts{0};
  std::shared_ptr<WriteTurn> turn;  // taken around each write transaction
  std::mutex mutex;  // guards queue and committing
  std::condition_variable finished;
  std::vector<WaitingInsertion*> queue;
  bool committing = false;
  // Used only by the insertion or write that is committing.
  std::unique_ptr<QsoLogConnection> connection;
  std::atomic<std::uint64_t> identity_reads{0};
  LogbookWriter::Activity activity;  // guarded by mutex

  // Runs work while no commit runs (insertions that arrive meanwhile wait for the next one);
  // counted as a commit when it is one and succeeds. Throws what work throws.
  template <typename Work>
  void between_commits(Work work, bool is_commit) {
    std::unique_lock lock(mutex);
    finished.wait(lock, [this] { return !committing; });
    committing = true;
    lock.unlock();
    std::exception_ptr error;
    try {
      work();
    } catch (...) {
      error = std::current_exception();
    }
    if (is_commit && !error) bound_write_ahead_log();
    lock.lock();
    committing = false;
    if (is_commit && !error) note_commit();
    lock.unlock();
    finished.notify_all();
    if (error) std::rethrow_exception(error);
  }

  // After a commit, by the thread that made it (no other commit runs): the cut of a log past its
  // bound (WalBound). A failure leaves the log as it is; the next commit tries again.
  void bound_write_ahead_log() noexcept {
    const std::uint64_t wal = size_or_zero(wal_path);
    if (wal <= wal_bound.floor || !connection) return;
    if (wal <= size_or_zero(db_path)) return;
    if (wal_bound.gate) wal_bound.gate->close();
    try {
      std::lock_guard in_turn(*turn);
      connection->run([&](sqlite::Database& db) {
        if (truncate_write_ahead_log(db, static_cast<int>(wal_bound.wait.count()))) ++bounded_cuts;
      });
    } catch (...) {
      if (connection->in_transaction()) connection.reset();
    }
    if (wal_bound.gate) wal_bound.gate->open();
  }

  // Under mutex.
  void note_commit() {
    ++activity.commits;
    activity.last = std::chrono::steady_clock::now();
  }

  // The kept connection, (re)opened when needed.
  QsoLogConnection& open() {
    if (!connection || connection->has_moved()) {
      connection.reset();
      connection = std::make_unique<QsoLogConnection>(db_path, true, &identity_reads);
    }
    return *connection;
  }

  // One transaction for the group.
  void commit(std::span<WaitingInsertion* const> group) {
    QsoLogConnection& c = open();
    c.sync_in_full();
    std::vector<PendingRecord> items;
    items.reserve(group.size());
    for (const WaitingInsertion* w : group) items.push_back(w->item);
    {
      std::lock_guard in_turn(*turn);
      c.insert_pending(items);
    }
    for (std::size_t i = 0; i < group.size(); ++i) group[i]->item.inserted = items[i].inserted;
  }

  // Every member of the batch ends with its outcome; never throws. A failed transaction is rolled
  // back whole, so its members are tried again one transaction each and get their own outcome:
  // one record that cannot be stored fails alone. A busy logbook is the exception: each member
  // has then already waited its busy time, and they all fail with it.
  void commit_batch(const std::vector<WaitingInsertion*>& batch) noexcept {
    try {
      commit(batch);
      return;
    } catch (const sqlite::Error& e) {
      connection.reset();  // a fresh connection for what follows
      if (batch.size() == 1 || e.code() == sqlite::kBusy) {
        for (WaitingInsertion* w : batch) w->error = std::current_exception();
        return;
      }
    } catch (...) {
      connection.reset();
      if (batch.size() == 1) {
        batch.front()->error = std::current_exception();
        return;
      }
    }
    for (WaitingInsertion* w : batch) {
      try {
        commit(std::span<WaitingInsertion* const>(&w, 1));
      } catch (...) {
        connection.reset();
        w->error = std::current_exception();
      }
    }
  }
};

int sync_satellite_adi_history(const Logbook& logbook,
                               const std::function<void(const QsoRecord& inserted)>& on_inserted) {
  const LogbookPaths& paths = logbook.paths();
  const DxccLookup& dxcc = *logbook.dxcc();
  const std::vector<std::filesystem::path> files = monthly_logs(paths.log_dir);
  // On the writer's connection, in its turn: the identities that the import reads stay with the
  // writer for the server's first QSO.
  LogbookWriter::State& writer = *logbook.writer()->state_;
  auto on_writer = [&writer](auto work, bool is_commit) {
    writer.between_commits(
        [&] {
          try {
            work(writer.open());
          } catch (...) {
            if (writer.connection && writer.connection->in_transaction()) writer.connection.reset();
            throw;
          }
        },
        is_commit);
  };
  std::map<std::string, ImportMark> marks;
  on_writer([&](QsoLogConnection& c) { c.run([&](sqlite::Database& db) { marks = read_import_marks(db); }); },
            false);
  int total = 0;
  int skipped = 0;
  for (const std::filesystem::path& file : files) {
    const std::u8string name8 = file.filename().u8string();
    const std::string name(name8.begin(), name8.end());
    const auto mark = marks.find(name);
    const LogRead read = read_what_changed(file, mark == marks.end() ? nullptr : &mark->second);  // names the file
    if (read.unchanged) {
      print_count_line(0);
      continue;
    }
    const std::vector<AdiFileEntry> entries = read_adi_entries(std::string_view(read.raw).substr(read.skip), read.part);
    try {
      // The identity needs only the record's own fields; the DXCC lookup runs only for records
      // that are really inserted. A record that cannot be stored is skipped with its reason.
      const std::string file_text = platform::path_text(file);
      std::vector<QsoRecord> fields;
      fields.reserve(entries.size());
      std::vector<PendingRecord> pending;
      pending.reserve(entries.size());
      std::vector<std::vector<std::string>> others;  // per record, the fields not kept
      others.reserve(entries.size());
      for (const AdiFileEntry& entry : entries) {
        AdiScan scan = scan_adi_record(entry.text);
        others.push_back(take_out_other_fields(scan.fields));
        fields.push_back(std::move(scan.fields));
        const QsoRecord& f = fields.back();
        pending.push_back({identity_key(f), [&f, &dxcc] { return complete_adi_record(f, &dxcc); },
                           "record " + std::to_string(entry.number) + " (line " +
                               std::to_string(entry.line) + ") of " + file_text,
                           std::move(scan.damage)});
      }
      // A file with a skipped record gets no mark: the next start reads it whole again and
      // names the record again.
      const std::optional<ImportMark> next = mark_after(read, entries.size());
      InsertOutcome outcome;
      on_writer(
          [&](QsoLogConnection& c) {
            c.sync_in_full();
            std::lock_guard in_turn(*writer.turn);
            outcome = c.insert_pending(pending, [&](sqlite::Database& db, const InsertOutcome& o) {
              write_import_mark(db, name, o.skipped == 0 ? next : std::nullopt);
            });
          },
          true);
      std::set<std::string> not_kept;
      for (std::size_t i = 0; i < pending.size(); ++i) {
        if (pending[i].inserted) not_kept.insert(others[i].begin(), others[i].end());
      }
      if (!not_kept.empty()) platform::console_out(fields_not_kept_line(file_text, not_kept));
      print_count_line(outcome.inserted);
      total += outcome.inserted;
      skipped += outcome.skipped;
      if (on_inserted) {
        for (std::size_t i = 0; i < pending.size(); ++i) {
          if (pending[i].inserted) on_inserted(fields[i]);
        }
      }
    } catch (const std::exception& e) {
      throw std::runtime_error("ADI history import failed at " + platform::path_text(file) + ": " + e.what());
    }
  }
  // Also when no file changed: the server's first QSO then finds the identities read.
  on_writer([](QsoLogConnection& c) { c.keep_identities(); }, false);
  std::string summary = "[KAVREL LOG] ADI history synchronized: " + std::to_string(files.size()) +
                        " file(s), " + std::to_string(total) + " new QSO(s)";
  if (skipped > 0) summary += ", " + std::to_string(skipped) + " record(s) skipped";
  platform::console_out(summary);
  return total;
}

LogbookWriter::LogbookWriter(std::filesystem::path db_path, std::shared_ptr<WriteTurn> write_turn,
                             WalBound wal_bound)
    : state_(std::make_unique<State>()) {
  state_->db_path = std::move(db_path);
  state_->wal_path = state_->db_path;
  state_->wal_path += "-wal";
  state_->wal_bound = std::move(wal_bound);
  state_->turn = write_turn ? std::move(write_turn) : std::make_shared<WriteTurn>();
  state_->activity.last = std::chrono::steady_clock::now();
}

LogbookWriter::~LogbookWriter() = default;

LogbookWriter::InsertResult LogbookWriter::insert(const QsoRecord& record,
                                                  const std::function<void(sqlite::Database&)>& with) {
  InsertResult result;
  WaitingInsertion me;
  me.item = {identity_key(record), [&record] { return record; }, {}, {}};
  me.item.with = &with;
  me.item.with_error = &result.with_error;
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  s.queue.push_back(&me);
  while (!me.finished) {
    if (s.committing) {
      s.finished.wait(lock);
      continue;
    }
    // No commit running: this insertion commits everything waiting, its own included.
    s.committing = true;
    const std::vector<WaitingInsertion*> batch = std::exchange(s.queue, {});
    lock.unlock();
    s.commit_batch(batch);
    s.bound_write_ahead_log();
    lock.lock();
    s.committing = false;
    s.note_commit();
    for (WaitingInsertion* w : batch) w->finished = true;
    s.finished.notify_all();
  }
  lock.unlock();
  if (me.error) std::rethrow_exception(me.error);
  result.stored = me.item.inserted;
  print_count_line(result.stored ? 1 : 0);
  return result;
}

void LogbookWriter::write_beside(const std::function<void(sqlite::Database&)>& work, bool synced) {
  State& s = *state_;
  s.between_commits(
      [&] {
        try {
          QsoLogConnection& c = s.open();
          std::lock_guard in_turn(*s.turn);
          c.write_beside(work, synced);
        } catch (...) {
          // The transaction is rolled back; the connection is kept, with the identities it holds.
          if (s.connection && s.connection->in_transaction()) s.connection.reset();
          throw;
        }
      },
      true);
}

void LogbookWriter::write_statement(const std::function<void(sqlite::Database&)>& work) {
  State& s = *state_;
  s.between_commits(
      [&] {
        QsoLogConnection& c = s.open();
        std::lock_guard in_turn(*s.turn);
        c.write_statement(work);
      },
      true);
}

void LogbookWriter::back_up(const std::filesystem::path& target) {
  State& s = *state_;
  s.between_commits([&] { s.open().run([&](sqlite::Database& db) { back_up_logbook(db, target); }); }, false);
}

bool LogbookWriter::cut_write_ahead_log() {
  State& s = *state_;
  bool cut = false;
  s.between_commits(
      [&] {
        QsoLogConnection& c = s.open();
        std::lock_guard in_turn(*s.turn);
        // Only a moment here, as the insertions wait meanwhile.
        c.run([&](sqlite::Database& db) { cut = truncate_write_ahead_log(db, kCheckpointBusyMs); });
      },
      false);
  return cut;
}

// ---- the duplicate test of manual entry ----

bool LogbookWriter::holds(const QsoIdentity& identity) {
  std::string key;
  identity_key_into(key, identity.call, identity.qso_date, identity.time_on, identity.band,
                    identity.mode);
  State& s = *state_;
  bool held = false;
  s.between_commits(
      [&] {
        try {
          held = s.open().holds(key);
        } catch (...) {
          if (s.connection && s.connection->in_transaction()) s.connection.reset();
          throw;
        }
      },
      false);
  return held;
}

LogbookWriter::Activity LogbookWriter::activity() const {
  std::lock_guard lock(state_->mutex);
  return state_->activity;
}

const std::filesystem::path& LogbookWriter::db_path() const { return state_->db_path; }

std::uint64_t LogbookWriter::identity_reads() const { return state_->identity_reads.load(); }

std::uint64_t LogbookWriter::bounded_cuts() const { return state_->bounded_cuts.load(); }

}  // namespace kavrel::logbook
