// Replies of the HTTP layer without sockets: the reply type, the error replies of the layer, the
// mapping of failures to 400/500, and the reply bytes. Connection threads call these; nothing
// here keeps state between requests.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace kavrel::http {

// Largest Content-Length accepted on a POST.
constexpr long long BODY_LIMIT = 16384;

// The content type of every reply a route gives.
inline constexpr const char* JSON_CONTENT_TYPE = "application/json; charset=utf-8";

// One reply, ready to be written.
struct HttpReply {
  int status = 200;
  std::string content_type;  // JSON_CONTENT_TYPE or the error page's type
  std::string body;
  bool send_body = true;     // false for replies to HEAD
};

// A JSON reply {"status": "error", "message": message}: what the layer answers for a request it
// refuses (404, the body rules) and for a failure of a route.
HttpReply error_reply(int status, std::string_view message);
// The HTTP layer's own error page (HTML) for requests it cannot parse or does not take.
HttpReply layer_error_reply(int status, const std::string& message, bool send_body = true);

// Runs fn and turns what it throws into the layer's replies: formats::RequestError (and values
// of the wrong type) -> 400 with "[KAVREL LOG REQUEST ERROR] ", anything else -> 500 with
// "[KAVREL LOG SERVER ERROR] ".
HttpReply run_guarded(const std::function<HttpReply()>& fn);

// The bytes of a reply: HTTP/1.0 status line, Server, Date, Content-Type, Content-Length, body.
std::string serialize_reply(const HttpReply& reply);

// Reason phrase of a status code ("OK", "Bad Request", ...).
std::string reason_phrase(int status);

// The request log line: "[KAVREL HTTP] \"<request line>\" <code> -".
void log_request_line(const std::string& request_line, int status);

}  // namespace kavrel::http
