// The history import: every monthly ADIF log of the log directory into the logbook at start-up,
// reading of each file only what changed since the last start (table qso_log_import), on the
// writer's connection and in the logbook's write turn.
#include "logbook/history_import.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>

#include "logbook/adif_reader.h"
#include "logbook/logbook.h"
#include "logbook/qso_identity.h"
#include "logbook/qso_log_connection.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "sqlite/database.h"
#include "text/text.h"

namespace kavrel::logbook {

namespace {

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

}  // namespace

void create_import_table(sqlite::Database& db) { db.exec(kCreateImportTable); }

int sync_satellite_adi_history(const Logbook& logbook,
                               const std::function<void(const QsoRecord& inserted)>& on_inserted) {
  const LogbookPaths& paths = logbook.paths();
  const DxccLookup& dxcc = *logbook.dxcc();
  const std::vector<std::filesystem::path> files = monthly_logs(paths.log_dir);
  // On the writer's connection, in its turn: the identities that the import reads stay with the
  // writer for the server's first QSO.
  LogbookWriter& writer = *logbook.writer();
  auto on_writer = [&writer](const std::function<void(QsoLogConnection&)>& work, bool is_commit) {
    writer.on_connection(work, is_commit);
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
            std::lock_guard in_turn(logbook.write_turn());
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

}  // namespace kavrel::logbook
