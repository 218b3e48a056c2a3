// cty.csv reader: splits lines into the ten fields, checks every field and item, and resolves
// each item's zone and continent overrides against its entity's own values.
#include "tools/dxcc_build/cty_csv.h"

#include <charconv>
#include <fstream>
#include <sstream>

namespace kavrel::cty {
namespace {

const char* const CONTINENTS[] = {"AF", "AN", "AS", "EU", "NA", "OC", "SA"};

bool is_continent(std::string_view s) {
  for (const char* c : CONTINENTS) {
    if (s == c) return true;
  }
  return false;
}

std::optional<int> to_int(std::string_view s) {
  int value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return value;
}

// A number that is_number accepted, read without regard to the locale.
double to_degrees(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  double v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

bool is_number(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  double value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  return ec == std::errc() && end == s.data() + s.size() && !s.empty();
}

int zone(int line, std::string_view text, int max, const char* what, std::string_view context) {
  std::optional<int> z = to_int(text);
  if (!z || *z < 1 || *z > max) {
    throw CtyError(line, std::string(context) + ": " + what + " \"" + std::string(text) + "\" is not a number from 1 to " +
                             std::to_string(max));
  }
  return *z;
}

bool callsign_char(char ch) {
  return (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '/';
}

Item parse_item(int line, std::string_view word, const Zones& entity_zones) {
  const std::string context = "item \"" + std::string(word) + "\"";
  Item item;
  item.zones = entity_zones;
  std::size_t pos = 0;
  if (word[0] == '=') {
    item.exact = true;
    pos = 1;
  }
  std::size_t base_end = word.find_first_of("([{<~", pos);
  if (base_end == std::string_view::npos) base_end = word.size();
  item.text = std::string(word.substr(pos, base_end - pos));
  if (item.text.empty()) throw CtyError(line, context + ": no prefix or callsign");
  for (char ch : item.text) {
    // Exact callsigns may be written in lower case; prefixes are matched against upper-case calls.
    bool ok = callsign_char(ch) || (item.exact && ch >= 'a' && ch <= 'z');
    if (!ok) throw CtyError(line, context + ": unexpected character '" + std::string(1, ch) + "'");
  }
  pos = base_end;
  while (pos < word.size()) {
    char open = word[pos];
    char close = open == '(' ? ')' : open == '[' ? ']' : open == '{' ? '}' : open == '<' ? '>' : open == '~' ? '~' : 0;
    if (close == 0) throw CtyError(line, context + ": unexpected character '" + std::string(1, open) + "'");
    std::size_t end = word.find(close, pos + 1);
    if (end == std::string_view::npos) throw CtyError(line, context + ": unterminated '" + std::string(1, open) + "'");
    std::string_view inner = word.substr(pos + 1, end - pos - 1);
    switch (open) {
      case '(': item.zones.cq = zone(line, inner, 40, "CQ zone", context); break;
      case '[': item.zones.itu = zone(line, inner, 90, "ITU zone", context); break;
      case '{':
        if (!is_continent(inner)) throw CtyError(line, context + ": unknown continent \"" + std::string(inner) + "\"");
        item.zones.continent = std::string(inner);
        break;
      case '<': {
        std::size_t slash = inner.find('/');
        if (slash == std::string_view::npos || !is_number(inner.substr(0, slash)) || !is_number(inner.substr(slash + 1))) {
          throw CtyError(line, context + ": position \"" + std::string(inner) + "\" is not latitude/longitude");
        }
        break;
      }
      default:
        if (!is_number(inner)) throw CtyError(line, context + ": UTC offset \"" + std::string(inner) + "\" is not a number");
    }
    pos = end + 1;
  }
  return item;
}

Entity parse_line(int line, std::string_view text) {
  std::vector<std::string_view> fields;
  for (std::size_t start = 0;;) {
    std::size_t comma = text.find(',', start);
    fields.push_back(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (fields.size() != 10) {
    throw CtyError(line, "expected 10 fields, found " + std::to_string(fields.size()) +
                             (fields.size() < 10 ? " (file truncated?)" : ""));
  }
  Entity e;
  e.line = line;
  e.main_prefix = std::string(fields[0]);
  e.name = std::string(fields[1]);
  if (e.main_prefix.empty() || e.main_prefix == "*") throw CtyError(line, "empty main prefix");
  if (e.name.empty()) throw CtyError(line, "empty entity name");
  e.wae = e.main_prefix[0] == '*';
  std::optional<int> code = to_int(fields[2]);
  if (!code || *code < 1) throw CtyError(line, "DXCC code \"" + std::string(fields[2]) + "\" is not a positive number");
  e.code = *code;
  if (!is_continent(fields[3])) throw CtyError(line, "unknown continent \"" + std::string(fields[3]) + "\"");
  e.zones.continent = std::string(fields[3]);
  e.zones.cq = zone(line, fields[4], 40, "CQ zone", "entity");
  e.zones.itu = zone(line, fields[5], 90, "ITU zone", "entity");
  const char* names[] = {"latitude", "longitude", "UTC offset"};
  for (int i = 0; i < 3; ++i) {
    if (!is_number(fields[6 + i])) {
      throw CtyError(line, std::string(names[i]) + " \"" + std::string(fields[6 + i]) + "\" is not a number");
    }
  }
  e.lat = to_degrees(fields[6]);
  e.lon = -to_degrees(fields[7]);
  std::string_view list = fields[9];
  if (list.empty() || list.back() != ';') throw CtyError(line, "prefix list does not end with ';' (file truncated?)");
  list.remove_suffix(1);
  for (std::size_t start = 0; start < list.size();) {
    std::size_t blank = list.find(' ', start);
    if (blank == std::string_view::npos) blank = list.size();
    if (blank > start) e.items.push_back(parse_item(line, list.substr(start, blank - start), e.zones));
    start = blank + 1;
  }
  return e;
}

}  // namespace

CtyError::CtyError(int line, const std::string& reason)
    : std::runtime_error("line " + std::to_string(line) + ": " + reason), line_(line) {}

std::vector<Entity> parse_cty_csv(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::vector<Entity> entities;
  int line = 0;
  for (std::size_t start = 0; start < text.size();) {
    ++line;
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view content = text.substr(start, end - start);
    if (!content.empty() && content.back() == '\r') content.remove_suffix(1);
    start = end + 1;
    if (content.find_first_not_of(" \t") == std::string_view::npos) continue;
    entities.push_back(parse_line(line, content));
  }
  if (entities.empty()) throw CtyError(line == 0 ? 1 : line, "no entities in the file");
  return entities;
}

std::vector<Entity> read_cty_csv(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) throw std::runtime_error(path.string() + ": no such file");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(path.string() + ": cannot open the file");
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw std::runtime_error(path.string() + ": cannot read the file");
  return parse_cty_csv(text.str());
}

std::optional<std::string> cty_version(const std::vector<Entity>& entities) {
  for (const Entity& e : entities) {
    for (const Item& item : e.items) {
      if (item.exact && item.text.size() == 11 && item.text.rfind("VER", 0) == 0 &&
          item.text.find_first_not_of("0123456789", 3) == std::string::npos) {
        return item.text.substr(3);
      }
    }
  }
  return std::nullopt;
}

}  // namespace kavrel::cty
