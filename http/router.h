// The router from path to handler: the composition root registers its routes once, before the
// listener starts; the listener's I/O and route threads then only read it (several at once). It
// knows no route of its own: a path nobody registered is 404.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/reply.h"
#include "http/request_head.h"

namespace kavrel::http {

// A GET handler gets the head; a POST handler also gets the body bytes (Content-Length of them,
// or fewer when the peer closed first). Both run inside run_guarded.
using GetHandler = std::function<HttpReply(const RequestHead& head)>;
using PostHandler = std::function<HttpReply(const RequestHead& head, std::string_view body)>;

// Looks at every request head before it is routed (and before any body byte is read): a reply
// that ends the request there, or nothing to let it through. Runs on the listener's I/O thread;
// it must be quick and touch no shared state.
using RequestGuard = std::function<std::optional<HttpReply>(const RequestHead& head)>;

// POST, before any body byte is read: a final reply (404, or 400 for the Content-Length rules),
// or the number of body bytes to read.
struct PostPlan {
  std::optional<HttpReply> reply;
  std::size_t body_length = 0;
};

class Router {
 public:
  // Registers a handler for an exact path (no query, no trailing slash variants).
  void get(std::string path, GetHandler handler);
  // The same for a handler that answers from constant data: it touches no logbook, takes no
  // lock a route may hold and never waits. It runs on the listener's I/O thread that read the
  // request, without the hop to a route thread, so it answers even while every route thread is
  // busy.
  void get_inline(std::string path, GetHandler handler);
  // The same, also taking the path followed by "?" and a query, which the handler reads from
  // head.target.
  void get_with_query(std::string path, GetHandler handler);
  void post(std::string path, PostHandler handler);
  // The guard every request passes first (none by default: every request is routed).
  void guard(RequestGuard guard);

  // The guard's reply for a request that goes no further, or nothing.
  std::optional<HttpReply> screen(const RequestHead& head) const;

  // GET: the handler of the exact path, or 404 "Not found".
  HttpReply handle_get(const RequestHead& head) const;
  // Whether the GET's handler was registered with get_inline (an unknown path: no).
  bool get_runs_inline(const RequestHead& head) const;
  // POST: 404 for an unknown path; otherwise the Content-Length rules (above 0, at most
  // BODY_LIMIT, a whole number) decide whether the body is read at all.
  PostPlan plan_post(const RequestHead& head) const;
  // POST with its body read: the path's handler (plan_post said it has one).
  HttpReply handle_post_body(const RequestHead& head, std::string_view body) const;

 private:
  template <class Handler>
  struct Route {
    std::string path;
    Handler handler;
    bool takes_query = false;
    bool runs_inline = false;
  };
  std::vector<Route<GetHandler>> gets_;
  std::vector<Route<PostHandler>> posts_;
  RequestGuard guard_;
};

}  // namespace kavrel::http
