// The HTTP frame: routing, body rules, JSON decoding, failure mapping and reply bytes.
#include "server/http_frame.h"

#include <boost/beast/http/status.hpp>

#include <ctime>
#include <variant>

#include <fmt/format.h>

#include "server/console.h"
#include "server/errors.h"
#include "server/routes.h"
#include "server/text.h"

namespace kavrel {
namespace {

// Turns a parsed request into reply bytes in steps that the caller runs in order: handle_get() for
// a GET, or plan_post() and, once the body is read, handle_post_body() for a POST, with
// serialize_reply() last. The POST steps report bad input by throwing, and run_guarded() makes a
// reply of it, so the exception does not reach the connection thread. The size limit is applied
// before the body is read, the content checks after.
const char* const JSON_TYPE = "application/json; charset=utf-8";
const char* const SERVER_NAME = "KavrelLogServer/1.0";

std::string http_date() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
#ifdef _WIN32
  // Both variants fill the local tm, in opposite argument order. std::gmtime may return a buffer
  // shared by all threads, which another connection could overwrite before it is formatted.
  gmtime_s(&tm, &now);
#else
  gmtime_r(&now, &tm);
#endif
  // Fixed English names keep the header independent of the process locale, which strftime would
  // follow.
  static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return fmt::format("{}, {:02d} {} {:04d} {:02d}:{:02d}:{:02d} GMT", days[tm.tm_wday], tm.tm_mday,
                     months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// Each input character is looked at once, so the ampersand of an inserted entity is not escaped
// again: "<&" becomes "&lt;&amp;".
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

// Content-Length as a whole number: blanks around it and a leading sign allowed. Values too
// long to hold are reported as "too large" (they are above the body limit anyway).
long long parse_content_length(const std::string& raw) {
  std::string text = trim(raw);
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (!is_ascii_digits(digits)) {
    throw RequestError("invalid literal for int() with base 10: '" + raw + "'");
  }
  // Leading zeros go first, so that the length test below measures the size of the number:
  // "0000000000005" has 13 digits but gives 5.
  std::size_t first_nonzero = digits.find_first_not_of('0');
  digits = first_nonzero == std::string_view::npos ? std::string_view("0") : digits.substr(first_nonzero);
  // Twelve digits always fit a long long, so stoll cannot overflow. Longer numbers become -1 or
  // 16385, and plan_post() refuses both.
  if (digits.size() > 12) return negative ? -1 : BODY_LIMIT + 1;
  long long value = std::stoll(std::string(digits));
  return negative ? -value : value;
}

// Meant for a body that already failed validation. For the bytes 61 62 FF the walk stops at
// position 2 and reports 0xff; if no bad byte is found, it reports 0x00 at the body's length.
std::string describe_utf8_error(std::string_view body) {
  // Walk the body one sequence at a time up to the first byte that starts no valid sequence.
  std::size_t pos = 0;
  while (pos < body.size()) {
    const std::size_t len = utf8_sequence_length(body.substr(pos));
    if (len == 0) break;
    pos += len;
  }
  unsigned char byte = pos < body.size() ? static_cast<unsigned char>(body[pos]) : 0;
  return fmt::format("'utf-8' codec can't decode byte 0x{:02x} in position {}: invalid UTF-8", byte, pos);
}

}  // namespace

HttpReply json_reply(int status, const JsonObject& members) {
  return HttpReply{status, JSON_TYPE, to_json(JsonValue(members)), true};
}

// The message can carry text from the request, such as an unknown method name, so it is escaped
// before it enters the page.
HttpReply layer_error_reply(int status, const std::string& message, bool send_body) {
  std::string body = fmt::format(
      "<!DOCTYPE HTML>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<title>Error response</title>\n</head>\n<body>\n<h1>Error response</h1>\n"
      "<p>Error code: {}</p>\n<p>Message: {}.</p>\n</body>\n</html>\n",
      status, html_escape(message));
  return HttpReply{status, "text/html;charset=utf-8", std::move(body), send_body};
}

// The order of the handlers matters: std::bad_variant_access derives from std::exception, so
// behind that handler a member of the wrong type would be answered with 500 instead of 400.
HttpReply run_guarded(const std::function<HttpReply()>& fn) {
  try {
    return fn();
  } catch (const RequestError& e) {
    console_out(std::string("[KAVREL LOG REQUEST ERROR] ") + e.what());
    return json_reply(400, {{"status", "error"}, {"message", e.what()}});
  } catch (const std::bad_variant_access& e) {
    console_out(std::string("[KAVREL LOG REQUEST ERROR] ") + e.what());
    return json_reply(400, {{"status", "error"}, {"message", e.what()}});
  } catch (const std::exception& e) {
    console_out(std::string("[KAVREL LOG SERVER ERROR] ") + e.what());
    return json_reply(500, {{"status", "error"}, {"message", e.what()}});
  } catch (...) {
    console_out("[KAVREL LOG SERVER ERROR] unknown error");
    return json_reply(500, {{"status", "error"}, {"message", "unknown error"}});
  }
}

HttpReply handle_get(const RequestHead& head) {
  if (head.target == "/health") {
    return json_reply(200, {{"status", "ok"}, {"service", "Kavrel Log Server"}});
  }
  return json_reply(404, {{"status", "error"}, {"message", "Not found"}});
}

PostPlan plan_post(const RequestHead& head) {
  if (head.target != "/satlog" && head.target != "/satsearch" && head.target != "/satlogmanual") {
    return {json_reply(404, {{"status", "error"}, {"message", "Not found"}}), 0};
  }
  PostPlan plan;
  HttpReply reply = run_guarded([&] {
    // A missing header counts as "0" and so ends in the same 400 as an empty body.
    long long length = parse_content_length(head.field("Content-Length").value_or("0"));
    if (length <= 0 || length > BODY_LIMIT) throw RequestError("Empty request body");
    // Set only after the range check, so a nonzero body_length means that the request was
    // accepted.
    plan.body_length = static_cast<std::size_t>(length);
    return HttpReply{};
  });
  // On success the lambda's blank reply is dropped and plan.reply stays empty, which tells the
  // caller to read the body. After a throw body_length is still 0 and the 400 reply is kept.
  if (plan.body_length == 0) plan.reply = std::move(reply);
  return plan;
}

// Relies on plan_post() having checked the target: whatever is neither of the two compared paths
// goes to satlog_route(). The body may be shorter than declared when the peer stopped early; it is
// then decoded as it is.
HttpReply handle_post_body(const RequestHead& head, std::string_view body, const RouteContext& ctx) {
  return run_guarded([&] {
    if (!is_valid_utf8(body)) throw RequestError(describe_utf8_error(body));
    JsonValue data = parse_json(body);
    if (!data.is_object()) throw RequestError("Expected a JSON object");
    if (head.target == "/satlogmanual") return satlogmanual_route(data, ctx);
    if (head.target == "/satsearch") return satsearch_route(data, ctx);
    return satlog_route(data, ctx);
  });
}

std::string serialize_reply(const HttpReply& reply) {
  std::string out = fmt::format("HTTP/1.0 {} {}\r\nServer: {}\r\nDate: {}\r\n", reply.status,
                                reason_phrase(reply.status), SERVER_NAME, http_date());
  if (reply.content_type.rfind("text/html", 0) == 0) out += "Connection: close\r\n";
  // The length is that of the body even when send_body is false, so a HEAD reply announces the
  // page it leaves out.
  out += fmt::format("Content-Type: {}\r\nContent-Length: {}\r\n\r\n", reply.content_type,
                     reply.body.size());
  if (reply.send_body) out += reply.body;
  return out;
}

std::string reason_phrase(int status) {
  auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
  return std::string(reason.data(), reason.size());
}

void log_request_line(const std::string& request_line, int status) {
  console_out(fmt::format("[KAVREL HTTP] \"{}\" {} -", request_line, status));
}

}  // namespace kavrel
