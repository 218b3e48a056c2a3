// The router: exact-path lookup, the Content-Length rules of a POST, and the guarded call of
// the route's handler.
#include "http/router.h"

#include <string>
#include <utility>

#include "formats/input_errors.h"
#include "text/text.h"

namespace kavrel::http {
namespace {

// Looks up the handler for a request's path in separate GET and POST tables and returns its reply.
// A POST takes two steps: plan_post decides from the head alone whether to refuse and how many
// body bytes to read, and handle_post_body later runs the handler on them. The guard is applied
// only by screen, which the other methods do not call, so the caller has to ask it first. The
// tables have no lock, so registration must be finished before threads share the router.
const HttpReply& not_found() {
  static const HttpReply reply = error_reply(404, "Not found");
  return reply;
}

template <class Route>
const Route* find_route(const std::vector<Route>& routes, const std::string& target) {
  // Without a question mark, find gives npos and path is the whole target. "/log?n=5" matches a
  // route "/log" only if that route takes a query. Of two matching routes, the one registered
  // first wins.
  const std::string_view path = std::string_view(target).substr(0, target.find('?'));
  for (const Route& route : routes) {
    if (route.path == target || (route.takes_query && route.path == path)) return &route;
  }
  return nullptr;
}

// Content-Length as a whole number: blanks around it and a leading sign allowed. Values too
// long to hold are reported as "too large" (they are above the body limit anyway).
long long parse_content_length(const std::string& raw) {
  const std::string trimmed = text::trim(raw);
  std::string_view digits = trimmed;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (!text::is_ascii_digits(digits)) {
    throw formats::RequestError("invalid literal for int() with base 10: '" + raw + "'");
  }
  // Leading zeros go before the length test, so "00000000000000016" counts as two digits and "000"
  // becomes "0".
  std::size_t first_nonzero = digits.find_first_not_of('0');
  digits = first_nonzero == std::string_view::npos ? std::string_view("0") : digits.substr(first_nonzero);
  // Up to 12 digits fit a long long, so std::stoll below cannot overflow. The values returned for
  // longer numbers lie just outside the range plan_post accepts.
  if (digits.size() > 12) return negative ? -1 : BODY_LIMIT + 1;
  long long value = std::stoll(std::string(digits));
  return negative ? -value : value;
}

}  // namespace

void Router::get(std::string path, GetHandler handler) {
  gets_.push_back({std::move(path), std::move(handler), false});
}

void Router::get_inline(std::string path, GetHandler handler) {
  gets_.push_back({std::move(path), std::move(handler), false, true});
}

void Router::get_with_query(std::string path, GetHandler handler) {
  gets_.push_back({std::move(path), std::move(handler), true});
}

void Router::post(std::string path, PostHandler handler) {
  posts_.push_back({std::move(path), std::move(handler), false});
}

void Router::guard(RequestGuard guard) { guard_ = std::move(guard); }

std::optional<HttpReply> Router::screen(const RequestHead& head) const {
  // Calling an empty std::function would throw, so without a guard every request passes.
  if (!guard_) return std::nullopt;
  return guard_(head);
}

HttpReply Router::handle_get(const RequestHead& head) const {
  const auto* route = find_route(gets_, head.target);
  if (!route) return not_found();
  return run_guarded([&] { return route->handler(head); });
}

bool Router::get_runs_inline(const RequestHead& head) const {
  const auto* route = find_route(gets_, head.target);
  return route && route->runs_inline;
}

PostPlan Router::plan_post(const RequestHead& head) const {
  // The path is checked before the length, so an unknown path gets 404 even when its
  // Content-Length is malformed.
  if (!find_route(posts_, head.target)) return {not_found(), 0};
  PostPlan plan;
  HttpReply reply = run_guarded([&] {
    long long length = parse_content_length(head.field("Content-Length").value_or("0"));
    if (length <= 0 || length > BODY_LIMIT) throw formats::RequestError("Empty request body");
    plan.body_length = static_cast<std::size_t>(length);
    return HttpReply{};
  });
  // Accepted lengths run from 1 to 16384, so a body_length still at 0 means that the lambda threw
  // and reply holds the 400. After success, reply is only an empty placeholder and is dropped. A
  // missing Content-Length counts as "0" and is refused.
  if (plan.body_length == 0) plan.reply = std::move(reply);
  return plan;
}

HttpReply Router::handle_post_body(const RequestHead& head, std::string_view body) const {
  const auto* route = find_route(posts_, head.target);
  if (!route) return not_found();
  return run_guarded([&] { return route->handler(head, body); });
}

}  // namespace kavrel::http
