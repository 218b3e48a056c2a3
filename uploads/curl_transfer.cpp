// The curl handle and options shared by the HttpsClient's requests.
#include "uploads/curl_transfer.h"

#include <mutex>

#include "text/text.h"
#include "uploads/http_client.h"

namespace kavrel::uploads {
namespace {

// Prepares a libcurl easy handle, runs it and words its errors, and decides which redirects may be
// followed. The constructor sets the options that stay the same for each request; the caller adds
// its own through handle() and then calls perform(), again for each redirect hop. A stop request
// reaches a running transfer through the progress callback, which reads the token stored in the
// object.
struct UrlDeleter {
  void operator()(CURLU* u) const noexcept { curl_url_cleanup(u); }
};

// libcurl needs its global set-up before the first handle is made. call_once makes threads that
// construct at the same time wait until it is done.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Non-zero ends the transfer: the stop token (XFERINFODATA) was asked to stop.
int on_progress(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::stop_token*>(stop)->stop_requested() ? 1 : 0;
}

}  // namespace

void check_curl(CURLcode rc) {
  if (rc != CURLE_OK) throw HttpError(std::string("cannot prepare the request: ") + curl_easy_strerror(rc));
}

CurlTransfer::CurlTransfer(const std::string& ca_file, std::stop_token stop) : stop_(std::move(stop)) {
  global_init();
  curl_.reset(curl_easy_init());
  if (!curl_) throw HttpError("cannot create an HTTP client handle");
  CURL* h = curl_.get();
  check_curl(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https"));
  // Redirects are followed by the caller, one at a time, so that each target is checked first.
  check_curl(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L));
  check_curl(curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L));
  // 2 demands that the certificate names the host being contacted; VERIFYPEER alone checks just
  // the chain of trust.
  check_curl(curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L));
  check_curl(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, HTTP_CONNECT_TIMEOUT_SECONDS));
  // Keeps libcurl from using signals for time-outs, which would be unsuitable in a program with
  // several threads.
  check_curl(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
  check_curl(curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text_));
  // libcurl calls this about once a second or more often, also while it waits for the reply.
  check_curl(curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L));
  check_curl(curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress));
  check_curl(curl_easy_setopt(h, CURLOPT_XFERINFODATA, &stop_));
  // With an empty ca_file libcurl keeps its default certificate store.
  if (!ca_file.empty()) check_curl(curl_easy_setopt(h, CURLOPT_CAINFO, ca_file.c_str()));
}

CURLcode CurlTransfer::perform() {
  // The handle is reused across redirects, so without this a detail from an earlier run could be
  // attached to a later error.
  error_text_[0] = '\0';
  return curl_easy_perform(curl_.get());
}

std::string CurlTransfer::error_description(CURLcode rc) const {
  std::string description = curl_easy_strerror(rc);
  if (error_text_[0]) description += std::string(": ") + error_text_;
  return description;
}

std::string url_part(const std::string& url, CURLUPart which) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  char* part = nullptr;
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
      curl_url_get(u.get(), which, &part, 0) != CURLUE_OK || !part) {
    return "";
  }
  // Copied before curl_free releases the part. Lower case lets check_redirect compare hosts
  // without regard to case.
  std::string text = text::lower_ascii(part);
  curl_free(part);
  return text;
}

bool is_redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

void check_redirect(const std::string& from, const std::string& to, const std::string& what) {
  const std::string scheme = url_part(to, CURLUPART_SCHEME);
  const std::string host = url_part(to, CURLUPART_HOST);
  if (scheme != "https") {
    throw HttpError("Redirect refused: only https is followed (" + scheme + "://" + host + ")");
  }
  // url_part gives "" for a URL it cannot read, so two unreadable URLs would compare equal without
  // the test for an empty host.
  if (host.empty() || host != url_part(from, CURLUPART_HOST)) {
    throw HttpError("Redirect refused: " + what + " is not sent to another host (" + host + ")");
  }
}

}  // namespace kavrel::uploads
