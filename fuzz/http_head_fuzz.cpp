// Fuzz target: the request-head reader of the HTTP connections, on raw bytes from a client.
// A head it takes is HTTP/1.x with a token method; a head it refuses has one of its statuses.
#include <string>

#include "fuzz_support.h"
#include "http/request_head.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzz::as_text(data, size);
  const std::optional<std::size_t> end = kavrel::http::find_head_end(bytes);
  fuzz::require(!end || (*end >= 2 && *end <= bytes.size()), "the head ends inside the buffer");
  // The connection parses the head up to its blank line, or the whole buffer when it has none.
  const std::string_view head = end ? bytes.substr(0, *end) : bytes;

  kavrel::http::HeadError error{0, {}};
  std::string request_line;
  const std::optional<kavrel::http::RequestHead> parsed =
      kavrel::http::parse_request_head(head, error, request_line);
  if (!parsed) {
    fuzz::require(error.status == 400 || error.status == 414 || error.status == 431 ||
                      error.status == 505,
                  "a refused head has a known status");
    return 0;
  }
  fuzz::require(parsed->version.rfind("HTTP/", 0) == 0, "the version is HTTP/");
  fuzz::require(!parsed->method.empty() && !parsed->target.empty(), "method and target present");
  fuzz::require(parsed->fields.size() <= 100, "at most 100 header fields");
  for (const char* name : {"content-length", "transfer-encoding", "connection", "host"}) {
    (void)parsed->field(name);
  }
  return 0;
}
