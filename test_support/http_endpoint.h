// A plain-HTTP endpoint on 127.0.0.1 for the upload tests, on every platform: answers each
// request from a table by path (a body may be made from the request's) and keeps every
// request it received. Its own thread serves one connection at a time; the test's thread reads
// the requests.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kavrel::test_support {

class HttpEndpoint {
 public:
  struct Reply {
    int status = 200;
    std::string reason = "OK";
    std::string content_type = "text/plain";
    std::string body;
    // Set: the body is made from the request's body (an endpoint that echoes the form).
    std::function<std::string(const std::string& request_body)> from_request;
    // Set: no Content-Length, so the body ends where the connection closes (as a reply cut short
    // in transit looks to the client).
    bool without_length = false;
  };
  struct Request {
    std::string method, path, body;
    std::vector<std::pair<std::string, std::string>> headers;
    // The value of a header, the name compared without case.
    std::optional<std::string> header(const std::string& name) const;
  };

  // Answers a request by what it holds (its query, say); nullopt leaves it to the table. Runs
  // on the endpoint's thread and may block it (a stalled service) until the test lets it go.
  using Route = std::function<std::optional<Reply>(const Request& request)>;

  // Paths not in the table get 404 Not Found. The path of a request includes its query.
  explicit HttpEndpoint(std::map<std::string, Reply> replies, Route route = {});
  ~HttpEndpoint();  // stops serving and joins the thread
  HttpEndpoint(const HttpEndpoint&) = delete;
  HttpEndpoint& operator=(const HttpEndpoint&) = delete;

  // http://127.0.0.1:<port>
  std::string base_url() const;
  // The requests so far, oldest first.
  std::vector<Request> requests() const;
  void clear_requests();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kavrel::test_support
