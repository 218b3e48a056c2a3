// Which requests a server on the LAN serves at all, judged on the request head alone before any
// route runs: its Host must be one of the server's own names or an IP address (so that a web
// page whose name was rebound to the server's address gets nothing), and a request sent by a
// page of another origin is refused. Pure functions plus the guard the listener's I/O thread
// calls; the list of names comes from the composition root.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/reply.h"
#include "http/request_head.h"
#include "http/router.h"

namespace kavrel::http {

enum class Verdict {
  serve,
  foreign_host,  // 421 "Host not allowed"
  cross_site,    // 403 "Cross-site request refused"
};

struct GuardDecision {
  Verdict verdict = Verdict::serve;
  std::string shown;  // for the console: the Host value, or the "Origin: ..." that was refused
};

// True when host (a Host header value: name or address, with or without a port) is an IPv4
// address, an IPv6 address in brackets, or one of allowed_names (lower case), compared without
// case and without one trailing dot.
bool host_allowed(std::string_view host, const std::vector<std::string>& allowed_names);

// The decision for one request head:
// - Host: none at all is served (HTTP/1.0 clients may send none); more than one, or one that
//   host_allowed refuses, is a foreign host.
// - Origin: when present (null included) it must be "http://" + the Host value, compared without
//   case; without an Origin, "Sec-Fetch-Site: cross-site" is refused too, except on a GET that
//   opens a page at the top level (a link followed from another site: it can read nothing).
GuardDecision judge_request(const RequestHead& head, const std::vector<std::string>& allowed_names);

// The guard a Router applies to every request: the refusals as JSON replies (421 "Host not
// allowed", 403 "Cross-site request refused", no body to a HEAD), each with one console line
// naming the refused Host or Origin.
RequestGuard lan_request_guard(std::vector<std::string> allowed_names);

}  // namespace kavrel::http
