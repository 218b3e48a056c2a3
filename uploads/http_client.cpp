// libcurl form posts with RAII handles; reply body kept up to MAX_KEPT_BODY bytes.
#include "uploads/http_client.h"

#include <curl/curl.h>

#include <memory>

#include "text/text.h"
#include "uploads/curl_transfer.h"

namespace kavrel::uploads {
namespace {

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
    if (text::lower_ascii(line.substr(0, colon)) == "content-type") {
      r->reply->content_type = text::trim(line.substr(colon + 1));
    }
  }
  return n;
}

std::string utf8_with_replacement(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t len = text::utf8_sequence_length(bytes.substr(i));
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

namespace {

// The request set up on the transfer's handle (its body among it), with the headers: performed,
// redirects followed under the client's rules, the final reply returned.
UploadReply perform_post(CurlTransfer& transfer, const std::string& url, curl_slist* headers,
                         const std::string& user_agent, bool fail_on_error_status) {
  CURL* h = transfer.handle();
  UploadReply reply;
  Receiver receiver{&reply};

  check_curl(curl_easy_setopt(h, CURLOPT_URL, url.c_str()));
  check_curl(curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers));
  check_curl(curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https"));
  check_curl(curl_easy_setopt(h, CURLOPT_TIMEOUT, HTTP_REQUEST_TIMEOUT_SECONDS));
  check_curl(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body));
  check_curl(curl_easy_setopt(h, CURLOPT_WRITEDATA, &receiver));
  check_curl(curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header));
  check_curl(curl_easy_setopt(h, CURLOPT_HEADERDATA, &receiver));
  if (!user_agent.empty()) check_curl(curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent.c_str()));

  std::string current = url;
  bool posting = true;
  for (long redirects = 0;; ++redirects) {
    reply.body.clear();
    reply.body_size = 0;
    CURLcode rc = transfer.perform();
    if (rc == CURLE_ABORTED_BY_CALLBACK) throw HttpError("Request cut: the server is stopping");
    if (rc != CURLE_OK) throw HttpError(transfer.error_description(rc));
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
    char* location = nullptr;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
    if (!is_redirect_status(reply.status) || !location) break;
    if (redirects == HTTP_MAX_REDIRECTS) {
      throw HttpError(std::string(curl_easy_strerror(CURLE_TOO_MANY_REDIRECTS)) + ": Maximum (" +
                      std::to_string(HTTP_MAX_REDIRECTS) + ") redirects followed");
    }
    std::string next = location;
    // A 307 or 308 sends the form again, account secrets included.
    check_redirect(current, next, "the form");
    // As browsers do: 303 always, and 301 and 302 after a POST, go on with a GET.
    if (reply.status == 303 || (posting && (reply.status == 301 || reply.status == 302))) {
      check_curl(curl_easy_setopt(h, CURLOPT_HTTPGET, 1L));
      posting = false;
    }
    check_curl(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https"));
    check_curl(curl_easy_setopt(h, CURLOPT_URL, next.c_str()));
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

// No "Expect: 100-continue" round trip for larger forms.
CurlList post_headers() { return CurlList(curl_slist_append(nullptr, "Expect:")); }

}  // namespace

UploadReply HttpsClient::post_form(const std::string& url, const std::vector<FormPart>& parts,
                                   const std::string& user_agent, bool fail_on_error_status,
                                   std::stop_token stop) const {
  // A service without a URL is not set up: libcurl's own failure, without building a request.
  if (url.empty()) throw HttpError(curl_easy_strerror(CURLE_URL_MALFORMAT));
  CurlTransfer transfer(ca_file_, std::move(stop), extra_ca_file_);
  CURL* h = transfer.handle();

  CurlMime mime(curl_mime_init(h));
  if (!mime) throw HttpError("cannot create the form");
  for (const FormPart& p : parts) {
    curl_mimepart* part = curl_mime_addpart(mime.get());
    if (!part) throw HttpError("cannot create the form");
    check_curl(curl_mime_name(part, p.name.c_str()));
    check_curl(curl_mime_data(part, p.value.data(), p.value.size()));
    if (p.filename) check_curl(curl_mime_filename(part, p.filename->c_str()));
  }
  check_curl(curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get()));
  const CurlList headers = post_headers();
  return perform_post(transfer, url, headers.get(), user_agent, fail_on_error_status);
}

UploadReply HttpsClient::post_urlencoded(const std::string& url,
                                         const std::vector<std::pair<std::string, std::string>>& fields,
                                         const std::string& user_agent, bool fail_on_error_status,
                                         std::stop_token stop) const {
  if (url.empty()) throw HttpError(curl_easy_strerror(CURLE_URL_MALFORMAT));
  CurlTransfer transfer(ca_file_, std::move(stop), extra_ca_file_);
  CURL* h = transfer.handle();
  // libcurl sends this body (and its Content-Type) with every POST of the request, redirects too.
  const std::string body = url_query(fields);
  check_curl(curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())));
  check_curl(curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str()));
  const CurlList headers = post_headers();
  return perform_post(transfer, url, headers.get(), user_agent, fail_on_error_status);
}

std::string reply_text(const UploadReply& reply) {
  std::string type = text::lower_ascii(reply.content_type);
  auto pos = type.find("charset=");
  if (pos != std::string::npos) {
    std::string charset = type.substr(pos + 8);
    charset = charset.substr(0, charset.find(';'));
    charset = text::trim(charset);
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
