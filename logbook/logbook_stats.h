// The logbook's statistics: QSOs per satellite, per mode, per UTC month, the distinct calls (and
// the most worked ones) and the distinct four-character grids per satellite, read from qso_log
// in one pass over the table, folded in hash maps (no sort of the rows). Any thread; the path
// form opens its own read-only connection.
#pragma once

#include <cstdint>
#include <filesystem>
#include <bitset>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kavrel::sqlite {
class Database;
}

namespace kavrel::logbook {

struct StatCount {
  std::string key;  // the satellite, "YYYY-MM", the call
  std::int64_t qsos = 0;
  bool operator==(const StatCount&) const = default;
};

struct ModeCount {
  std::string mode, submode;  // ADIF's; submode empty when none
  std::int64_t qsos = 0;
  bool operator==(const ModeCount&) const = default;
};

// The four-character grids, AA00 to RR99, numbered by grid_code.
constexpr std::size_t GRID_COUNT = 18 * 18 * 10 * 10;
// The four-character grids seen, by satellite name, for the grid statistic.
using GridsBySatellite = std::map<std::string, std::bitset<GRID_COUNT>>;

struct LogbookStats {
  std::int64_t qsos = 0;
  std::int64_t distinct_calls = 0;       // calls in upper case, the empty one left out
  std::vector<StatCount> satellites;     // most QSOs first, then by name
  std::vector<ModeCount> modes;          // most QSOs first; a stored USB counts as SSB with submode USB
  std::vector<StatCount> months;         // UTC YYYY-MM of qso_date, oldest first; other dates left out
  std::vector<StatCount> top_calls;      // the STATS_TOP_CALLS most worked calls
  GridsBySatellite grids;                // of GRIDSQUARE, per SAT_NAME
};

constexpr std::size_t STATS_TOP_CALLS = 10;

// Satellite names are trimmed and in upper case; an empty one counts as "" (no satellite).
// Throws sqlite::Error when the logbook cannot be read.
LogbookStats read_logbook_stats(sqlite::Database& db);
LogbookStats read_logbook_stats(const std::filesystem::path& db_path);

// The number of the four-character grid a grid text starts with (any case; FN31pr is FN31), or
// -1 when it starts with none.
int grid_code(std::string_view grid);

}  // namespace kavrel::logbook
