// UTF-8 text helpers (trim by Unicode white space, ASCII case, code-point counts).
#include "server/text.h"

#include <cstdint>

namespace kavrel {
namespace {

// Decodes one code point at text[i]; returns its byte length, or 0 for an invalid sequence.
std::size_t decode_one(std::string_view text, std::size_t i, char32_t& cp) {
  // Plain char may be signed; without the cast, bytes from 0x80 up could turn negative and pass
  // the ASCII test below.
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t len;
  // Smallest code point that needs this many bytes; anything lower is an overlong encoding.
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
    min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
    min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    cp = b0 & 0x07;
    min = 0x10000;
  } else {
    // A continuation byte or a lead byte from 0xF8 up cannot start a character. cp stays unset
    // here, so callers must test the length before they use it.
    return 0;
  }
  if (i + len > text.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E3 80 80 goes from 0x3 to 0xC0 to 0x3000, the
    // ideographic space.
    cp = (cp << 6) | (b & 0x3F);
  }
  // Refuses overlong forms (C0 AF would give 0x2F, below 0x80), values past the Unicode range and
  // UTF-16 surrogates.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

bool is_unicode_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x20) || cp == 0x85 || cp == 0xA0 ||
         cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 ||
         cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

}  // namespace

std::string trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    char32_t cp;
    std::size_t len = decode_one(text, begin, cp);
    if (len == 0 || !is_unicode_space(cp)) break;
    begin += len;
  }
  // Scan forward, remembering where the last non-space code point ended.
  std::size_t end = begin;
  std::size_t i = begin;
  while (i < text.size()) {
    char32_t cp;
    std::size_t len = decode_one(text, i, cp);
    if (len == 0) {
      // An invalid byte counts as visible text one byte long, so it is kept and scanning resumes
      // at the next byte.
      end = ++i;
      continue;
    }
    i += len;
    if (!is_unicode_space(cp)) end = i;
  }
  return std::string(text.substr(begin, end - begin));
}

// Avoids a copy when both ends are ASCII after the blanks are stripped. The result points either
// into s or into storage, so both must outlive it.
std::string_view trim_view(std::string_view s, std::string& storage) {
  auto ascii_space = [](char c) {
    auto b = static_cast<unsigned char>(c);
    return (b >= 0x09 && b <= 0x0D) || (b >= 0x1C && b <= 0x20);
  };
  while (!s.empty() && ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && ascii_space(s.back())) s.remove_suffix(1);
  // Every non-ASCII space is encoded wholly in bytes from 0x80 up, so one can remain at an end
  // only if that end byte is in this range.
  if (!s.empty() && (static_cast<unsigned char>(s.front()) >= 0x80 ||
                     static_cast<unsigned char>(s.back()) >= 0x80)) {
    storage = trim(s);
    return storage;
  }
  return s;
}

std::string upper_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::size_t utf8_length(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) {
    char32_t cp;
    std::size_t len = decode_one(text, i, cp);
    // An invalid byte counts as one character; utf8_prefix steps the same way, so lengths and
    // prefixes agree.
    i += len ? len : 1;
  }
  return count;
}

std::string utf8_prefix(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; i < text.size() && count < n; ++count) {
    char32_t cp;
    std::size_t len = decode_one(text, i, cp);
    i += len ? len : 1;
  }
  return std::string(text.substr(0, i));
}

std::string utf8_drop_invalid(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp;
    std::size_t len = decode_one(text, i, cp);
    if (len == 0) {
      // Skips a single byte and tries again, so a valid character right after a broken sequence
      // survives.
      ++i;
      continue;
    }
    out.append(text.substr(i, len));
    i += len;
  }
  return out;
}

std::string line_feeds_to_blanks(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\n') c = ' ';
  }
  return out;
}

// Empty text is refused, so a caller gets at least one digit; signs, blanks and non-ASCII digits
// fail too.
bool is_ascii_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace kavrel
