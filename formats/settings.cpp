// settings.ini reader: sections, case-insensitive keys, '=' or ':' entries, full-line comments,
// indented continuation lines, a DEFAULT section and '%' interpolation applied when a value is
// read. Parsing runs once on the main thread; the parsed Settings are then read from any thread.
#include "formats/settings.h"

#include <set>

#include "text/text.h"

namespace kavrel::formats {
namespace {

// Turns INI text into sections of raw key/value entries and expands '%' references only when a
// value is asked for. The parser splits the text into lines, collects the pieces of a value under
// its entry and joins them after the last line. Every read then goes through raw_value or visible,
// which lay the DEFAULT entries under a section's own, and through expand, which starts a fresh
// interpolation. A broken reference therefore surfaces on reading that key, not on parsing.
// Messages quote text only for keys that is_secret_setting does not match.
constexpr const char* DEFAULT_SECTION = "DEFAULT";
constexpr int MAX_INTERPOLATION_DEPTH = 10;
// References expanded for one value at most: a few keys that each name the next many times
// would otherwise multiply into billions of expansions within the depth limit.
constexpr int MAX_SUBSTITUTIONS = 1000;

// The line as it stands in a message: quoted, control characters and a byte-order mark escaped.
std::string quoted(std::string_view line) {
  // For example a tab becomes \x09 and an apostrophe \', so the quoted line stays on one row and
  // its end can be told. Bytes from 0x80 up are copied as they are, which keeps UTF-8 text
  // readable.
  static const char* HEX = "0123456789abcdef";
  std::string out = "'";
  for (std::size_t i = 0; i < line.size(); ++i) {
    // Where char is signed, bytes from 0x80 up would be negative, pass the test for control
    // characters and index HEX out of range.
    auto c = static_cast<unsigned char>(line[i]);
    if (line.substr(i, 3) == "\xEF\xBB\xBF") {
      out += "\\ufeff";
      i += 2;
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out += HEX[c >> 4];
      out += HEX[c & 0xF];
    } else if (c == '\'' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "'";
}

std::string at_line(std::size_t number, std::string_view line) {
  return "line " + std::to_string(number) + ": " + quoted(line);
}

// Splits on "\r\n", "\r" and "\n", as a text-mode reader with universal line ends does.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The views point into text, so they hold only as long as the caller's buffer does.
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' || text[i] == '\r') {
      lines.push_back(text.substr(start, i - start));
      // Steps over the '\n' of a "\r\n" pair; otherwise each such line end would add an empty line
      // and put the line numbers in messages out of step.
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      start = i + 1;
    }
  }
  // Text that ends with a line end adds no empty last line: "a\nb\n" gives two lines, as does
  // "a\nb".
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// Code points of white space before the first other character (0 for a blank line).
std::size_t indent_of(std::string_view line) {
  std::string rest = text::trim(line);
  if (rest.empty()) return 0;
  std::size_t lead = line.find(rest);
  return text::utf8_length(line.substr(0, lead));
}

// Text without its trailing white space (Unicode white space, as trim removes it).
std::string rstrip(const std::string& text) {
  if (text.empty()) return text;
  // trim() removes both ends; protect the start with a marker byte that is never white space.
  std::string t = text::trim("x" + text);
  return t.substr(1);
}

}  // namespace

// Each line is tried in a fixed order: comment, blank, continuation, section header, entry. The
// order decides the meaning, since an indented "[x]" below an entry is text of that entry and not
// a header.
Settings Settings::parse(std::string_view text) {
  Settings result;
  Section* current = nullptr;
  std::string current_name;
  // Index of the entry that continuation lines extend, or npos after a section header.
  std::size_t entry = std::string::npos;
  std::size_t indent_level = 0;
  std::set<std::string> seen_sections;
  // Keyed by section name as well, so the same key may stand in two sections. DEFAULT may be
  // opened again, and a key repeated there is still caught.
  std::set<std::pair<std::string, std::string>> seen_keys;
  // Value parts per entry, joined once the file has been read.
  std::map<std::pair<Section*, std::size_t>, std::vector<std::string>> parts;

  std::vector<std::string_view> lines = split_lines(text);
  for (std::size_t n = 0; n < lines.size(); ++n) {
    std::string_view line = lines[n];
    std::size_t number = n + 1;
    // Checked line by line so that the message can give the number. Line ends are ASCII bytes,
    // which never occur inside a multi-byte sequence, so splitting first cannot break a valid
    // character.
    if (!text::is_valid_utf8(line)) {
      throw IniParseError("Settings are not valid UTF-8: line " + std::to_string(number));
    }
    std::string value = text::trim(line);
    // Tested before the indentation, so a comment between the lines of a value neither ends the
    // value nor changes indent_level. A continuation line that starts with '#' or ';' is dropped
    // for the same reason.
    if (!value.empty() && (value[0] == '#' || value[0] == ';')) continue;  // comment
    // With "a = 1", a blank line and then "  2", the pieces are "1", "" and "2", and the value
    // becomes "1\n\n2".
    if (value.empty()) {
      // An empty line inside a value is kept unless nothing follows it.
      if (current && entry != std::string::npos) parts[{current, entry}].push_back("");
      continue;
    }
    std::size_t indent = indent_of(line);
    // The line must be indented deeper than the entry's own line. Below "a = 1", the line "  b =
    // 2" is therefore a second line of a, while at equal depth it starts the key b.
    if (current && entry != std::string::npos && indent > indent_level) {
      parts[{current, entry}].push_back(value);
      continue;
    }
    indent_level = indent;

    if (value[0] == '[') {
      // The last ']' closes the name, so "[a[b]]" names the section "a[b]". Names keep their case
      // and inner blanks.
      std::size_t close = value.rfind(']');
      // With "[]" close is 1, so an empty name is no header and the line goes on to the entry
      // checks, which refuse it.
      if (close != std::string::npos && close >= 2) {
        std::string name = value.substr(1, close - 1);
        if (name == DEFAULT_SECTION) {
          current = &result.defaults_;
        } else {
          if (!seen_sections.insert(name).second) {
            throw IniParseError("While reading settings: section '" + name +
                                "' already exists (" + at_line(number, line) + ")");
          }
          // A std::map does not move its elements when others are added, so this pointer and those
          // used as keys in parts stay good until parsing ends.
          current = &result.sections_[name];
        }
        current_name = name;
        // Until the next entry there is nothing to continue, so an indented line right after a
        // header is read as an entry.
        entry = std::string::npos;
        continue;
      }
    }
    if (!current) {
      throw IniParseError("File contains no section headers: " + at_line(number, line));
    }
    // The first of the two signs splits the line: "a = b:c" gives key "a" and value "b:c".
    std::size_t delim = value.find_first_of("=:");
    if (delim == std::string::npos || text::trim(value.substr(0, delim)).empty()) {
      throw IniParseError("Source contains parsing errors: " + at_line(number, line));
    }
    std::string key = text::lower_ascii(text::trim(value.substr(0, delim)));
    if (!seen_keys.insert({current_name, key}).second) {
      throw IniParseError("While reading settings: option '" + key + "' in section '" +
                          current_name + "' already exists (" + at_line(number, line) + ")");
    }
    // The entry is added empty at once to fix its place in file order; its text is filled in after
    // the loop.
    current->entries.emplace_back(key, std::string());
    entry = current->entries.size() - 1;
    parts[{current, entry}].push_back(text::trim(value.substr(delim + 1)));
  }

  // Only the end is stripped, which removes trailing blank lines. A value that starts on the line
  // after its key keeps its leading line break: "k =" followed by "  a" gives "\na".
  for (auto& [where, pieces] : parts) {
    std::string joined;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      if (i) joined += '\n';
      joined += pieces[i];
    }
    where.first->entries[where.second].second = rstrip(joined);
  }
  return result;
}

