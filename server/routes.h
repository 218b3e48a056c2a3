// The POST routes of the HTTP API. Each runs on its request's connection thread, gets the decoded
// JSON object and returns its reply; failures are thrown to the frame (400/500).
#pragma once

#include "server/http_frame.h"
#include "server/json.h"

namespace kavrel {

HttpReply satlog_route(const JsonValue& data, const RouteContext& ctx);
HttpReply satlogmanual_route(const JsonValue& data, const RouteContext& ctx);
HttpReply satsearch_route(const JsonValue& data, const RouteContext& ctx);

}  // namespace kavrel
