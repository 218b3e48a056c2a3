// POST /satconfirmations/sync, GET /satconfirmations, GET /sataward and GET /satgrid: the operator's LoTW sync
// on request, the newest LoTW records with the last sync's outcome, the award progress, and one grid's QSOs. Run on the request's connection
// thread; the sync itself runs on the LoTW service's thread, never here. Store failures reach
// the HTTP layer as 500 with their description.
#include <algorithm>
#include <charconv>
#include <string>

#include "formats/input_errors.h"
#include "log_server/routes.h"
#include "text/text.h"
#include "uploads/lotw_confirmations.h"
#include "uploads/award_cache.h"
#include "uploads/lotw_store.h"

namespace kavrel::log_server {
namespace {

constexpr std::int64_t DEFAULT_LIMIT = 100;
constexpr std::int64_t MAX_LIMIT = 1000;
constexpr std::int64_t GRID_QSOS_LIMIT = 200;

// The limit of "?limit=N"; no query gives the default.
std::int64_t requested_limit(const std::string& target) {
  const std::size_t mark = target.find('?');
  if (mark == std::string::npos || mark + 1 == target.size()) return DEFAULT_LIMIT;
  const std::string_view query = std::string_view(target).substr(mark + 1);
  if (query.substr(0, 6) != "limit=") throw formats::RequestError("Unknown query: only limit=N is taken");
  const std::string_view digits = query.substr(6);
  std::int64_t limit = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), limit);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || limit < 1 || limit > MAX_LIMIT) {
    throw formats::RequestError("limit: a whole number from 1 to 1000");
  }
  return limit;
}

formats::JsonArray strings(const std::vector<std::string>& values) {
  formats::JsonArray out;
  for (const std::string& v : values) out.push_back(v);
  return out;
}

}  // namespace

http::HttpReply satconfirmations_sync_route(const formats::JsonValue&, const RouteContext& ctx) {
  using Request = uploads::LotwConfirmations::Request;
  const Request answer = ctx.lotw ? ctx.lotw->request_sync() : Request::off;
  if (answer == Request::off) throw formats::RequestError("LoTW confirmations are off: set LOTW_USERNAME");
  if (answer == Request::running) return json_reply(409, {{"status", "error"}, {"message", "A sync is running"}});
  return json_reply(202, {{"status", "ok"}, {"started", true}});
}

http::HttpReply satconfirmations_route(const http::RequestHead& head, const RouteContext& ctx) {
  const std::int64_t limit = requested_limit(head.target);
  formats::JsonArray rows;
  for (uploads::LotwQsoRow& row : uploads::newest_lotw_rows(ctx.recorder->paths().sat_db, limit)) {
    uploads::LotwRecord& r = row.record;
    rows.push_back(formats::JsonObject{{"call", std::move(r.call)},
                                        {"qsoDate", std::move(r.qso_date)},
                                        {"timeOn", std::move(r.time_on)},
                                        {"band", std::move(r.band)},
                                        {"mode", std::move(r.mode)},
                                        {"satName", std::move(r.sat_name)},
                                        {"qslRcvd", std::move(r.qsl_rcvd)},
                                        {"qslrDate", std::move(r.qslrdate)},
                                        {"gridsquare", std::move(r.gridsquare)},
                                        {"state", std::move(r.state)},
                                        {"dxcc", std::move(r.dxcc)},
                                        {"country", std::move(r.country)},
                                        {"matched", row.matched}});
  }
  const auto count = static_cast<std::int64_t>(rows.size());
  // The last sync's end (null before the first), so that the page can say how it went.
  const uploads::LotwSyncOutcome last = uploads::read_lotw_sync_outcome(ctx.recorder->paths().sat_db);
  formats::JsonValue last_sync = nullptr;
  if (!last.at.empty()) {
    last_sync = formats::JsonObject{{"at", last.at}, {"outcome", last.outcome}, {"message", last.message}};
  }
  return json_reply(200, {{"status", "ok"}, {"count", count}, {"confirmations", std::move(rows)}, {"lastSync", std::move(last_sync)}});
}

