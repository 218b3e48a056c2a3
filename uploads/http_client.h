// The HTTPS client of the uploads (libcurl): the eQSL and Club Log form posts (multipart form
// without part content types), the QRZ post (a URL-encoded form) and the LoTW report GET
// (https_get.cpp). Certificates are checked
// against the client's CA file, redirects are followed only over https to the same host, time
// and memory are bounded, and a stop token cuts a request short. An HttpsClient never changes
// after it is built: any thread may use it at once, each call with its own curl handle.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace kavrel::uploads {

// A request that got no usable reply: connection, TLS, time-out, redirects, malformed URL,
// or (when asked for) a status from 400 to 599. The description follows the failure.
class HttpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct FormPart {
  std::string name;
  std::string value;
  std::optional<std::string> filename;   // set: a file part with this file name
};

struct UploadReply {
  long status = 0;
  std::string reason;        // reason phrase of the final status line
  std::string url;           // final URL after redirects
  std::string content_type;  // Content-Type of the final reply
  std::string body;          // the first MAX_KEPT_BODY bytes of the body
  std::size_t body_size = 0; // bytes received in all
};

// Largest part of a reply body that is kept; the rest is counted, not stored.
constexpr std::size_t MAX_KEPT_BODY = 1 << 20;
constexpr long HTTP_CONNECT_TIMEOUT_SECONDS = 15;
constexpr long HTTP_REQUEST_TIMEOUT_SECONDS = 60;
constexpr long HTTP_MAX_REDIRECTS = 30;

// What a GET allows itself.
struct GetOptions {
  std::chrono::seconds timeout{60};   // the whole exchange, redirects included
  std::size_t max_body = 256u << 20;  // a longer body is an error, never cut
  std::stop_token stop;               // a stop requested ends the transfer within a second
  // Set: the body is written to this file (emptied for each reply of a redirect chain) instead
  // of GetReply::body, so that a long one takes no memory.
  std::filesystem::path body_file;
};

struct GetReply {
  long status = 0;
  std::string content_type;
  std::string body;       // empty when GetOptions::body_file is set
  std::size_t body_size = 0;  // bytes of the final reply's body
};

class HttpsClient {
 public:
  // ca_file: a PEM file of the certificates to trust; empty: the system's certificate store.
  // extra_ca_file (HTTPS_CA_FILE): a PEM file trusted besides them: a peer that the first do not
  // verify is tried once more against it alone (the TLS handshake fails before anything is sent).
  explicit HttpsClient(std::string ca_file = {}, std::string extra_ca_file = {})
      : ca_file_(std::move(ca_file)), extra_ca_file_(std::move(extra_ca_file)) {}

  // Posts the parts as multipart/form-data to url. user_agent empty: libcurl sends none of its
  // own. Redirects are followed only to https URLs of the same host (a 307 or 308 posts the form
  // again; 303, and 301 or 302 after a POST, go on with a GET); any other redirect throws
  // HttpError "Redirect refused: ...". Throws HttpError; with fail_on_error_status a status
  // 400-599 throws "<code> Client Error: <reason> for url: <url>" (Server Error for 5xx). A stop
  // requested during the request cuts it within about a second: HttpError "Request cut: the
  // server is stopping".
  UploadReply post_form(const std::string& url, const std::vector<FormPart>& parts,
                        const std::string& user_agent, bool fail_on_error_status,
                        std::stop_token stop = {}) const;

  // The same rules for fields posted as application/x-www-form-urlencoded: name=value pairs
  // joined by "&", each part percent-encoded (url_query).
  UploadReply post_urlencoded(const std::string& url,
                              const std::vector<std::pair<std::string, std::string>>& fields,
                              const std::string& user_agent, bool fail_on_error_status,
                              std::stop_token stop = {}) const;

  // One GET (https_get.cpp): https only (plain http only to this machine's loopback address),
  // one time limit for the whole exchange, a bounded body; a stop ends it as HttpError
  // "Stopped". Error texts never hold the URL's query. Throws HttpError.
  GetReply get(const std::string& url, const GetOptions& options) const;

  const std::string& ca_file() const { return ca_file_; }
  const std::string& extra_ca_file() const { return extra_ca_file_; }

 private:
  std::string ca_file_;
  std::string extra_ca_file_;
};

// The body as UTF-8 text: by the charset that the reply declares (ISO-8859-1 family and UTF-8
// known; anything else read as UTF-8), invalid sequences replaced by U+FFFD.
std::string reply_text(const UploadReply& reply);

// Query text: name=value pairs joined by "&", each part percent-encoded.
std::string url_query(const std::vector<std::pair<std::string, std::string>>& parameters);

}  // namespace kavrel::uploads
