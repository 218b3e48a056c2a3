// DXCC entity lookup: matches a callsign against the exact calls (table dxcc_exact, when the
// database has one) and the prefix lists (table dxcc) of dxcc_list.db. Any thread may call a
// DxccLookup. Both tables of its file are parsed once, indexed, and shared read-only
// (shared_ptr under the lookup's mutex) until the file changes (size, modification or status
// change time, or file identity, or for a file written in the last seconds its SQLite header),
// when the next lookup reloads them. Results are those of scanning the prefix rows in rank order item by item, errors
// included, once an exact-call hit has been ruled out.
#include "logbook/dxcc_lookup.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include "platform/console.h"
#include "platform/files.h"
#include "sqlite/database.h"
#include "text/text.h"

namespace kavrel::logbook {
namespace {

constexpr const char* DXCC_QUERY = "SELECT Prefix, Entity, Continent, ITU, CQZONE, DXCCCode FROM dxcc";
// Exact calls, written by kavrel_dxcc_build; a database made by hand may lack the table.
constexpr const char* EXACT_TABLE_QUERY =
    "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'dxcc_exact' COLLATE NOCASE";
constexpr const char* EXACT_QUERY = "SELECT Call, Entity, Continent, ITU, CQZONE, DXCCCode FROM dxcc_exact";

struct RawRow {
  std::optional<std::string> key;  // Prefix or Call; absent when the column is not text
  DxccResult result;
};

// Exact calls as read: most rows repeat the values of the row before (a file lists an
// entity's calls together), so each distinct result is kept once.
struct RawExact {
  std::vector<std::string> calls;
  std::vector<std::uint32_t> result_of;  // per call: index into results
  std::vector<DxccResult> results;
  std::string error;  // non-empty: table dxcc_exact cannot be used (nothing else kept)
};

struct RawTables {
  std::vector<RawRow> prefix_rows;
  RawExact exact;
};

std::vector<RawRow> read_table(sqlite::Database& db, const char* query) {
  sqlite::Statement st(db, query);
  std::vector<RawRow> rows;
  while (st.step()) {
    RawRow row;
    if (st.column_type(0) == sqlite::ColumnType::text) row.key.emplace(st.column_text(0));
    row.result = DxccResult{st.column_value(1), st.column_value(2), st.column_value(3),
                            st.column_value(4), st.column_value(5)};
    rows.push_back(std::move(row));
  }
  return rows;
}

// Whether a column of the current row holds exactly this value, as column_value would give it.
bool column_equals(const sqlite::Statement& st, int index, const FieldValue& value) {
  switch (st.column_type(index)) {
    case sqlite::ColumnType::null: return std::holds_alternative<std::monostate>(value);
    case sqlite::ColumnType::integer: {
      auto* i = std::get_if<std::int64_t>(&value);
      return i && *i == st.column_int64(index);
    }
    case sqlite::ColumnType::real: {
      auto* d = std::get_if<double>(&value);
      return d && *d == st.column_double(index);
    }
    default: {
      auto* text = std::get_if<std::string>(&value);
      return text && *text == st.column_text(index);
    }
  }
}

RawExact read_exact(sqlite::Database& db) {
  sqlite::Statement st(db, EXACT_QUERY);
  RawExact exact;
  while (st.step()) {
    if (st.column_type(0) != sqlite::ColumnType::text) {
      throw std::runtime_error("the Call of row " + std::to_string(exact.calls.size() + 1) + " is not text");
    }
    exact.calls.emplace_back(st.column_text(0));
    bool same = !exact.results.empty();
    if (same) {
      const DxccResult& last = exact.results.back();
      same = column_equals(st, 1, last.entity) && column_equals(st, 2, last.continent) &&
             column_equals(st, 3, last.itu) && column_equals(st, 4, last.cqzone) && column_equals(st, 5, last.dxcc);
    }
    if (!same) {
      exact.results.push_back(DxccResult{st.column_value(1), st.column_value(2), st.column_value(3),
                                         st.column_value(4), st.column_value(5)});
    }
    exact.result_of.push_back(static_cast<std::uint32_t>(exact.results.size() - 1));
  }
  return exact;
}

// The lookup only reads: the file is opened read-only, so a missing database is reported
// ("unable to open database file") without leaving an empty dxcc_list.db behind. Both tables
// are read in one transaction, so they come from the same version of the file.
RawTables read_tables(const std::filesystem::path& path) {
  sqlite::Database db(path, sqlite::kOpenReadOnly);
  db.exec("BEGIN");
  RawTables tables;
  tables.prefix_rows = read_table(db, DXCC_QUERY);
  sqlite::Statement has_exact(db, EXACT_TABLE_QUERY);
  has_exact.step();
  if (has_exact.column_int64(0) > 0) {
    try {
      tables.exact = read_exact(db);
    } catch (const std::exception& e) {
      tables.exact = RawExact{};
      tables.exact.error = std::string("dxcc_exact: ") + e.what() + "; exact calls not used";
    }
  }
  db.exec("COMMIT");
  return tables;
}

// ---- The ranked, indexed prefix table -------------------------------------------------------

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();

// What one text is in the tables: a plain prefix item, an exact call, or both.
struct TextEntry {
  std::uint32_t first_position = NONE;  // earliest position of the prefix item
  std::uint32_t exact = NONE;           // index into exact_results
};

// Every item of every prefix row gets a position: its place in the scan (rows by rank, longest
// first, database order among equal ranks; items in listed order). A lookup's answer is an exact
// call's, else the matching item of lowest position, unless an item before it is a malformed
// range, which is an error.
struct PrefixTable {
  std::string error;        // non-empty: every prefix lookup fails with this description
  std::string exact_error;  // non-empty: the exact calls could not be used (reported once)
  std::vector<DxccResult> results;                 // per ranked row
  std::vector<std::uint32_t> row_of_position;      // item position -> ranked row
  std::vector<DxccResult> exact_results;           // per exact call
  // Plain prefixes (earliest position of each distinct prefix) and exact calls (first row of
  // each), in one map: the probe with the whole call answers both.
  std::unordered_map<std::string, TextEntry, StringHash, std::equal_to<>> by_text;
  // Empty items and ranges (well-formed or not), in position order, checked one by one.
  struct Special {
    std::uint32_t position;
    std::string item;
  };
  std::vector<Special> specials;
};

void add_exact_calls(PrefixTable& table, RawExact& raw) {
  table.exact_error = std::move(raw.error);
  table.exact_results = std::move(raw.results);
  for (std::size_t i = 0; i < raw.calls.size(); ++i) {
    TextEntry& entry = table.by_text[std::move(raw.calls[i])];
    if (entry.exact == NONE) entry.exact = raw.result_of[i];  // the first row of a call counts
  }
}

std::shared_ptr<const PrefixTable> build_table(RawTables raw) {
  auto table = std::make_shared<PrefixTable>();
  std::vector<RawRow>& rows = raw.prefix_rows;
  std::vector<std::vector<std::string>> items(rows.size());
  std::vector<std::size_t> rank(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!rows[i].key) {
      table->error = "dxcc: the Prefix of row " + std::to_string(i + 1) + " is not text";
      add_exact_calls(*table, raw.exact);
      return table;
    }
    items[i] = split_prefix_items(*rows[i].key);
    for (const std::string& item : items[i]) rank[i] = std::max(rank[i], text::utf8_length(item));
  }
  std::size_t item_count = 0;
  for (const std::vector<std::string>& row_items : items) item_count += row_items.size();
  table->by_text.reserve(item_count + raw.exact.calls.size());
  std::vector<std::size_t> order(rows.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return rank[a] > rank[b]; });