// False for "DEFAULT", whose entries the parser keeps in defaults_ and not in sections_.
bool Settings::has_section(const std::string& section) const {
  return sections_.count(section) != 0;
}

// The section's own entry wins over DEFAULT. The pointer leads into this object and must not
// outlive it.
const std::string* Settings::raw_value(const std::string& section, const std::string& key) const {
  std::string k = text::lower_ascii(key);
  auto it = sections_.find(section);
  if (it != sections_.end()) {
    for (const auto& [name, value] : it->second.entries) {
      if (name == k) return &value;
    }
  } else if (section != DEFAULT_SECTION) {
    // An unknown section has no values at all; the DEFAULT entries do not show through it.
    return nullptr;
  }
  for (const auto& [name, value] : defaults_.entries) {
    if (name == k) return &value;
  }
  return nullptr;
}

std::string Settings::interpolate(const std::string& section, const std::string& key,
                                  const std::string& raw, int depth,
                                  int& substitutions) const {
  // Where the failure is; a secret's value is never quoted.
  const bool secret = is_secret_setting(key);
  const std::string where = "in the value of '" + key + "' in section '" + section + "'";
  // The secret test uses the key whose text is being expanded, so a failure inside a nested secret
  // is judged by the secret's name, not by the key that refers to it.
  auto shown = [&](std::string_view label, std::string_view text) {
    return secret ? std::string() : ", " + std::string(label) + ": " + quoted(text);
  };
  // Depth starts at 1, so ten nested values that hold '%' pass and the eleventh throws. This is
  // also what ends a value that refers to itself.
  if (depth > MAX_INTERPOLATION_DEPTH) {
    throw InterpolationError("Recursion limit exceeded in value substitution " + where +
                             shown("value", raw));
  }
  std::string out;
  std::size_t i = 0;
  while (i < raw.size()) {
    std::size_t p = raw.find('%', i);
    if (p == std::string::npos) {
      out.append(raw, i, std::string::npos);
      break;
    }
    out.append(raw, i, p - i);
    // A '%' at the very end gives '\0' here and so ends in the error branch below.
    char next = p + 1 < raw.size() ? raw[p + 1] : '\0';
    if (next == '%') {
      out += '%';
      i = p + 2;
    } else if (next == '(') {
      std::size_t close = raw.find(')', p + 2);
      // Refuses a missing ')', the empty name "%()s" and a reference without its closing 's'.
      if (close == std::string::npos || close == p + 2 || close + 1 >= raw.size() ||
          raw[close + 1] != 's') {
        throw InterpolationError("Bad interpolation variable reference " + where +
                                 shown("found", raw.substr(p)));
      }
      // The counter is shared by reference with the nested calls, so it bounds the whole read: the
      // 1000th reference passes and the 1001st throws.
      if (++substitutions > MAX_SUBSTITUTIONS) {
        throw InterpolationError("More than " + std::to_string(MAX_SUBSTITUTIONS) +
                                 " value substitutions " + where);
      }
      // In "%(home)s/x" p is 0 and close is 6, so the name is the 4 characters from index 2, and
      // reading goes on at index 8, the '/'.
      std::string name = text::lower_ascii(raw.substr(p + 2, close - p - 2));
      // Looked up in the section being read, even for a value from DEFAULT. With dir=/a and
      // path=%(dir)s/log in DEFAULT and dir=/b in a section, path reads as /b/log there.
      const std::string* value = raw_value(section, name);
      if (!value) {
        throw InterpolationError("Bad value substitution " + where + ": key '" + name +
                                 "' not found" + shown("value", raw));
      }
      // A value without '%' is copied directly, so it uses up a substitution but no depth.
      out += value->find('%') == std::string::npos
                 ? *value
                 : interpolate(section, name, *value, depth + 1, substitutions);
      i = close + 2;
    } else {
      throw InterpolationError("'%' must be followed by '%' or '(' " + where +
                               shown("found", raw.substr(p)));
    }
  }
  return out;
}

