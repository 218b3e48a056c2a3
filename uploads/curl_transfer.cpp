// The curl handle and options shared by the HttpsClient's requests.
#include "uploads/curl_transfer.h"

#include <mutex>

#include "text/text.h"
#include "uploads/http_client.h"

namespace kavrel::uploads {
namespace {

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

CurlTransfer::CurlTransfer(const std::string& ca_file, std::stop_token stop, std::string extra_ca_file)
    : stop_(std::move(stop)), extra_ca_file_(std::move(extra_ca_file)) {
  global_init();
  curl_.reset(curl_easy_init());
  if (!curl_) throw HttpError("cannot create an HTTP client handle");
  CURL* h = curl_.get();
  check_curl(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https"));
  // Redirects are followed by the caller, one at a time, so that each target is checked first.
  check_curl(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L));
  check_curl(curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L));
  check_curl(curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L));
  check_curl(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, HTTP_CONNECT_TIMEOUT_SECONDS));
  check_curl(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
  check_curl(curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text_));
  // libcurl calls this about once a second or more often, also while it waits for the reply.
  check_curl(curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L));
  check_curl(curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress));
  check_curl(curl_easy_setopt(h, CURLOPT_XFERINFODATA, &stop_));
  if (!ca_file.empty()) check_curl(curl_easy_setopt(h, CURLOPT_CAINFO, ca_file.c_str()));
  // The CA file in force now (libcurl's built-in bundle, or none where the system's store serves,
  // as with Schannel), to be set again after a try with the extra CA file.
  char* current = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_CAINFO, &current) == CURLE_OK && current) base_ca_file_ = current;
  if (!ca_file.empty()) base_ca_file_ = ca_file;
}

// The extra CA file is tried in a second handshake, not given beside the store in one: libcurl's
// CAINFO replaces the default bundle, and with Schannel a CA file is the only set of roots.
CURLcode CurlTransfer::perform() {
  CURL* h = curl_.get();
  first_failure_.clear();
  error_text_[0] = '\0';
  CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_PEER_FAILED_VERIFICATION || extra_ca_file_.empty()) return rc;
  first_failure_ = error_description(rc);
  check_curl(curl_easy_setopt(h, CURLOPT_CAINFO, extra_ca_file_.c_str()));
  error_text_[0] = '\0';
  rc = curl_easy_perform(h);
  check_curl(curl_easy_setopt(h, CURLOPT_CAINFO, base_ca_file_.empty() ? nullptr : base_ca_file_.c_str()));
  if (rc == CURLE_OK) first_failure_.clear();
  return rc;
}

std::string CurlTransfer::error_description(CURLcode rc) const {
  std::string description = curl_easy_strerror(rc);
  if (error_text_[0]) description += std::string(": ") + error_text_;
  if (!first_failure_.empty()) description = first_failure_ + "; with HTTPS_CA_FILE: " + description;
  return description;
}

std::string url_part(const std::string& url, CURLUPart which) {
  const CurlUrl u(curl_url());
  CurlText part;
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
      curl_url_get(u.get(), which, part.put(), 0) != CURLUE_OK || !part) {
    return "";
  }
  return text::lower_ascii(part.get());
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