  std::uint32_t position = 0;
  for (std::size_t ranked = 0; ranked < order.size(); ++ranked) {
    std::size_t i = order[ranked];
    table->results.push_back(std::move(rows[i].result));
    for (std::string& item : items[i]) {
      table->row_of_position.push_back(static_cast<std::uint32_t>(ranked));
      if (item.empty() || item.find('-') != std::string::npos) {
        table->specials.push_back({position, std::move(item)});
      } else {
        TextEntry& entry = table->by_text[std::move(item)];
        entry.first_position = std::min(entry.first_position, position);  // keeps the earliest
      }
      ++position;
    }
  }
  add_exact_calls(*table, raw.exact);
  return table;
}

const TextEntry* find_text(const PrefixTable& table, std::string_view text) {
  auto it = table.by_text.find(text);
  return it == table.by_text.end() ? nullptr : &it->second;
}

std::optional<DxccResult> lookup_in_table(const PrefixTable& table, const std::string& callsign) {
  const std::string call = process_callsign(callsign);
  // An exact call first: the call as the prefixes see it, then as received.
  const TextEntry* whole = find_text(table, call);
  if (whole && whole->exact != NONE) return table.exact_results[whole->exact];
  if (call != callsign && !table.exact_results.empty()) {
    const TextEntry* received = find_text(table, callsign);
    if (received && received->exact != NONE) return table.exact_results[received->exact];
  }
  if (!table.error.empty()) throw std::runtime_error(table.error);
  std::uint32_t best = whole ? whole->first_position : NONE;
  // A plain item matches when it is a leading part of the call: probe every one (the whole call
  // was probed above).
  for (std::size_t n = 1; n < call.size(); ++n) {
    const TextEntry* entry = find_text(table, std::string_view(call).substr(0, n));
    if (entry) best = std::min(best, entry->first_position);
  }
  // Items the scan reaches before that one: a malformed range there throws, as in the scan.
  for (const PrefixTable::Special& special : table.specials) {
    if (special.position >= best) break;
    if (is_match(special.item, call)) {
      best = special.position;
      break;
    }
  }
  if (best == NONE) return std::nullopt;
  return table.results[table.row_of_position[best]];
}

