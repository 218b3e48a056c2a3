// libcurl GET with RAII handles: the redirects are followed here one at a time so that each
// target is checked before anything is sent to it.
#include "uploads/https_get.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "text/text.h"
#include "uploads/http_client.h"

namespace kavrel::uploads {
namespace {

struct CurlDeleter {
  void operator()(CURL* h) const noexcept { curl_easy_cleanup(h); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const noexcept { curl_url_cleanup(u); }
};

constexpr long MAX_REDIRECTS = 10;

struct Transfer {
  GetReply* reply;
  std::size_t max_body;
  bool too_long = false;
  const std::atomic<bool>* stop;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (t->reply->body.size() + n > t->max_body) {
    t->too_long = true;
    return 0;  // ends the transfer with a write error
  }
  t->reply->body.append(data, n);
  return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  if (line.substr(0, 5) == "HTTP/") t->reply->content_type.clear();
  if (auto colon = line.find(':'); colon != std::string_view::npos &&
                                   text::lower_ascii(line.substr(0, colon)) == "content-type") {
    t->reply->content_type = text::trim(line.substr(colon + 1));
  }
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return t->stop && t->stop->load() ? 1 : 0;
}

struct Parts {
  std::string scheme, host;
};
Parts url_parts(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  Parts parts;
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return parts;
  for (auto [which, out] : {std::pair{CURLUPART_SCHEME, &parts.scheme}, std::pair{CURLUPART_HOST, &parts.host}}) {
    char* part = nullptr;
    if (curl_url_get(u.get(), which, &part, 0) == CURLUE_OK && part) {
      *out = text::lower_ascii(part);
      curl_free(part);
    }
  }
  return parts;
}

bool is_loopback(const std::string& host) {
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]" || host == "::1";
}

void check(CURLcode rc) {
  if (rc != CURLE_OK) throw HttpError(std::string("cannot prepare the request: ") + curl_easy_strerror(rc));
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// An error text without the query of url (it may hold an account's secrets).
std::string without_query(std::string text, const std::string& url) {
  const auto mark = url.find('?');
  if (mark == std::string::npos || mark + 1 == url.size()) return text;
  const std::string query = url.substr(mark + 1);
  for (std::size_t at; (at = text.find(query)) != std::string::npos;) text.replace(at, query.size(), "[...]");
  return text;
}

}  // namespace

std::string url_query(const std::vector<std::pair<std::string, std::string>>& parameters) {
  global_init();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) throw HttpError("cannot create an HTTP client handle");
  std::string query;
  for (const auto& [name, value] : parameters) {
    if (!query.empty()) query += '&';
    for (const std::string* part : {&name, &value}) {
      char* escaped = curl_easy_escape(curl.get(), part->data(), static_cast<int>(part->size()));
      if (!escaped) throw HttpError("cannot encode the query");
      query += escaped;
      curl_free(escaped);
      if (part == &name) query += '=';
    }
  }
  return query;
}

GetReply https_get(const std::string& url, const GetOptions& options) {
  const Parts first = url_parts(url);
  if (first.scheme != "https" && !(first.scheme == "http" && is_loopback(first.host))) {
    throw HttpError("Only https URLs are used (" + (first.scheme.empty() ? std::string("no scheme") : first.scheme) + ")");
  }
  global_init();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) throw HttpError("cannot create an HTTP client handle");
  CURL* h = curl.get();

  GetReply reply;
  Transfer transfer{&reply, options.max_body, false, options.stop};
  char error_text[CURL_ERROR_SIZE] = {};
  check(curl_easy_setopt(h, CURLOPT_HTTPGET, 1L));
  check(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https"));
  check(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L));
  check(curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L));
  check(curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L));
  check(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, HTTP_CONNECT_TIMEOUT_SECONDS));
  check(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
  check(curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text));
  check(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body));
  check(curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer));
  check(curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header));
  check(curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer));
  check(curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress));
  check(curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer));
  check(curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L));
  check(curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, ""));
  if (!options.ca_file.empty()) check(curl_easy_setopt(h, CURLOPT_CAINFO, options.ca_file.c_str()));

  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  std::string current = url;
  check(curl_easy_setopt(h, CURLOPT_URL, current.c_str()));
  for (long redirects = 0;; ++redirects) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw HttpError(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT));
    check(curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count())));
    reply.body.clear();
    error_text[0] = '\0';
    const CURLcode rc = curl_easy_perform(h);
    if (transfer.too_long) {
      throw HttpError("The reply is longer than " + std::to_string(options.max_body) + " bytes");
    }
    if (rc == CURLE_ABORTED_BY_CALLBACK) throw HttpError("Stopped");
    if (rc != CURLE_OK) {
      std::string description = curl_easy_strerror(rc);
      if (error_text[0]) description += std::string(": ") + error_text;
      throw HttpError(without_query(without_query(description, url), current));
    }
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
    char* location = nullptr;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
    const bool redirect = reply.status == 301 || reply.status == 302 || reply.status == 303 ||
                          reply.status == 307 || reply.status == 308;
    if (!redirect || !location) break;
    if (redirects == MAX_REDIRECTS) throw HttpError(curl_easy_strerror(CURLE_TOO_MANY_REDIRECTS));
    std::string next = location;
    const Parts to = url_parts(next);
    if (to.scheme != "https") throw HttpError("Redirect refused: only https is followed (" + to.scheme + "://" + to.host + ")");
    if (to.host.empty() || to.host != url_parts(current).host) {
      throw HttpError("Redirect refused: the request is not sent to another host (" + to.host + ")");
    }
    check(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https"));
    check(curl_easy_setopt(h, CURLOPT_URL, next.c_str()));
    current = std::move(next);
  }
  return reply;
}

}  // namespace kavrel::uploads
