// libcurl form posts with RAII handles; reply body kept up to MAX_KEPT_BODY bytes.
#include "uploads/http_client.h"

#include "platform/immortal.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "text/text.h"

namespace kavrel::uploads {
using namespace kavrel::text;
using namespace kavrel::platform;
namespace {

struct CurlDeleter {
  void operator()(CURL* h) const noexcept { curl_easy_cleanup(h); }
};
struct MimeDeleter {
  void operator()(curl_mime* m) const noexcept { curl_mime_free(m); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const noexcept { curl_url_cleanup(u); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const noexcept { curl_slist_free_all(l); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using MimeHandle = std::unique_ptr<curl_mime, MimeDeleter>;
using SlistHandle = std::unique_ptr<curl_slist, SlistDeleter>;

std::mutex& ca_file_mutex() {
  static platform::Immortal<std::mutex> m;
  return *m;
}
std::string& ca_file() {
  static platform::Immortal<std::string> path;
  return *path;
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Receiver {
  UploadReply* reply;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* r = static_cast<Receiver*>(user);
  size_t n = size * count;
  UploadReply& reply = *r->reply;
  if (reply.body.size() < MAX_KEPT_BODY) {
    reply.body.append(data, std::min(n, MAX_KEPT_BODY - reply.body.size()));
  }
  reply.body_size += n;
  return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* r = static_cast<Receiver*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.substr(0, 5) == "HTTP/") {
    // A new response (redirect, interim reply): its reason phrase and headers replace the old.
    r->reply->reason.clear();
    r->reply->content_type.clear();
    auto first = line.find(' ');
    auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second != std::string_view::npos) r->reply->reason = std::string(line.substr(second + 1));
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    if (lower_ascii(line.substr(0, colon)) == "content-type") {
      r->reply->content_type = trim(line.substr(colon + 1));
    }
  }
  return n;
}

// A part of url (scheme or host, lower case) as libcurl reads it; empty when it has none.
std::string url_part(const std::string& url, CURLUPart which) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  char* part = nullptr;
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
      curl_url_get(u.get(), which, &part, 0) != CURLUE_OK || !part) {
    return "";
  }
  std::string text = lower_ascii(part);
  curl_free(part);
  return text;
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The next URL of a redirect from `from`: only https, and only to the same host, since a
// redirect of 307 or 308 sends the form again, account secrets included.
void check_redirect(const std::string& from, const std::string& to) {
  std::string scheme = url_part(to, CURLUPART_SCHEME);
  std::string host = url_part(to, CURLUPART_HOST);
  if (scheme != "https") {
    throw HttpError("Redirect refused: only https is followed (" + scheme + "://" + host + ")");
  }
  if (host.empty() || host != url_part(from, CURLUPART_HOST)) {
    throw HttpError("Redirect refused: the form is not sent to another host (" + host + ")");
  }
}

// Non-zero ends the transfer: the stop token (XFERINFODATA) was asked to stop.
int on_progress(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::stop_token*>(stop)->stop_requested() ? 1 : 0;
}

void check(CURLcode rc) {
  if (rc != CURLE_OK) throw HttpError(std::string("cannot prepare the request: ") + curl_easy_strerror(rc));
}

std::string utf8_with_replacement(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t len = utf8_sequence_length(bytes.substr(i));
    if (len == 0) {
      out += "\xEF\xBF\xBD";  // one replacement per byte that starts no sequence
      ++i;
      continue;
    }
    out.append(bytes.substr(i, len));
    i += len;
  }
  return out;
}

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace

void set_http_ca_file_for_testing(std::string path) {
  std::lock_guard lock(ca_file_mutex());
  ca_file() = std::move(path);
}

UploadReply post_form(const std::string& url, const std::vector<FormPart>& parts,
                    const std::string& user_agent, bool fail_on_error_status, std::stop_token stop) {
  // A service without a URL is not set up: libcurl's own failure, without building a request.
  if (url.empty()) throw HttpError(curl_easy_strerror(CURLE_URL_MALFORMAT));
  global_init();
  CurlHandle curl(curl_easy_init());
  if (!curl) throw HttpError("cannot create an HTTP client handle");
  CURL* h = curl.get();

  MimeHandle mime(curl_mime_init(h));
  if (!mime) throw HttpError("cannot create the form");
  for (const FormPart& p : parts) {
    curl_mimepart* part = curl_mime_addpart(mime.get());
    if (!part) throw HttpError("cannot create the form");
    check(curl_mime_name(part, p.name.c_str()));
    check(curl_mime_data(part, p.value.data(), p.value.size()));
    if (p.filename) check(curl_mime_filename(part, p.filename->c_str()));
  }

  SlistHandle headers;
  // No "Expect: 100-continue" round trip for larger forms.
  headers.reset(curl_slist_append(nullptr, "Expect:"));

  UploadReply reply;
  Receiver receiver{&reply};
  char error_text[CURL_ERROR_SIZE] = {};

  check(curl_easy_setopt(h, CURLOPT_URL, url.c_str()));
  check(curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get()));
  check(curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()));
  check(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https"));
  // Redirects are followed here, one at a time, so that each target is checked first.
  check(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L));
  check(curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https"));
  check(curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L));
  check(curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L));
  check(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, HTTP_CONNECT_TIMEOUT_SECONDS));
  check(curl_easy_setopt(h, CURLOPT_TIMEOUT, HTTP_REQUEST_TIMEOUT_SECONDS));
  check(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
  check(curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text));
  check(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body));
  check(curl_easy_setopt(h, CURLOPT_WRITEDATA, &receiver));
  check(curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header));
  check(curl_easy_setopt(h, CURLOPT_HEADERDATA, &receiver));
  if (!user_agent.empty()) check(curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent.c_str()));
  // libcurl calls this about once a second or more often, also while it waits for the reply.
  check(curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L));
  check(curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress));
  check(curl_easy_setopt(h, CURLOPT_XFERINFODATA, &stop));
  {
    std::lock_guard lock(ca_file_mutex());
    if (!ca_file().empty()) check(curl_easy_setopt(h, CURLOPT_CAINFO, ca_file().c_str()));
  }

  std::string current = url;
  bool posting = true;
  for (long redirects = 0;; ++redirects) {
    reply.body.clear();
    reply.body_size = 0;
    error_text[0] = '\0';
    CURLcode rc = curl_easy_perform(h);
    if (rc == CURLE_ABORTED_BY_CALLBACK) throw HttpError("Request cut: the server is stopping");
    if (rc != CURLE_OK) {
      std::string description = curl_easy_strerror(rc);
      if (error_text[0]) description += std::string(": ") + error_text;
      throw HttpError(description);
    }
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
    char* location = nullptr;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
    if (!is_redirect(reply.status) || !location) break;
    if (redirects == HTTP_MAX_REDIRECTS) {
      throw HttpError(std::string(curl_easy_strerror(CURLE_TOO_MANY_REDIRECTS)) + ": Maximum (" +
                      std::to_string(HTTP_MAX_REDIRECTS) + ") redirects followed");
    }
    std::string next = location;
    check_redirect(current, next);
    // As browsers do: 303 always, and 301 and 302 after a POST, go on with a GET.
    if (reply.status == 303 || (posting && (reply.status == 301 || reply.status == 302))) {
      check(curl_easy_setopt(h, CURLOPT_HTTPGET, 1L));
      posting = false;
    }
    check(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https"));
    check(curl_easy_setopt(h, CURLOPT_URL, next.c_str()));
    current = std::move(next);
  }
  char* effective = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) {
    reply.url = effective;
  } else {
    reply.url = current;
  }
  if (fail_on_error_status && reply.status >= 400 && reply.status <= 599) {
    throw HttpError(std::to_string(reply.status) +
                    (reply.status < 500 ? " Client Error: " : " Server Error: ") + reply.reason +
                    " for url: " + reply.url);
  }
  return reply;
}

std::string reply_text(const UploadReply& reply) {
  std::string type = lower_ascii(reply.content_type);
  auto pos = type.find("charset=");
  if (pos != std::string::npos) {
    std::string charset = type.substr(pos + 8);
    charset = charset.substr(0, charset.find(';'));
    charset = trim(charset);
    if (!charset.empty() && (charset.front() == '"' || charset.front() == '\'')) {
      charset = charset.substr(1, charset.size() >= 2 ? charset.size() - 2 : 0);
    }
    if (charset == "iso-8859-1" || charset == "latin-1" || charset == "latin1" ||
        charset == "us-ascii") {
      return latin1_to_utf8(reply.body);
    }
  }
  return utf8_with_replacement(reply.body);
}

}  // namespace kavrel::uploads
