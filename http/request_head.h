// Reading the head of one HTTP/1.x request (request line and header fields) from raw bytes.
// Pure functions; the I/O thread calls them. The server reads the head itself so that
// the log server's own body rules (Content-Length text, chunked bodies) decide the replies.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavrel::http {

struct RequestHead {
  std::string request_line;  // as received, without its line end
  std::string method;
  std::string target;        // the path exactly as it stands in the request line
  std::string version;       // HTTP/1.0 or HTTP/1.1
  std::vector<std::pair<std::string, std::string>> fields;  // names as sent, values trimmed

  // The first field of that name (any case), or nothing.
  std::optional<std::string> field(std::string_view name) const;
};

// A head the server cannot take; answered by the HTTP layer's own error page.
struct HeadError {
  int status;           // 400, 414, 431 or 505
  std::string message;  // e.g. "Bad request syntax ('GARBAGE')"
};

// Largest head (request line plus header fields) the server reads.
constexpr std::size_t MAX_HEAD_BYTES = 65536;

// Offset just past the blank line that ends the head in buffer, or nothing while incomplete.
std::optional<std::size_t> find_head_end(std::string_view buffer);

// Parses head_text (everything before the blank line). On failure sets error and returns nothing;
// error.message then holds what the HTTP layer reports. The request line is filled in as far as
// it could be read, for the log line.
std::optional<RequestHead> parse_request_head(std::string_view head_text, HeadError& error,
                                              std::string& request_line);

}  // namespace kavrel::http