std::string Settings::expand(const std::string& section, const std::string& key,
                             const std::string& raw) const {
  int substitutions = 0;
  return interpolate(section, key, raw, 1, substitutions);
}

std::optional<std::string> Settings::get(const std::string& section,
                                         const std::string& key) const {
  const std::string* raw = raw_value(section, key);
  if (!raw) return std::nullopt;
  return expand(section, text::lower_ascii(key), *raw);
}

// The fallback stands in only for an absent section or key. A present but empty value is returned
// as empty, and a broken reference still throws.
std::string Settings::get(const std::string& section, const std::string& key,
                          const std::string& fallback) const {
  std::optional<std::string> value = get(section, key);
  return value ? *value : fallback;
}

// The pointers lead into this object. An unknown section gives an empty list, and "DEFAULT" gives
// just the DEFAULT entries.
std::vector<std::pair<std::string, const std::string*>> Settings::visible(
    const std::string& section) const {
  std::vector<std::pair<std::string, const std::string*>> out;
  std::set<std::string> own;
  auto it = sections_.find(section);
  if (it == sections_.end() && section != DEFAULT_SECTION) return out;
  if (it != sections_.end()) {
    for (const auto& [key, raw] : it->second.entries) {
      own.insert(key);
      out.emplace_back(key, &raw);
    }
  }
  for (const auto& [key, raw] : defaults_.entries) {
    if (!own.count(key)) out.emplace_back(key, &raw);
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> Settings::items(
    const std::string& section) const {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [key, raw] : visible(section)) {
    out.emplace_back(key, expand(section, key, *raw));
  }
  return out;
}

// Expands each value only to see whether it throws and drops the result, so one broken value does
// not hide the next.
std::vector<UnreadableSetting> Settings::unreadable(const std::string& section) const {
  std::vector<UnreadableSetting> out;
  for (const auto& [key, raw] : visible(section)) {
    try {
      expand(section, key, *raw);
    } catch (const InterpolationError& e) {
      out.push_back({key, e.what()});
    }
  }
  return out;
}

std::string Settings::redact(std::string text, const std::string& section,
                             bool skip_unreadable) const {
  for (const auto& [key, raw] : visible(section)) {
    std::string value;
    try {
      // Expanded before the secret test, so a broken value of an ordinary key also throws unless
      // skip_unreadable is set.
      value = expand(section, key, *raw);
    } catch (const InterpolationError&) {
      if (skip_unreadable) continue;
      throw;
    }
    // An empty value must be skipped: find would match it at pos again and again without moving
    // on, and the loop below would not end.
    if (value.empty() || !is_secret_setting(key)) continue;
    std::string out;
    std::size_t pos = 0;
    // The search runs over the old text while the result grows in out, so an inserted "[REDACTED]"
    // is not searched again for the same value.
    for (std::size_t hit; (hit = text.find(value, pos)) != std::string::npos;
         pos = hit + value.size()) {
      out.append(text, pos, hit - pos);
      out += "[REDACTED]";
    }
    out.append(text, pos);
    text = std::move(out);
  }
  return text;
}

// Matches anywhere within the key, so "db_password" and "password_file" both count as secret.
bool is_secret_setting(std::string_view key) {
  static const char* const WORDS[] = {"PASSWORD", "PASSPHRASE", "SECRET", "TOKEN", "API_KEY"};
  std::string upper = text::upper_ascii(key);
  for (const char* word : WORDS) {
    if (upper.find(word) != std::string::npos) return true;
  }
  return false;
}

}  // namespace kavrel::formats
