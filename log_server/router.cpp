// The API's router: which path runs which route, and the decoding of JSON bodies.
#include <fmt/format.h>

#include <optional>

#include "formats/input_errors.h"
#include "log_server/manual_request.h"
#include "log_server/map_data.h"
#include "log_server/routes.h"
#include "log_server/search_request.h"
#include "text/text.h"
#include "uploads/award_cache.h"

namespace kavrel::log_server {
namespace {

std::string describe_utf8_error(std::string_view body) {
  // Walk the body one sequence at a time up to the first byte that starts no valid sequence.
  std::size_t pos = 0;
  while (pos < body.size()) {
    const std::size_t len = text::utf8_sequence_length(body.substr(pos));
    if (len == 0) break;
    pos += len;
  }
  unsigned char byte = pos < body.size() ? static_cast<unsigned char>(body[pos]) : 0;
  return fmt::format("'utf-8' codec can't decode byte 0x{:02x} in position {}: invalid UTF-8", byte, pos);
}

// A POST route: the body decoded once, then the route with the object.
template <class Route>
http::PostHandler json_post(Route route, std::shared_ptr<const RouteContext> ctx) {
  return [route, ctx](const http::RequestHead&, std::string_view body) {
    return route(decode_json_object(body), *ctx);
  };
}

// A POST route whose request is parsed here, once: the body decoded, the object parsed into the
// route's request (failures are request errors), then the route.
template <class Parse, class Route>
http::PostHandler parsed_post(Parse parse, Route route, std::shared_ptr<const RouteContext> ctx) {
  return [parse, route, ctx](const http::RequestHead&, std::string_view body) {
    return route(parse(decode_json_object(body)), *ctx);
  };
}

QsoToRecord parse_manual_now(const formats::JsonValue& data) { return parse_manual_request(data); }

}  // namespace

formats::JsonValue decode_json_object(std::string_view body) {
  if (!text::is_valid_utf8(body)) throw formats::RequestError(describe_utf8_error(body));
  formats::JsonValue data = formats::parse_json(body);
  if (!data.is_object()) throw formats::RequestError("Expected a JSON object");
  return data;
}

http::HttpReply json_reply(int status, const formats::JsonObject& members) {
  return http::HttpReply{status, http::JSON_CONTENT_TYPE, formats::to_json(formats::JsonValue(members)),
                         true};
}

std::shared_ptr<const http::Router> make_router(RouteContext context, http::RequestGuard guard) {
  // The context, and the manual entry and award cache made here when it gives none, live as long
  // as a handler.
  struct Served {
    std::optional<ManualEntry> own_manual;
    std::optional<uploads::AwardCache> own_awards;
    RouteContext ctx;
  };
  auto served = std::make_shared<Served>();
  served->ctx = std::move(context);
  if (!served->ctx.manual && served->ctx.recorder) served->ctx.manual = &served->own_manual.emplace(*served->ctx.recorder);
  if (!served->ctx.awards && served->ctx.recorder && served->ctx.settings) {
    const logbook::LogbookPaths& paths = served->ctx.recorder->paths();
    served->ctx.awards = &served->own_awards.emplace(
        paths.sat_db, paths.dxcc_db, text::trim(served->ctx.settings->get("Logging", "MY_GRIDSQUARE").value_or("AA00aa")));
  }
  const std::shared_ptr<const RouteContext> ctx(served, &served->ctx);
  auto router = std::make_shared<http::Router>();
  // Constant replies, answered on the I/O thread that read the request.
  router->get_inline("/health", [](const http::RequestHead&) {
    static const http::HttpReply health = json_reply(200, {{"status", "ok"}, {"service", "Kavrel Log Server"}});
    return health;
  });
  router->post("/satlog", parsed_post(parse_satlog_request, satlog_route, ctx));
  router->post("/satsearch", parsed_post(parse_search_request, satsearch_route, ctx));
  router->post("/satlogmanual", parsed_post(parse_manual_now, satlogmanual_route, ctx));
  router->post("/satresend", json_post(satresend_route, ctx));
  router->post("/satstation", json_post(satstation_route, ctx));
  router->get("/satstation", [ctx](const http::RequestHead&) { return satstation_get_route(*ctx); });
  router->get_with_query("/satuploads", [ctx](const http::RequestHead& head) { return satuploads_route(head, *ctx); });
  router->post("/satconfirmations/sync", json_post(satconfirmations_sync_route, ctx));
  router->get_with_query("/satconfirmations", [ctx](const http::RequestHead& head) { return satconfirmations_route(head, *ctx); });
  router->get("/sataward", [ctx](const http::RequestHead&) { return sataward_route(*ctx); });
  router->get_with_query("/satgrid", [ctx](const http::RequestHead& head) { return satgrid_route(head, *ctx); });
  router->get("/satsatellites", [ctx](const http::RequestHead&) { return satsatellites_route(*ctx); });
  router->get("/satstats", [ctx](const http::RequestHead&) { return satstats_route(*ctx); });
  router->get_with_query("/satexport.adi", [ctx](const http::RequestHead& head) { return satexport_route(head, *ctx); });
  router->post("/satqslrcvd", json_post(satqslrcvd_route, ctx));
  router->get_inline("/", [](const http::RequestHead&) { return logbook_page_reply(); });
  router->get_inline("/logbook.js", [](const http::RequestHead&) { return logbook_script_reply(); });
  router->get_inline("/logbook-awards.js", [](const http::RequestHead&) { return awards_script_reply(); });
  router->get_inline("/satmaps.json", [](const http::RequestHead&) { return satmaps_reply(); });
  router->get_inline("/logbook-export.js", [](const http::RequestHead&) { return export_script_reply(); });
  router->get_inline("/logbook-stats.js", [](const http::RequestHead&) { return stats_script_reply(); });
  router->guard(std::move(guard));
  return router;
}

}  // namespace kavrel::log_server
