// GET and POST /satstation: the station's current place for the QSOs that follow. Runs on a route thread.
#include <stdexcept>
#include <string>

#include "log_server/routes.h"
#include "platform/console.h"
#include "text/text.h"

namespace kavrel::log_server {

namespace {

std::string home_grid(const RouteContext& ctx) {
  return text::trim(ctx.settings->get("Logging", "MY_GRIDSQUARE").value_or("AA00aa"));
}

http::HttpReply place_reply(const logbook::OwnStation& place, const std::string& home) {
  return json_reply(200, {{"status", "ok"},
                          {"myGrid", place.grid.empty() ? home : place.grid},
                          {"myVuccGrids", place.vucc_grids},
                          {"myState", place.state},
                          {"home", place.empty()},
                          {"homeGrid", home}});
}

}  // namespace

http::HttpReply satstation_route(const formats::JsonValue& data, const RouteContext& ctx) {
  const logbook::OwnStation place = parse_own_station(data);
  if (!ctx.place) throw std::runtime_error("The station's place is not kept by this server");
  const std::string home = home_grid(ctx);
  if (ctx.place->set(place)) platform::console_out(station_place_line(place, home));
  return place_reply(place, home);
}

http::HttpReply satstation_get_route(const RouteContext& ctx) {
  if (!ctx.place) throw std::runtime_error("The station's place is not kept by this server");
  return place_reply(ctx.place->current(), home_grid(ctx));
}

}  // namespace kavrel::log_server
