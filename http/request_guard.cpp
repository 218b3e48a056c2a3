// Host and Origin checks of every request: the decision on the head, and the refusal replies.
#include "http/request_guard.h"

#include <boost/asio/ip/address_v6.hpp>

#include <algorithm>
#include <utility>

#include "platform/console.h"
#include "text/text.h"

namespace kavrel::http {
namespace {

// Longest piece of a refused value shown on the console; the rest is cut off.
constexpr std::size_t SHOWN_LIMIT = 200;

// Counts bytes: a value of 250 is shown as its first 200 followed by three dots.
std::string shown_text(std::string_view value) {
  if (value.size() <= SHOWN_LIMIT) return std::string(value);
  return std::string(value.substr(0, SHOWN_LIMIT)) + "...";
}

bool is_ipv4_literal(std::string_view text) {
  int parts = 0;
  while (true) {
    const std::size_t dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    if (part.empty() || part.size() > 3 || !text::is_ascii_digits(part) || std::stoi(std::string(part)) > 255) {
      return false;
    }
    ++parts;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return parts == 4;
}

bool is_ipv6_literal(std::string_view text) {
  boost::system::error_code ec;
  boost::asio::ip::make_address_v6(std::string(text), ec);
  return !ec;
}

// A port after the host: empty, or up to five digits.
bool is_port(std::string_view text) { return text.size() <= 5 && (text.empty() || text::is_ascii_digits(text)); }

// RequestHead::field returns only the first match, so a repeated field has to be found by
// counting.
int count_fields(const RequestHead& head, std::string_view name) {
  const std::string wanted = text::lower_ascii(name);
  return static_cast<int>(std::count_if(head.fields.begin(), head.fields.end(), [&](const auto& field) {
    return text::lower_ascii(field.first) == wanted;
  }));
}

bool is_top_level_get(const RequestHead& head) {
  return head.method == "GET" && text::lower_ascii(head.field("Sec-Fetch-Mode").value_or("")) == "navigate" &&
         text::lower_ascii(head.field("Sec-Fetch-Dest").value_or("")) == "document";
}

}  // namespace

bool host_allowed(std::string_view host, const std::vector<std::string>& allowed_names) {
  std::string_view name;
  // An IPv6 address contains colons itself, so it is handled before the split at the first colon.
  // For "[::1]:8080" the rest is ":8080" and the address tested is "::1".
  if (!host.empty() && host.front() == '[') {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    const std::string_view rest = host.substr(close + 1);
    if (!rest.empty() && (rest.front() != ':' || !is_port(rest.substr(1)))) return false;
    return is_ipv6_literal(host.substr(1, close - 1));
  }
  const std::size_t colon = host.find(':');
  name = host.substr(0, colon);
  if (colon != std::string_view::npos && !is_port(host.substr(colon + 1))) return false;
  // Addresses are tested before the trailing dot is dropped, so "10.0.0.1." does not count as an
  // address and is only looked up as a name.
  if (is_ipv4_literal(name)) return true;
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  if (name.empty()) return false;
  // Only the host is lowered here; an entry of allowed_names with a capital letter would never
  // match.
  const std::string lower = text::lower_ascii(name);
  return std::find(allowed_names.begin(), allowed_names.end(), lower) != allowed_names.end();
}

GuardDecision judge_request(const RequestHead& head, const std::vector<std::string>& allowed_names) {
  const std::optional<std::string> host = head.field("Host");
  // A repeated Host is refused even if its first value is allowed, because the others were not
  // judged.
  if (host && (count_fields(head, "Host") > 1 || !host_allowed(*host, allowed_names))) {
    return {Verdict::foreign_host, shown_text(*host)};
  }
  if (const std::optional<std::string> origin = head.field("Origin")) {
    const bool own = host && count_fields(head, "Origin") == 1 &&
                     text::lower_ascii(*origin) == "http://" + text::lower_ascii(*host);
    if (!own) return {Verdict::cross_site, "Origin: " + shown_text(*origin)};
    return {};
  }
  // Reached only without an Origin. A client that sends no Sec-Fetch-Site yields an empty string
  // here and is served.
  if (text::lower_ascii(head.field("Sec-Fetch-Site").value_or("")) == "cross-site" && !is_top_level_get(head)) {
    return {Verdict::cross_site, "Sec-Fetch-Site: cross-site"};
  }
  return {};
}

RequestGuard lan_request_guard(std::vector<std::string> allowed_names) {
  // The guard owns its list of names, so it does not depend on the caller's vector. An empty
  // result means that the request may go on.
  return [names = std::move(allowed_names)](const RequestHead& head) -> std::optional<HttpReply> {
    const GuardDecision decision = judge_request(head, names);
    if (decision.verdict == Verdict::serve) return std::nullopt;
    HttpReply reply;
    if (decision.verdict == Verdict::foreign_host) {
      platform::console_out("[KAVREL HTTP] Host not allowed (Host: " + decision.shown + ")");
      reply = error_reply(421, "Host not allowed");
    } else {
      platform::console_out("[KAVREL HTTP] Cross-site request refused (" + decision.shown + ")");
      reply = error_reply(403, "Cross-site request refused");
    }
    // error_reply leaves send_body true, so this has to follow it.
    reply.send_body = head.method != "HEAD";
    return reply;
  };
}

}  // namespace kavrel::http