// ---- When a kept table must be read again ------------------------------------------------------

using platform::FileStamp;

// File times tick coarsely (a few ms on Linux, 2 s on FAT): a file modified within the last
// seconds can be written again without any change of its stamp. A table read from such a file is
// checked again once RECHECK_UNSETTLED has passed since the last check, until the file has aged
// past this margin; later writes move its modification time.
constexpr std::int64_t SETTLED_AFTER_SECONDS = 5;
constexpr std::chrono::milliseconds RECHECK_UNSETTLED{200};

bool settled(const FileStamp& s) {
  return platform::file_clock_now() - s.modified >
         SETTLED_AFTER_SECONDS * platform::file_time_units_per_second();
}

// The 100-byte SQLite file header. In rollback-journal mode every commit increments its change
// counter (bytes 24-27), so an unchanged header means unchanged content; in WAL mode (bytes 18
// and 19 are 2) commits leave it alone and only a full read tells.
using Header = std::array<char, 100>;

std::optional<Header> read_header(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  Header header{};
  if (!in.read(header.data(), static_cast<std::streamsize>(header.size()))) return std::nullopt;
  return header;
}

bool counts_commits(const Header& header) { return header[18] == 1 && header[19] == 1; }

}  // namespace

std::vector<std::string> split_prefix_items(std::string_view prefix_list) {
  std::vector<std::string> items;
  std::size_t start = 0;
  for (;;) {
    std::size_t comma = prefix_list.find(',', start);
    items.push_back(text::trim(prefix_list.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start)));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return items;
}

