// The routes of the HTTP API and the router that serves them. make_router runs once on the main
// thread at start-up; the routes then run on the connection threads, each with the decoded JSON
// object of its request, and throw their failures to the HTTP layer (400/500).
#pragma once

#include <memory>

#include "formats/json.h"
#include "formats/settings.h"
#include "http/reply.h"
#include "http/router.h"
#include "log_server/qso_recorder.h"

namespace kavrel::log_server {

// What the routes need: the read-only Settings and the QSO recorder.
struct RouteContext {
  std::shared_ptr<const formats::Settings> settings;
  std::shared_ptr<const QsoRecorder> recorder;
};

// GET /health; POST /satlog, /satlogmanual and /satsearch, each body decoded as UTF-8 JSON that
// must be an object. The handlers keep the context alive as long as the router lives.
std::shared_ptr<const http::Router> make_router(RouteContext ctx);

// A JSON reply with the given members in order.
http::HttpReply json_reply(int status, const formats::JsonObject& members);

// The body of a POST as a JSON object: UTF-8 checked, parsed, an object. Throws RequestError.
formats::JsonValue decode_json_object(std::string_view body);

http::HttpReply satlog_route(const formats::JsonValue& data, const RouteContext& ctx);
http::HttpReply satlogmanual_route(const formats::JsonValue& data, const RouteContext& ctx);
http::HttpReply satsearch_route(const formats::JsonValue& data, const RouteContext& ctx);

}  // namespace kavrel::log_server
