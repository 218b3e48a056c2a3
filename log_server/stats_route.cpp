// GET /satstats: the logbook's statistics (logbook_stats.h) with LoTW's grids of matched QSOs,
// read in one snapshot. Route threads; each call opens its own read-only connection.
#include "log_server/qso_recorder.h"
#include "log_server/routes.h"
#include "logbook/logbook_stats.h"
#include "sqlite/database.h"
#include "uploads/lotw_grids.h"

namespace kavrel::log_server {

http::HttpReply satstats_route(const RouteContext& ctx) {
  logbook::LogbookStats stats;
  {
    sqlite::Database db(ctx.recorder->paths().sat_db, sqlite::kOpenReadOnly);
    sqlite::Transaction snapshot(db);
    stats = logbook::read_logbook_stats(db);
    uploads::add_lotw_grids(db, stats.grids);
    snapshot.commit();
  }
  const auto counts = [](const std::vector<logbook::StatCount>& of, const char* name) {
    formats::JsonArray rows;
    for (const logbook::StatCount& c : of) rows.push_back(formats::JsonObject{{name, c.key}, {"qsos", c.qsos}});
    return rows;
  };
  formats::JsonArray modes;
  for (const logbook::ModeCount& m : stats.modes) {
    modes.push_back(formats::JsonObject{{"mode", m.mode}, {"submode", m.submode}, {"qsos", m.qsos}});
  }
  std::vector<std::pair<std::string, std::int64_t>> by_grids;
  for (const auto& [satellite, grids] : stats.grids) by_grids.emplace_back(satellite, static_cast<std::int64_t>(grids.count()));
  std::stable_sort(by_grids.begin(), by_grids.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  formats::JsonArray grids;
  for (const auto& [satellite, n] : by_grids) grids.push_back(formats::JsonObject{{"satellite", satellite}, {"grids", n}});
  return json_reply(200, {{"status", "ok"},
                          {"qsos", stats.qsos},
                          {"distinctCalls", stats.distinct_calls},
                          {"satellites", counts(stats.satellites, "satellite")},
                          {"modes", std::move(modes)},
                          {"months", counts(stats.months, "month")},
                          {"calls", counts(stats.top_calls, "call")},
                          {"grids", std::move(grids)}});
}

}  // namespace kavrel::log_server
