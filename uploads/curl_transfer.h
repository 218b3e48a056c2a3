// One libcurl easy handle with the set-up that every request of the HttpsClient shares: the
// certificate checks against the client's CA file, the connect time-out, no signals, an error
// buffer and a progress callback that ends the transfer once a stop is requested; plus the
// redirect rule both requests follow; and the owners of libcurl's handles. Used only inside
// http_client.cpp and https_get.cpp, on the calling thread.
#pragma once

#include <curl/curl.h>

#include <stop_token>
#include <string>

#include "platform/unique_handle.h"

namespace kavrel::uploads {

// Each libcurl handle is freed by its own function when its owner goes.
struct CurlCloser {
  static void close(CURL* easy) noexcept { curl_easy_cleanup(easy); }
  static void close(CURLU* url) noexcept { curl_url_cleanup(url); }
  static void close(curl_mime* form) noexcept { curl_mime_free(form); }
  static void close(curl_slist* list) noexcept { curl_slist_free_all(list); }
  static void close(char* text) noexcept { curl_free(text); }  // text libcurl allocated
};
using CurlEasy = platform::UniqueHandle<CURL*, CurlCloser>;
using CurlUrl = platform::UniqueHandle<CURLU*, CurlCloser>;
using CurlMime = platform::UniqueHandle<curl_mime*, CurlCloser>;
using CurlList = platform::UniqueHandle<curl_slist*, CurlCloser>;
using CurlText = platform::UniqueHandle<char*, CurlCloser>;

// Throws HttpError "cannot prepare the request: ..." when a set-up call fails.
void check_curl(CURLcode rc);

class CurlTransfer {
 public:
  // Throws HttpError when libcurl cannot give a handle or refuses an option. extra_ca_file: see
  // HttpsClient; empty: none.
  CurlTransfer(const std::string& ca_file, std::stop_token stop, std::string extra_ca_file = {});
  CurlTransfer(const CurlTransfer&) = delete;  // libcurl holds pointers into it
  CurlTransfer& operator=(const CurlTransfer&) = delete;

  CURL* handle() const { return curl_.get(); }
  // curl_easy_perform with the error buffer cleared first. A peer that the CA file (or the
  // system's store) does not verify is tried once more against the extra CA file alone; the next
  // perform starts from the first again.
  CURLcode perform();
  // libcurl's text for rc, then ": " and the error buffer's detail when it has one; after both
  // trusts failed, the first one's failure, then "; with HTTPS_CA_FILE: " and this one.
  std::string error_description(CURLcode rc) const;

 private:
  CurlEasy curl_;
  std::stop_token stop_;
  std::string base_ca_file_;   // what CURLOPT_CAINFO is before the extra CA file (empty: none)
  std::string extra_ca_file_;
  std::string first_failure_;  // the failure with base_ca_file_ when the extra one was tried
  char error_text_[CURL_ERROR_SIZE] = {};
};

// A part of url (scheme or host, lower case) as libcurl reads it; empty when it has none.
std::string url_part(const std::string& url, CURLUPart which);

bool is_redirect_status(long status);

// The next URL of a redirect from `from` is taken only over https and only on the same host:
// otherwise throws HttpError "Redirect refused: only https is followed (<scheme>://<host>)" or
// "Redirect refused: <what> is not sent to another host (<host>)".
void check_redirect(const std::string& from, const std::string& to, const std::string& what);

}  // namespace kavrel::uploads
