// The HttpsClient's GET (the LoTW report) and the query builder: the redirects are followed here
// one at a time so that each target is checked before anything is sent to it.
#include <curl/curl.h>

#include <fstream>
#include <memory>

#include "text/text.h"
#include "uploads/curl_transfer.h"
#include "uploads/http_client.h"

namespace kavrel::uploads {
namespace {

constexpr long MAX_REDIRECTS = 10;

struct Receiver {
  GetReply* reply;
  std::size_t max_body;
  std::ofstream* file;  // null: the body goes to reply->body
  bool too_long = false;
  bool write_failed = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* r = static_cast<Receiver*>(user);
  const size_t n = size * count;
  if (r->reply->body_size + n > r->max_body) {
    r->too_long = true;
    return 0;  // ends the transfer with a write error
  }
  if (r->file) {
    if (!r->file->write(data, static_cast<std::streamsize>(n))) {
      r->write_failed = true;
      return 0;
    }
  } else {
    r->reply->body.append(data, n);
  }
  r->reply->body_size += n;
  return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* r = static_cast<Receiver*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  if (line.substr(0, 5) == "HTTP/") r->reply->content_type.clear();
  if (auto colon = line.find(':'); colon != std::string_view::npos &&
                                   text::lower_ascii(line.substr(0, colon)) == "content-type") {
    r->reply->content_type = text::trim(line.substr(colon + 1));
  }
  return n;
}

bool is_loopback(const std::string& host) {
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]" || host == "::1";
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
  CurlTransfer transfer("", {});
  std::string query;
  for (const auto& [name, value] : parameters) {
    if (!query.empty()) query += '&';
    for (const std::string* part : {&name, &value}) {
      const CurlText escaped(curl_easy_escape(transfer.handle(), part->data(), static_cast<int>(part->size())));
      if (!escaped) throw HttpError("cannot encode the query");
      query += escaped.get();
      if (part == &name) query += '=';
    }
  }
  return query;
}

GetReply HttpsClient::get(const std::string& url, const GetOptions& options) const {
  const std::string scheme = url_part(url, CURLUPART_SCHEME);
  if (scheme != "https" && !(scheme == "http" && is_loopback(url_part(url, CURLUPART_HOST)))) {
    throw HttpError("Only https URLs are used (" + (scheme.empty() ? std::string("no scheme") : scheme) + ")");
  }
  CurlTransfer transfer(ca_file_, options.stop, extra_ca_file_);
  CURL* h = transfer.handle();

  GetReply reply;
  std::ofstream file;
  Receiver receiver{&reply, options.max_body, options.body_file.empty() ? nullptr : &file};
  check_curl(curl_easy_setopt(h, CURLOPT_HTTPGET, 1L));
  check_curl(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body));
  check_curl(curl_easy_setopt(h, CURLOPT_WRITEDATA, &receiver));
  check_curl(curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header));
  check_curl(curl_easy_setopt(h, CURLOPT_HEADERDATA, &receiver));
  check_curl(curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, ""));

  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  std::string current = url;
  check_curl(curl_easy_setopt(h, CURLOPT_URL, current.c_str()));
  for (long redirects = 0;; ++redirects) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw HttpError(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT));
    check_curl(curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count())));
    reply.body.clear();
    reply.body_size = 0;
    if (receiver.file) {
      file.close();
      file.clear();
      file.open(options.body_file, std::ios::binary | std::ios::trunc);
      if (!file) throw HttpError("Cannot write the reply to " + options.body_file.string());
    }
    const CURLcode rc = transfer.perform();
    if (receiver.too_long) {
      throw HttpError("The reply is longer than " + std::to_string(options.max_body) + " bytes");
    }
    if (receiver.write_failed || (receiver.file && !file.flush())) {
      throw HttpError("Cannot write the reply to " + options.body_file.string());
    }
    if (rc == CURLE_ABORTED_BY_CALLBACK) throw HttpError("Stopped");
    if (rc != CURLE_OK) throw HttpError(without_query(without_query(transfer.error_description(rc), url), current));
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
    char* location = nullptr;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
    if (!is_redirect_status(reply.status) || !location) break;
    if (redirects == MAX_REDIRECTS) throw HttpError(curl_easy_strerror(CURLE_TOO_MANY_REDIRECTS));
    std::string next = location;
    check_redirect(current, next, "the request");
    check_curl(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https"));
    check_curl(curl_easy_setopt(h, CURLOPT_URL, next.c_str()));
    current = std::move(next);
  }
  if (receiver.file) {
    file.close();
    if (!file) throw HttpError("Cannot write the reply to " + options.body_file.string());
  }
  return reply;
}

}  // namespace kavrel::uploads
