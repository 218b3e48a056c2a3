// DXCC entity lookup: matches a callsign against the prefix lists of dxcc_list.db.
// Any thread may call it. The ranked prefix table of a database file is parsed once, indexed,
// and shared read-only (shared_ptr under a mutex) until the file changes (size, modification
// or status change time, or file identity), when the next lookup reloads it. Results are those of scanning the
// rows in rank order item by item, errors included.
#include "logbook/dxcc_lookup.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include "platform/console.h"
#include "platform/files.h"
#include "platform/immortal.h"
#include "sqlite/database.h"
#include "text/text.h"

namespace kavrel::logbook {
using namespace kavrel::text;
using namespace kavrel::platform;
namespace {

constexpr const char* DXCC_QUERY = "SELECT Prefix, Entity, Continent, ITU, CQZONE, DXCCCode FROM dxcc";
struct RawRow {
  std::optional<std::string> prefix;  // absent when the column is not text
  DxccResult result;
};

// The lookup only reads: the file is opened read-only, so a missing database is reported
// ("unable to open database file") without leaving an empty dxcc_list.db behind.
std::vector<RawRow> read_rows(const std::filesystem::path& path) {
  sqlite::Database db(path, SQLITE_OPEN_READONLY);
  sqlite::Statement st(db, DXCC_QUERY);
  std::vector<RawRow> rows;
  while (st.step()) {
    RawRow row;
    if (st.column_type(0) == SQLITE_TEXT) row.prefix.emplace(st.column_text(0));
    row.result = DxccResult{st.column_value(1), st.column_value(2), st.column_value(3),
                            st.column_value(4), st.column_value(5)};
    rows.push_back(std::move(row));
  }
  return rows;
}

// ---- The ranked, indexed prefix table -------------------------------------------------------

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Every item of every row gets a position: its place in the scan (rows by rank, longest first,
// database order among equal ranks; items in listed order). A lookup's answer is the matching
// item of lowest position, unless an item before it is a malformed range, which is an error.
struct PrefixTable {
  std::string error;  // non-empty: every lookup fails with this description
  std::vector<DxccResult> results;                 // per ranked row
  std::vector<std::uint32_t> row_of_position;      // item position -> ranked row
  // Plain prefixes: earliest position of each distinct prefix.
  std::unordered_map<std::string, std::uint32_t, StringHash, std::equal_to<>> first_position;
  // Empty items and ranges (well-formed or not), in position order, checked one by one.
  struct Special {
    std::uint32_t position;
    std::string item;
  };
  std::vector<Special> specials;
};

std::shared_ptr<const PrefixTable> build_table(std::vector<RawRow> rows) {
  auto table = std::make_shared<PrefixTable>();
  std::vector<std::vector<std::string>> items(rows.size());
  std::vector<std::size_t> rank(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!rows[i].prefix) {
      table->error = "dxcc: the Prefix of row " + std::to_string(i + 1) + " is not text";
      return table;
    }
    items[i] = split_prefix_items(*rows[i].prefix);
    for (const std::string& item : items[i]) rank[i] = std::max(rank[i], utf8_length(item));
  }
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
        table->first_position.emplace(std::move(item), position);  // keeps the earliest
      }
      ++position;
    }
  }
  return table;
}

std::optional<DxccResult> lookup_in_table(const PrefixTable& table, const std::string& callsign) {
  if (!table.error.empty()) throw std::runtime_error(table.error);
  const std::string call = process_callsign(callsign);
  constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();
  std::uint32_t best = NONE;
  // A plain item matches when it is a leading part of the call: probe every one.
  for (std::size_t n = 1; n <= call.size(); ++n) {
    auto it = table.first_position.find(std::string_view(call).substr(0, n));
    if (it != table.first_position.end()) best = std::min(best, it->second);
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

// ---- Cache of the table per database file ---------------------------------------------------

using platform::FileStamp;

// File times tick coarsely (a few ms on Linux, 2 s on FAT): a file modified within the last
// seconds can be written again without any change of its stamp. Such a file is read anew on
// every lookup until it has aged past this margin; later writes move its modification time.
constexpr std::int64_t SETTLED_AFTER_SECONDS = 5;

bool settled(const FileStamp& s) {
  return platform::file_clock_now() - s.modified >
         SETTLED_AFTER_SECONDS * platform::file_time_units_per_second();
}

struct Cache {
  std::mutex mutex;  // guards the members below; held while a table loads
  std::filesystem::path path;
  FileStamp stamp;
  std::shared_ptr<const PrefixTable> table;
};

Cache& cache() {
  static platform::Immortal<Cache> c;
  return *c;
}

std::shared_ptr<const PrefixTable> table_for(const std::filesystem::path& path) {
  Cache& c = cache();
  std::optional<FileStamp> before = platform::file_stamp(path);
  std::lock_guard lock(c.mutex);
  if (before && c.table && c.path == path && c.stamp == *before) return c.table;
  c.table.reset();
  std::shared_ptr<const PrefixTable> table = build_table(read_rows(path));
  // Keep it only when the file did not change while it was read and its stamp can be trusted;
  // else the next call reloads.
  if (before && settled(*before) && platform::file_stamp(path) == before) {
    c.path = path;
    c.stamp = *before;
    c.table = table;
  }
  return table;
}

}  // namespace

std::vector<std::string> split_prefix_items(std::string_view prefix_list) {
  std::vector<std::string> items;
  std::size_t start = 0;
  for (;;) {
    std::size_t comma = prefix_list.find(',', start);
    items.push_back(trim(prefix_list.substr(start, comma == std::string_view::npos ? std::string_view::npos
                                                                                 : comma - start)));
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
  std::string head = utf8_prefix(callsign, utf8_length(start));
  return start <= std::string_view(head) && std::string_view(head) <= end;
}

std::optional<DxccResult> lookup_entity_in(const std::filesystem::path& db_path,
                                           const std::string& callsign) {
  std::shared_ptr<const PrefixTable> table = table_for(db_path);
  return lookup_in_table(*table, callsign);
}

std::optional<DxccResult> find_entity(const std::filesystem::path& db_path,
                                         const std::string& callsign) {
  try {
    return lookup_entity_in(db_path, callsign);
  } catch (const std::exception& e) {
    console_out(std::string("エラーが発生しました: ") + e.what());
  } catch (...) {
    console_out("エラーが発生しました: unknown error");
  }
  return std::nullopt;
}


}  // namespace kavrel::logbook
