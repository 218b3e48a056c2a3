// LoTW's grids of matched QSOs, grouped in SQL (one row per satellite and grid text).
#include "uploads/lotw_grids.h"

#include "text/text.h"

namespace kavrel::uploads {

void add_lotw_grids(sqlite::Database& db, logbook::GridsBySatellite& grids) {
  {
    sqlite::Statement table(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'lotw_qso'");
    if (!table.step()) return;
  }
  sqlite::Statement rows(db,
                         "SELECT upper(trim(coalesce(q.sat_name, ''))), l.gridsquare, l.vucc_grids"
                         " FROM lotw_qso l JOIN qso_log q ON q.id = l.qso_id"
                         " WHERE l.gridsquare <> '' OR l.vucc_grids <> '' GROUP BY 1, 2, 3");
  while (rows.step()) {
    std::bitset<logbook::GRID_COUNT> seen;
    if (const int g = logbook::grid_code(rows.column_text(1)); g >= 0) seen.set(static_cast<std::size_t>(g));
    const std::string_view list = rows.column_text(2);
    for (std::size_t at = 0; at <= list.size();) {
      const std::size_t end = std::min(list.find(',', at), list.size());
      std::string storage;
      const std::string_view grid = text::trim_view(list.substr(at, end - at), storage);
      if (const int g = logbook::grid_code(grid); g >= 0) seen.set(static_cast<std::size_t>(g));
      at = end + 1;
    }
    if (seen.any()) grids[std::string(rows.column_text(0))] |= seen;
  }
}

}  // namespace kavrel::uploads
