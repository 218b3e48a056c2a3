// Replies of the HTTP layer without sockets: the reply type, the error replies of the layer, the
// mapping of failures to 400/500, and the reply bytes. I/O and route threads call these; nothing
// here keeps state between requests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavrel::http {

// Largest Content-Length accepted on a POST.
constexpr long long BODY_LIMIT = 16384;

// The content type of every reply a route gives.
inline constexpr const char* JSON_CONTENT_TYPE = "application/json; charset=utf-8";

// A reply body held outside one string (a large one may lie in a temporary file): its size is
// known before the first byte is sent, and the connection that sends the reply reads its bytes
// once, in order, in pieces.
class BodySource {
 public:
  virtual ~BodySource() = default;
  virtual std::uint64_t size() const = 0;
  // Copies the next bytes, at most capacity of them, to buffer; returns how many, 0 at the end.
  // Throws std::runtime_error when the bytes cannot be read.
  virtual std::size_t read(char* buffer, std::size_t capacity) = 0;
};

// One reply, ready to be written.
struct HttpReply {
  HttpReply() = default;
  HttpReply(int status, std::string content_type, std::string body, bool send_body = true)
      : status(status), content_type(std::move(content_type)), body(std::move(body)),
        send_body(send_body) {}

  int status = 200;
  std::string content_type;  // JSON_CONTENT_TYPE or the error page's type
  std::string body;
  bool send_body = true;     // false for replies to HEAD
  std::shared_ptr<BodySource> body_source;  // when set, the body instead of `body`
  // Further header fields, written after Date in this order. Names and values are the server's
  // own constants, never text from a request.
  std::vector<std::pair<std::string, std::string>> headers;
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

// The bytes of a reply: HTTP/1.0 status line, Server, Date, the reply's own header fields,
// Content-Type, Content-Length, body.
// For a reply with a body source, the head alone (its Content-Length is the source's size).
std::string serialize_reply(const HttpReply& reply);

// The bytes of one reply in the order they are sent: first the bytes of serialize_reply, with a
// body source's first piece appended (a small reply is one piece), then the source's bytes in
// pieces of PIECE. A connection takes them one piece at a time, between its writes.
class ReplyPieces {
 public:
  static constexpr std::size_t PIECE = std::size_t{64} * 1024;

  explicit ReplyPieces(const HttpReply& reply);
  // The next bytes to send, valid until the next call; empty once everything was given. Throws
  // std::runtime_error when the body source cannot be read.
  std::string_view next();

 private:
  std::string bytes_;
  std::shared_ptr<BodySource> source_;  // null once nothing more is to be read
  bool started_ = false;
};

// Reason phrase of a status code ("OK", "Bad Request", ...).
std::string reason_phrase(int status);

// The request log line: "[KAVREL HTTP] \"<request line>\" <code> -".
void log_request_line(const std::string& request_line, int status);

}  // namespace kavrel::http
