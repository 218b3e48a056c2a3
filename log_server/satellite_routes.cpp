// GET /satsatellites: the satellite names TQSL's configuration knows and the aliases written as
// them, for the page's satellite fields. Runs on a route thread; reads the kept list (the file is
// read again only when it changed).
#include "log_server/routes.h"
#include "platform/platform.h"
#include "uploads/satellite_names.h"
#include "uploads/tqsl_config.h"

namespace kavrel::log_server {

http::HttpReply satsatellites_route(const RouteContext& ctx) {
  const uploads::TqslSatellites* list = ctx.recorder ? ctx.recorder->satellites() : nullptr;
  const std::shared_ptr<const uploads::TqslConfig> config = list ? list->current() : nullptr;
  formats::JsonArray satellites;
  if (config) {
    for (const uploads::TqslConfig::Satellite& s : config->satellites) {
      satellites.push_back(formats::JsonObject{{"name", s.name}, {"description", s.description}});
    }
  }
  formats::JsonArray aliases;
  for (const uploads::SatelliteAlias& a : uploads::satellite_aliases()) {
    aliases.push_back(formats::JsonObject{{"alias", std::string(a.alias)}, {"name", std::string(a.name)}});
  }
  return json_reply(200, {{"status", "ok"},
                          {"configuration", config ? formats::JsonValue(config->version()) : formats::JsonValue()},
                          {"configurationFile", config ? formats::JsonValue(platform::path_text(config->path))
                                                       : formats::JsonValue()},
                          {"satellites", std::move(satellites)},
                          {"aliases", std::move(aliases)}});
}

}  // namespace kavrel::log_server
