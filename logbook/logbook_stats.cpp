// The logbook's statistics: grouped queries over qso_log, folded here.
#include "logbook/logbook_stats.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "logbook/modes.h"
#include "sqlite/database.h"
#include "text/text.h"

namespace kavrel::logbook {
namespace {

// One pass over qso_log, its rows folded here in hash maps (no sort of the table): the columns
// of the counts, the grids and the calls, as stored.
constexpr const char* kRows = "SELECT sat_name, mode, submode, qso_date, gridsquare, call FROM qso_log";

std::string normalised(std::string_view text) { return text::upper_ascii(text::trim(text)); }

bool is_month(std::string_view yyyymm) {
  if (yyyymm.size() != 6 || !text::is_ascii_digits(yyyymm)) return false;
  const int month = (yyyymm[4] - '0') * 10 + (yyyymm[5] - '0');
  return month >= 1 && month <= 12;
}

std::vector<StatCount> sorted_by_count(const std::map<std::string, std::int64_t>& counts) {
  std::vector<StatCount> out;
  out.reserve(counts.size());
  for (const auto& [key, n] : counts) out.push_back({key, n});
  std::stable_sort(out.begin(), out.end(), [](const StatCount& a, const StatCount& b) { return a.qsos > b.qsos; });
  return out;
}

}  // namespace

int grid_code(std::string_view grid) {
  if (grid.size() < 4) return -1;
  const auto letter = [](char c) { return c >= 'a' && c <= 'r' ? c - 'a' : c >= 'A' && c <= 'R' ? c - 'A' : -1; };
  const auto digit = [](char c) { return c >= '0' && c <= '9' ? c - '0' : -1; };
  const int f1 = letter(grid[0]), f2 = letter(grid[1]), d1 = digit(grid[2]), d2 = digit(grid[3]);
  if (f1 < 0 || f2 < 0 || d1 < 0 || d2 < 0) return -1;
  return ((f1 * 18 + f2) * 10 + d1) * 10 + d2;
}

LogbookStats read_logbook_stats(sqlite::Database& db) {
  LogbookStats stats;
  // The satellite names as stored, numbered as met; per distinct stored (satellite, mode,
  // submode, YYYYMM) the rows; per satellite a bit for each of the 32,400 four-character grids;
  // per call (upper case, as the call index holds them) its rows.
  std::map<std::string, std::size_t, std::less<>> satellite_ids;
  std::vector<std::string_view> satellite_names;
  std::vector<std::bitset<GRID_COUNT>> grid_bits;
  std::unordered_map<std::string, std::int64_t> groups;
  std::unordered_map<std::string, std::int64_t> calls;
  {
    sqlite::Statement count(db, "SELECT count(*) FROM qso_log");
    if (count.step()) calls.reserve(static_cast<std::size_t>(std::max<std::int64_t>(count.column_int64(0), 0)));
  }
  groups.reserve(1024);
  {
    sqlite::Statement rows(db, kRows);
    std::string key;
    while (rows.step()) {
      ++stats.qsos;
      const std::string_view sat = rows.column_text(0);
      auto found = satellite_ids.find(sat);
      if (found == satellite_ids.end()) {
        found = satellite_ids.emplace(std::string(sat), satellite_names.size()).first;
        satellite_names.push_back(found->first);
        grid_bits.emplace_back();
      }
      const std::size_t id = found->second;
      key.assign(reinterpret_cast<const char*>(&id), sizeof id).append(rows.column_text(1)).append(1, '\0');
      key.append(rows.column_text(2)).append(1, '\0').append(rows.column_text(3).substr(0, 6));
      ++groups[key];
      if (const int grid = grid_code(rows.column_text(4)); grid >= 0) grid_bits[id].set(static_cast<std::size_t>(grid));
      key.assign(rows.column_text(5));
      for (char& c : key) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      }
      if (!key.empty()) ++calls[key];
    }
  }
  std::map<std::string, std::int64_t> satellites, months;
  std::map<std::pair<std::string, std::string>, std::int64_t> modes;
  for (const auto& [key, n] : groups) {
    std::size_t id = 0;
    std::memcpy(&id, key.data(), sizeof id);
    std::string_view parts[4];
    parts[0] = satellite_names[id];
    std::size_t at = sizeof id;
    for (std::size_t i = 1; i < 4; ++i) {
      const std::size_t end = std::min(key.find('\0', at), key.size());
      parts[i] = std::string_view(key).substr(at, end - at);
      at = end + 1;
    }
    satellites[normalised(parts[0])] += n;
    // A row stored before records carried SUBMODE (USB) counts as ADIF names it (SSB/USB).
    AdifMode adif{normalised(parts[1]), normalised(parts[2])};
    if (adif.submode.empty()) adif = adif_mode_of(adif.mode);
    modes[{std::move(adif.mode), std::move(adif.submode)}] += n;
    if (is_month(parts[3])) months[std::string(parts[3].substr(0, 4)) + "-" + std::string(parts[3].substr(4, 2))] += n;
  }
  stats.satellites = sorted_by_count(satellites);
  for (const auto& [mode, n] : modes) stats.modes.push_back({mode.first, mode.second, n});
  std::stable_sort(stats.modes.begin(), stats.modes.end(),
                   [](const ModeCount& a, const ModeCount& b) { return a.qsos > b.qsos; });
  for (const auto& [month, n] : months) stats.months.push_back({month, n});
  for (std::size_t id = 0; id < satellite_names.size(); ++id) {
    if (grid_bits[id].any()) stats.grids[normalised(satellite_names[id])] |= grid_bits[id];
  }
  // The distinct calls, and the most worked (ties by call).
  stats.distinct_calls = static_cast<std::int64_t>(calls.size());
  const auto before = [](const StatCount& a, const StatCount& b) { return a.qsos != b.qsos ? a.qsos > b.qsos : a.key < b.key; };
  for (const auto& [call, n] : calls) {
    if (stats.top_calls.size() == STATS_TOP_CALLS && before(stats.top_calls.back(), StatCount{call, n})) continue;
    StatCount c{call, n};
    stats.top_calls.insert(std::upper_bound(stats.top_calls.begin(), stats.top_calls.end(), c, before), std::move(c));
    if (stats.top_calls.size() > STATS_TOP_CALLS) stats.top_calls.pop_back();
  }
  return stats;
}

LogbookStats read_logbook_stats(const std::filesystem::path& db_path) {
  sqlite::Database db(db_path, sqlite::kOpenReadOnly);
  sqlite::Transaction snapshot(db);  // every query reads the same rows
  LogbookStats stats = read_logbook_stats(db);
  snapshot.commit();
  return stats;
}

}  // namespace kavrel::logbook
