// Request-head parser for the log server's HTTP/1.x connections.
#include "http/request_head.h"

#include "text/text.h"

namespace kavrel::http {
namespace {

// Turns the raw bytes of a request head into a RequestHead. find_head_end tells where the head
// ends in the bytes received so far, and parse_request_head then splits that text into lines and
// checks the request line before the header fields. The first violation ends parsing with a status
// and message in HeadError, and no partial head is returned. Repeated fields stay separate entries
// in the order received, and names are compared without case for ASCII letters only.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string strip_ascii(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  return std::string(s.substr(b, e - b));
}

// The lines are views into text and must not outlive it. Text that ends in a line feed yields a
// last empty line, and empty text yields one empty line, so the result is never empty.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t lf = text.find('\n', start);
    std::string_view line = text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return lines;
}

// Only bytes 33 to 126 pass, so a blank before the colon, as in "Host : x", makes the header line
// invalid.
bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (c <= 32 || c >= 127) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> RequestHead::field(std::string_view name) const {
  for (const auto& [n, v] : fields) {
    if (iequals(n, name)) return v;
  }
  return std::nullopt;
}

std::optional<std::size_t> find_head_end(std::string_view buffer) {
  // A head ends at the first empty line; bare LF line ends are tolerated.
  for (std::size_t i = 0; i < buffer.size(); ++i) {
    // For "GET / HTTP/1.0" followed by two CR LF pairs, the first line feed is at 15 and the
    // result is 18. The bounds checks leave a partly received line end undecided until more bytes
    // arrive.
    if (buffer[i] != '\n') continue;
    if (i + 1 < buffer.size() && buffer[i + 1] == '\n') return i + 2;
    if (i + 2 < buffer.size() && buffer[i + 1] == '\r' && buffer[i + 2] == '\n') return i + 3;
  }
  return std::nullopt;
}

std::optional<RequestHead> parse_request_head(std::string_view head_text, HeadError& error,
                                              std::string& request_line) {
  auto lines = split_lines(head_text);
  // Empty lines before the request line are skipped, as HTTP/1.1 allows.
  std::size_t first = 0;
  while (first < lines.size() && lines[first].empty()) ++first;
  if (first == lines.size()) {
    error = {400, "Bad request syntax ('')"};
    return std::nullopt;
  }
  request_line = std::string(lines[first]);
  // The limit applies to the whole request line, not just the target: 8192 bytes pass and 8193 do
  // not.
  if (request_line.size() > 8192) {
    error = {414, "Request-URI Too Long"};
    return std::nullopt;
  }

  std::vector<std::string_view> words;
  {
    std::string_view rest = lines[first];
    // Runs of blanks count as one separator and trailing blanks add no word, so "GET  /x HTTP/1.1"
    // still gives three words.
    while (!rest.empty()) {
      std::size_t b = rest.find_first_not_of(" \t");
      if (b == std::string_view::npos) break;
      rest.remove_prefix(b);
      std::size_t e = rest.find_first_of(" \t");
      words.push_back(rest.substr(0, e));
      if (e == std::string_view::npos) break;
      rest.remove_prefix(e);
    }
  }
  if (words.size() != 3 || !is_token(words[0])) {
    error = {400, "Bad request syntax ('" + request_line + "')"};
    return std::nullopt;
  }
  RequestHead head;
  head.request_line = request_line;
  head.method = std::string(words[0]);
  head.target = std::string(words[1]);
  head.version = std::string(words[2]);
  if (head.version.rfind("HTTP/", 0) != 0) {
    error = {400, "Bad request version ('" + head.version + "')"};
    return std::nullopt;
  }
  std::string_view number = std::string_view(head.version).substr(5);
  std::size_t dot = number.find('.');
  if (dot == std::string_view::npos || !text::is_ascii_digits(number.substr(0, dot)) ||
      !text::is_ascii_digits(number.substr(dot + 1)) || number.size() > 10) {
    error = {400, "Bad request version ('" + head.version + "')"};
    return std::nullopt;
  }
  // The major version is compared as text: "1.7" is accepted, while "2.0" and "01.1" are answered
  // with 505.
  if (number.substr(0, dot) != "1") {
    error = {505, "Invalid HTTP version (" + std::string(number) + ")"};
    return std::nullopt;
  }

  for (std::size_t i = first + 1; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (line.empty()) break;
    // A continuation line extends the previous value after one space and does not count towards
    // the field limit. Before any field there is nothing to extend, so such a line goes on to the
    // name check and fails there on its leading blank.
    if ((line.front() == ' ' || line.front() == '\t') && !head.fields.empty()) {
      head.fields.back().second += " " + strip_ascii(line);  // obsolete line folding
      continue;
    }
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0 || !is_token(line.substr(0, colon))) {
      error = {400, "Bad header line ('" + std::string(line) + "')"};
      return std::nullopt;
    }
    // Tested before adding, so 100 fields are kept and the next one is refused.
    if (head.fields.size() >= 100) {
      error = {431, "Too many headers"};
      return std::nullopt;
    }
    // Only the first colon separates name and value, so "Host: log.lan:8080" keeps its port.
    head.fields.emplace_back(std::string(line.substr(0, colon)), strip_ascii(line.substr(colon + 1)));
  }
  return head;
}

}  // namespace kavrel::http
