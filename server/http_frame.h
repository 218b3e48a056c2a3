// The HTTP frame of the log server without sockets: routing, the body rules, JSON decoding, the
// mapping of failures to 400/500 replies, and the reply bytes. Connection threads call these;
// nothing here keeps state between requests.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "server/http_head.h"
#include "server/json.h"
#include "server/settings.h"

namespace kavrel {

// Largest Content-Length accepted on a POST.
constexpr long long BODY_LIMIT = 16384;

// What a route needs from the server: the read-only Settings.
struct RouteContext {
  std::shared_ptr<const Settings> settings;
};

// One reply, ready to be written.
struct HttpReply {
  int status = 200;
  std::string content_type;  // "application/json; charset=utf-8" or the error page's type
  std::string body;
  bool send_body = true;     // false for replies to HEAD
};

// A JSON reply with the given members in order.
HttpReply json_reply(int status, const JsonObject& members);
// The HTTP layer's own error page (HTML) for requests it does not take.
HttpReply layer_error_reply(int status, const std::string& message, bool send_body = true);

// Runs fn and turns what it throws into the frame's replies: RequestError (and values of the
// wrong type) -> 400 with "[KAVREL LOG REQUEST ERROR] ", anything else -> 500 with
// "[KAVREL LOG SERVER ERROR] ".
HttpReply run_guarded(const std::function<HttpReply()>& fn);

// GET: /health or 404.
HttpReply handle_get(const RequestHead& head);

// POST, before any body byte is read: a final reply (404, or 400 for the Content-Length rules),
// or the number of body bytes to read.
struct PostPlan {
  std::optional<HttpReply> reply;
  std::size_t body_length = 0;
};
PostPlan plan_post(const RequestHead& head);

// POST with its body read: decoding, JSON, dispatch to the route.
HttpReply handle_post_body(const RequestHead& head, std::string_view body, const RouteContext& ctx);

// The bytes of a reply: HTTP/1.0 status line, Server, Date, Content-Type, Content-Length, body.
std::string serialize_reply(const HttpReply& reply);

// Reason phrase of a status code ("OK", "Bad Request", ...).
std::string reason_phrase(int status);

// The request log line: "[KAVREL HTTP] \"<request line>\" <code> -".
void log_request_line(const std::string& request_line, int status);

}  // namespace kavrel
