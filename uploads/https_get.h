// One HTTPS GET for the LoTW report (libcurl): https only (plain http only to this machine's
// loopback address), certificates checked, redirects followed only over https to the same host,
// one time limit for the whole exchange, a bounded body, and a stop flag that cuts it short.
// Any thread; each call uses its own curl handle. Error texts never hold the URL's query.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace kavrel::uploads {

struct GetOptions {
  std::chrono::seconds timeout{60};     // the whole exchange, redirects included
  std::size_t max_body = 256u << 20;    // a longer body is an error, never cut
  std::string ca_file;                  // empty: the system's certificate store
  const std::atomic<bool>* stop = nullptr;  // set: the transfer ends within a second
};

struct GetReply {
  long status = 0;
  std::string content_type;
  std::string body;
};

// Throws HttpError (uploads/http_client.h).
GetReply https_get(const std::string& url, const GetOptions& options);

// Query text: name=value pairs joined by "&", each part percent-encoded.
std::string url_query(const std::vector<std::pair<std::string, std::string>>& parameters);

}  // namespace kavrel::uploads