std::string process_callsign(const std::string& callsign) {
  std::size_t slash = callsign.find('/');
  if (slash == std::string::npos || callsign.find('/', slash + 1) != std::string::npos) return callsign;
  std::string_view left = std::string_view(callsign).substr(0, slash);
  std::string_view right = std::string_view(callsign).substr(slash + 1);
  auto letter = [](char ch) { return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'); };
  auto digit = [](char ch) { return ch >= '0' && ch <= '9'; };
  if (right.size() != 3 && right.size() != 4) return callsign;
  if (!letter(right[0]) || !letter(right[1])) return callsign;
  if (!std::all_of(right.begin() + 2, right.end(), digit)) return callsign;
  return std::string(right) + "/" + std::string(left);
}

bool is_match(std::string_view prefix, std::string_view callsign) {
  std::size_t hyphen = prefix.find('-');
  if (hyphen == std::string_view::npos) return callsign.substr(0, prefix.size()) == prefix;
  if (prefix.find('-', hyphen + 1) != std::string_view::npos) {
    throw std::runtime_error("invalid prefix range \"" + std::string(prefix) +
                             "\": more than one hyphen");
  }
  std::string_view start = prefix.substr(0, hyphen);
  std::string_view end = prefix.substr(hyphen + 1);
  // Valid UTF-8 compares byte by byte in code point order.
  std::string head = text::utf8_prefix(callsign, text::utf8_length(start));
  return start <= std::string_view(head) && std::string_view(head) <= end;
}

// ---- Cache of the table of the lookup's database file ----------------------------------------

struct DxccLookup::Cache {
  std::mutex mutex;  // guards the members below; held while a table loads
  FileStamp stamp;
  std::optional<Header> header;  // read before the tables
  bool trusted = false;  // checked after the stamp had settled: valid while the stamp stays
  std::chrono::steady_clock::time_point checked_at;
  std::shared_ptr<const PrefixTable> table;
  // The file version whose unusable exact-call table was last reported.
  std::optional<FileStamp> reported_stamp;
  std::uint64_t loads = 0;

  std::shared_ptr<const PrefixTable> table_for(const std::filesystem::path& path);
};

std::shared_ptr<const PrefixTable> DxccLookup::Cache::table_for(const std::filesystem::path& path) {
  std::optional<FileStamp> before = platform::file_stamp(path);
  std::lock_guard lock(mutex);
  const auto now = std::chrono::steady_clock::now();
  if (before && table && stamp == *before) {
    if (trusted || now - checked_at < RECHECK_UNSETTLED) return table;
    // A young file: the tables stand while its header shows no commit since they were read.
    const bool settled_now = settled(*before);
    std::optional<Header> current = read_header(path);
    if (current && current == header && counts_commits(*current) && platform::file_stamp(path) == before) {
      trusted = settled_now;
      checked_at = now;
      return table;
    }
  }
  table.reset();
  const bool settled_now = before && settled(*before);
  std::optional<Header> current = read_header(path);
  ++loads;
  std::shared_ptr<const PrefixTable> loaded = build_table(read_tables(path));
  // The lookups still answer from the prefixes: say so once per version of the file.
  if (!loaded->exact_error.empty() && !(before && reported_stamp == before)) {
    platform::console_out("エラーが発生しました: " + loaded->exact_error);
    reported_stamp = before;
  }
  // Keep it only when the file did not change while it was read; else the next call reloads.
  if (before && platform::file_stamp(path) == before) {
    stamp = *before;
    header = current;
    trusted = settled_now;
    checked_at = now;
    table = loaded;
  }
  return loaded;
}

DxccLookup::DxccLookup(std::filesystem::path db_path)
    : db_path_(std::move(db_path)), cache_(std::make_unique<Cache>()) {}

DxccLookup::~DxccLookup() = default;

std::optional<DxccResult> DxccLookup::lookup_entity(const std::string& callsign) const {
  std::shared_ptr<const PrefixTable> table = cache_->table_for(db_path_);
  return lookup_in_table(*table, callsign);
}

std::uint64_t DxccLookup::loads() const {
  std::lock_guard lock(cache_->mutex);
  return cache_->loads;
}

std::optional<DxccResult> DxccLookup::find_entity(const std::string& callsign) const {
  try {
    return lookup_entity(callsign);
  } catch (const std::exception& e) {
    platform::console_out(std::string("エラーが発生しました: ") + e.what());
  } catch (...) {
    platform::console_out("エラーが発生しました: unknown error");
  }
  return std::nullopt;
}

}  // namespace kavrel::logbook