http::HttpReply sataward_route(const RouteContext& ctx) {
  std::shared_ptr<const uploads::AwardProgress> kept;
  if (ctx.awards) {
    kept = ctx.awards->get();
  } else {
    const logbook::LogbookPaths& paths = ctx.recorder->paths();
    kept = std::make_shared<const uploads::AwardProgress>(uploads::read_award_progress(
        paths.sat_db, paths.dxcc_db, text::trim(ctx.settings->get("Logging", "MY_GRIDSQUARE").value_or("AA00aa"))));
  }
  const uploads::AwardProgress& p = *kept;
  const auto n = [](std::size_t v) { return static_cast<std::int64_t>(v); };
  const auto degrees = [](const std::optional<double>& v) { return v ? formats::JsonValue(*v) : formats::JsonValue(nullptr); };
  const auto list = [&](const std::vector<uploads::DxccProgress>& of) {
    formats::JsonArray entities;
    for (const uploads::DxccProgress& e : of) {
      entities.push_back(formats::JsonObject{{"dxcc", e.dxcc}, {"name", e.name}, {"confirmed", e.confirmed},
                                             {"lat", degrees(e.lat)}, {"lon", degrees(e.lon)}, {"qsos", n(e.qsos)}});
    }
    return entities;
  };
  const auto deleted_confirmed = std::count_if(p.deleted_entities.begin(), p.deleted_entities.end(),
                                               [](const uploads::DxccProgress& e) { return e.confirmed; });
  formats::JsonObject deleted{{"worked", n(p.deleted_entities.size())},
                              {"confirmed", static_cast<std::int64_t>(deleted_confirmed)},
                              {"entities", list(p.deleted_entities)}};
  formats::JsonObject dxcc{{"worked", n(p.dxcc_worked)},
                           {"confirmed", n(p.dxcc_confirmed)},
                           {"entities", list(p.entities)},
                           {"deleted", std::move(deleted)}};
  formats::JsonArray worked_grids;
  for (const uploads::GridWorked& g : p.worked_grids) {
    worked_grids.push_back(formats::JsonObject{{"grid", g.grid}, {"confirmed", g.confirmed}, {"qsos", n(g.qsos)}});
  }
  formats::JsonObject vucc{{"confirmed", n(p.grids.size())}, {"grids", strings(p.grids)}, {"fromAway", n(p.vucc_from_away)},
                           {"worked", std::move(worked_grids)}};
  formats::JsonArray rover_grids;
  for (const auto& [grid, qsos] : p.rover_grids) rover_grids.push_back(formats::JsonObject{{"grid", grid}, {"qsos", n(qsos)}});
  formats::JsonObject rover{{"qsos", n(p.rover_qsos)}, {"grids", std::move(rover_grids)}};
  formats::JsonObject was{{"confirmed", n(p.states.size())}, {"states", strings(p.states)}, {"dcConfirmed", p.dc_confirmed},
                          {"needed", strings(p.states_needed)}, {"worked", strings(p.states_worked)}};
  formats::JsonArray progress;
  for (const uploads::AwardStep& s : p.steps) {
    progress.push_back(formats::JsonObject{{"award", s.award}, {"count", n(s.count)}, {"target", n(s.target)}, {"next", n(s.next)}});
  }
  formats::JsonArray chase_entities, chase_grids;
  for (const uploads::ChaseQso& q : p.chase_entities) {
    chase_entities.push_back(formats::JsonObject{{"dxcc", q.dxcc}, {"name", q.name}, {"call", q.call}, {"qsoDate", q.qso_date},
                                                 {"timeOn", q.time_on}, {"satName", q.sat_name}});
  }
  for (const uploads::ChaseQso& q : p.chase_grids) {
    chase_grids.push_back(formats::JsonObject{{"grid", q.grid}, {"call", q.call}, {"qsoDate", q.qso_date},
                                              {"timeOn", q.time_on}, {"satName", q.sat_name}});
  }
  formats::JsonObject chase{{"entities", std::move(chase_entities)}, {"grids", std::move(chase_grids)}};
  return json_reply(200, {{"status", "ok"}, {"dxcc", std::move(dxcc)}, {"vucc", std::move(vucc)}, {"was", std::move(was)},
                          {"rover", std::move(rover)}, {"progress", std::move(progress)}, {"chase", std::move(chase)}});
}

http::HttpReply satgrid_route(const http::RequestHead& head, const RouteContext& ctx) {
  const std::size_t mark = head.target.find('?');
  const std::string query = mark == std::string::npos ? std::string() : head.target.substr(mark + 1);
  const std::string grid = query.rfind("grid=", 0) == 0 ? text::upper_ascii(query.substr(5)) : std::string();
  const bool four = grid.size() == 4 && grid[0] >= 'A' && grid[0] <= 'R' && grid[1] >= 'A' && grid[1] <= 'R' &&
                    text::is_ascii_digits(std::string_view(grid).substr(2));
  if (!four) throw formats::RequestError("grid: a four-character grid such as FN31");
  formats::JsonArray qsos;
  for (uploads::GridQso& q : uploads::grid_qsos(ctx.recorder->paths().sat_db, grid, GRID_QSOS_LIMIT)) {
    qsos.push_back(formats::JsonObject{{"call", std::move(q.call)}, {"qsoDate", std::move(q.qso_date)},
                                       {"timeOn", std::move(q.time_on)}, {"satName", std::move(q.sat_name)},
                                       {"mode", std::move(q.mode)}, {"confirmed", q.confirmed}});
  }
  const auto count = static_cast<std::int64_t>(qsos.size());
  return json_reply(200, {{"status", "ok"}, {"grid", grid}, {"count", count}, {"qsos", std::move(qsos)}});
}

}  // namespace kavrel::log_server
