// The HTTP layer's replies: error replies, failure mapping and the reply bytes.
#include "http/reply.h"

#include <boost/beast/http/status.hpp>

#include <ctime>
#include <variant>

#include <fmt/format.h>

#include "formats/input_errors.h"
#include "formats/json.h"
#include "platform/console.h"
#include "platform/files.h"
#include "text/text.h"

namespace kavrel::http {
namespace {

// Builds replies as plain values and turns them into the bytes a connection sends. run_guarded
// calls a handler and yields either its reply or an error reply made from what it threw.
// ReplyPieces then calls serialize_reply for the head, together with a body held in a string, and
// follows it with the bytes of a body source, if there is one. The head states the length before
// the source is read, so a source's size() has to agree with what its read() delivers.
const char* const SERVER_NAME = "KavrelLogServer/1.0";

// The name tables keep the date English whatever the locale is. tm_wday counts from Sunday as 0,
// tm_mon from January as 0 and tm_year from 1900, so tm_mon 11 picks "Dec" and tm_year 100 prints
// 2000.
std::string http_date() {
  const std::tm tm = platform::utc_calendar(std::time(nullptr));
  static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return fmt::format("{}, {:02d} {} {:04d} {:02d}:{:02d}:{:02d} GMT", days[tm.tm_wday], tm.tm_mday,
                     months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::string html_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

HttpReply error_reply(int status, std::string_view message) {
  const formats::JsonObject members{{"status", "error"}, {"message", std::string(message)}};
  return HttpReply{status, JSON_CONTENT_TYPE, formats::to_json(formats::JsonValue(members)), true};
}

HttpReply layer_error_reply(int status, const std::string& message, bool send_body) {
  // The message can carry text straight from the request, such as the line parse_request_head
  // quotes, so it is escaped before it enters the page. The page adds the full stop itself.
  std::string body = fmt::format(
      "<!DOCTYPE HTML>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<title>Error response</title>\n</head>\n<body>\n<h1>Error response</h1>\n"
      "<p>Error code: {}</p>\n<p>Message: {}.</p>\n</body>\n</html>\n",
      status, html_escape(message));
  return HttpReply{status, "text/html;charset=utf-8", std::move(body), send_body};
}

HttpReply run_guarded(const std::function<HttpReply()>& fn) {
  // Handlers are tried in order: bad_variant_access derives from std::exception, so below the
  // general handler it would be answered with 500 instead of 400.
  try {
    return fn();
  } catch (const formats::RequestError& e) {
    platform::console_out(std::string("[KAVREL LOG REQUEST ERROR] ") + e.what());
    return error_reply(400, e.what());
  } catch (const std::bad_variant_access& e) {
    platform::console_out(std::string("[KAVREL LOG REQUEST ERROR] ") + e.what());
    return error_reply(400, e.what());
  } catch (const std::exception& e) {
    platform::console_out(std::string("[KAVREL LOG SERVER ERROR] ") + e.what());
    return error_reply(500, e.what());
  } catch (...) {
    platform::console_out("[KAVREL LOG SERVER ERROR] unknown error");
    return error_reply(500, "unknown error");
  }
}

std::string serialize_reply(const HttpReply& reply) {
  std::string out = fmt::format("HTTP/1.0 {} {}\r\nServer: {}\r\nDate: {}\r\n", reply.status,
                                reason_phrase(reply.status), SERVER_NAME, http_date());
  for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
  if (reply.content_type.rfind("text/html", 0) == 0) out += "Connection: close\r\n";
  // The length is stated even when send_body is false, so a reply to HEAD announces the size of
  // the body it leaves out.
  const std::uint64_t length = reply.body_source ? reply.body_source->size() : reply.body.size();
  out += fmt::format("Content-Type: {}\r\nContent-Length: {}\r\n\r\n", reply.content_type, length);
  if (reply.send_body && !reply.body_source) out += reply.body;
  return out;
}

ReplyPieces::ReplyPieces(const HttpReply& reply)
    : bytes_(serialize_reply(reply)), source_(reply.send_body ? reply.body_source : nullptr) {}

// With a 200-byte head and a source of 100000 bytes, the first call gives 200 + 65536 bytes, the
// second the remaining 34464, and the third an empty view. Each call reuses bytes_, which is why
// the previous view becomes invalid.
std::string_view ReplyPieces::next() {
  std::size_t filled = 0;
  if (!started_) {
    started_ = true;
    filled = bytes_.size();  // the head (or the whole reply) goes out with the first piece
  }
  if (source_) {
    bytes_.resize(filled + PIECE);
    // A read may return less than was asked for, so the piece is filled until it is full or the
    // source ends.
    while (filled < bytes_.size()) {
      const std::size_t n = source_->read(bytes_.data() + filled, bytes_.size() - filled);
      if (n == 0) {
        source_.reset();
        break;
      }
      filled += n;
    }
  }
  bytes_.resize(filled);
  return bytes_;
}

std::string reason_phrase(int status) {
  auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
  return std::string(reason.data(), reason.size());
}

void log_request_line(const std::string& request_line, int status) {
  platform::console_out(fmt::format("[KAVREL HTTP] \"{}\" {} -", request_line, status));
}

}  // namespace kavrel::http
