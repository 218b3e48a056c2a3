// JSON reader (RapidJSON SAX events built into JsonValue trees, numbers read here) and the
// exact reply writer.
// Pure functions without shared state; any thread may call them.
#include "formats/json.h"

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <unordered_set>

#include "formats/input_errors.h"
#include "text/text.h"

namespace kavrel::formats {

const JsonValue* JsonValue::find(std::string_view name) const {
  if (!is_object()) return nullptr;
  for (const auto& [k, v] : as_object()) {
    if (k == name) return &v;
  }
  return nullptr;
}

namespace {

// Deepest nesting of arrays and objects accepted; deeper input is refused before the parser's
// recursion (or the tree's destruction) can exhaust the stack.
constexpr int MAX_JSON_DEPTH = 512;

// Flags of every read: strict UTF-8. Numbers are not RapidJSON's business (see ParseNumber below).
constexpr unsigned READ_FLAGS = rapidjson::kParseValidateEncodingFlag;

// Read-only stream over a string_view. Not copy-optimised, so the reader advances this object
// itself and Tell() is current while a handler runs. '\0' marks the end, as RapidJSON expects;
// a NUL byte inside the text is caught afterwards by comparing the end position.
class ViewStream {
 public:
  using Ch = char;
  explicit ViewStream(std::string_view text) : text_(text) {}
  Ch Peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  Ch Take() { return pos_ < text_.size() ? text_[pos_++] : '\0'; }
  std::size_t Tell() const { return pos_; }
  Ch* PutBegin() { return nullptr; }
  void Put(Ch) {}
  void Flush() {}
  std::size_t PutEnd(Ch*) { return 0; }

  std::string_view text() const { return text_; }
  void skip_to(std::size_t pos) { pos_ = std::min(pos, text_.size()); }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// Extent of one number in the text, or why there is none.
struct NumberScan {
  std::size_t end = 0;  // one past the number's last character
  bool whole = false;   // digits only: no fraction, no exponent, not NaN or Infinity
  rapidjson::ParseErrorCode error = rapidjson::kParseErrorNone;
  std::size_t error_offset = 0;
};

// Reads the number that starts at begin: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)? or one
// of the words NaN, Infinity, -Infinity, and nothing else. Error codes and offsets are those
// RapidJSON gives for the same faults; a misspelt word is an invalid value at its start.
NumberScan scan_number(std::string_view text, std::size_t begin) {
  NumberScan scan;
  auto digit = [&](std::size_t k) { return k < text.size() && text[k] >= '0' && text[k] <= '9'; };
  auto at = [&](std::size_t k, char c) { return k < text.size() && text[k] == c; };
  auto fail = [&](rapidjson::ParseErrorCode code, std::size_t offset) {
    scan.error = code;
    scan.error_offset = offset;
    return scan;
  };
  std::size_t i = begin + (at(begin, '-') ? 1 : 0);
  if (at(i, 'N') || at(i, 'I')) {
    for (std::string_view word : {"NaN", "Infinity", "-Infinity"}) {
      if (text.substr(begin, word.size()) == word) {
        scan.end = begin + word.size();
        return scan;
      }
    }
    return fail(rapidjson::kParseErrorValueInvalid, begin);
  }
  if (at(i, '0')) {
    ++i;
  } else if (digit(i)) {
    while (digit(i)) ++i;
  } else {
    return fail(rapidjson::kParseErrorValueInvalid, i);
  }
  scan.whole = true;
  if (at(i, '.')) {
    ++i;
    if (!digit(i)) return fail(rapidjson::kParseErrorNumberMissFraction, i);
    while (digit(i)) ++i;
    scan.whole = false;
  }
  if (at(i, 'e') || at(i, 'E')) {
    ++i;
    if (at(i, '+') || at(i, '-')) ++i;
    if (!digit(i)) return fail(rapidjson::kParseErrorNumberMissExponent, i);
    while (digit(i)) ++i;
    scan.whole = false;
  }
  scan.end = i;
  return scan;
}

// For a number whose conversion is out of range: true when its magnitude is below one, that is
// when the decimal exponent of its first significant digit is negative (the text is a checked
// JSON number that is not zero).
bool below_one(std::string_view number) {
  constexpr long long CAP = 1'000'000'000'000;  // far beyond any text's length
  std::size_t i = number[0] == '-' ? 1 : 0;
  std::size_t point = number.find_first_of(".eE", i);
  if (point == std::string_view::npos) point = number.size();
  long long lead;  // decimal exponent of the first significant digit, before the 'e' part
  if (number[i] != '0') {
    lead = static_cast<long long>(point - i) - 1;
  } else {
    std::size_t k = point + 1;
    while (k < number.size() && number[k] == '0') ++k;
    lead = -static_cast<long long>(k - point);
  }
  long long exponent = 0;
  std::size_t e = number.find_first_of("eE");
  if (e != std::string_view::npos) {
    std::size_t k = e + 1;
    bool negative = number[k] == '-';
    if (number[k] == '-' || number[k] == '+') ++k;
    for (; k < number.size(); ++k) exponent = std::min(exponent * 10 + (number[k] - '0'), CAP);
    if (negative) exponent = -exponent;
  }
  return lead + exponent < 0;
}

// The value of a number that scan_number accepted, converted once and correctly rounded: whole
// numbers that fit in 64 bits as integers, others as doubles; a magnitude too small for a double
// is zero of the number's sign. Nothing when the magnitude is too large for a double.
std::optional<JsonValue> number_value(std::string_view number, bool whole) {
  if (number == "NaN") return JsonValue(std::numeric_limits<double>::quiet_NaN());
  if (number == "Infinity") return JsonValue(std::numeric_limits<double>::infinity());
  if (number == "-Infinity") return JsonValue(-std::numeric_limits<double>::infinity());
  const char* first = number.data();
  const char* last = first + number.size();
  if (whole) {
    std::int64_t i = 0;
    auto [end, ec] = std::from_chars(first, last, i);
    if (ec == std::errc() && end == last) return JsonValue(i);
  }
  double d = 0.0;
  auto [end, ec] = std::from_chars(first, last, d);
  if (ec == std::errc() && end == last) return JsonValue(d);
  // from_chars leaves d alone when the result is out of range either way.
  if (ec == std::errc::result_out_of_range && end == last && below_one(number)) {
    return JsonValue(number[0] == '-' ? -0.0 : 0.0);
  }
  return std::nullopt;
}

// Builds the tree from the reader's events.
class TreeBuilder {
 public:
  bool Null() { return add(JsonValue(nullptr)); }
  bool Bool(bool b) { return add(JsonValue(b)); }
  bool Number(JsonValue value) { return add(std::move(value)); }
  bool String(const char* s, rapidjson::SizeType len, bool) {
    std::string value(s, len);
    // A lone low surrogate escape (\udc00) would otherwise slip through as invalid UTF-8.
    if (!text::is_valid_utf8(value)) {
      error_ = "Invalid \\uXXXX escape (lone surrogate)";
      return false;
    }
    return add(JsonValue(std::move(value)));
  }
  bool StartObject() {
    if (!open()) return false;
    frames_.push_back(Frame{true, {}, {}, {}, {}});
    return true;
  }
  bool Key(const char* s, rapidjson::SizeType len, bool) {
    std::string key(s, len);
    if (!text::is_valid_utf8(key)) {
      error_ = "Invalid \\uXXXX escape (lone surrogate)";
      return false;
    }
    frames_.back().key = std::move(key);
    return true;
  }
  bool EndObject(rapidjson::SizeType) { return close(); }
  bool StartArray() {
    if (!open()) return false;
    frames_.push_back(Frame{false, {}, {}, {}, {}});
    return true;
  }
  bool EndArray(rapidjson::SizeType) { return close(); }

  JsonValue take_root() { return std::move(root_); }
  const std::string& error() const { return error_; }
  // The error is a repeated member name: its message stands alone, without a position.
  bool duplicate() const { return duplicate_; }

 private:
  struct Frame {
    bool is_object;
    JsonArray array;
    JsonObject object;
    std::unordered_set<std::string> names;  // the member names read so far
    std::string key;
  };

  bool open() {
    if (static_cast<int>(frames_.size()) >= MAX_JSON_DEPTH) {
      error_ = "Nesting deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels";
      return false;
    }
    return true;
  }

  bool close() {
    Frame frame = std::move(frames_.back());
    frames_.pop_back();
    return add(frame.is_object ? JsonValue(std::move(frame.object))
                               : JsonValue(std::move(frame.array)));
  }

  bool add(JsonValue value) {
    if (frames_.empty()) {
      root_ = std::move(value);
      return true;
    }
    Frame& top = frames_.back();
    if (!top.is_object) {
      top.array.push_back(std::move(value));
      return true;
    }
    // Names are compared after their escapes are read: "a" and "\u0061" are the same member.
    if (!top.names.insert(top.key).second) {
      error_ = "Duplicate member: " + top.key;
      duplicate_ = true;
      return false;
    }
    top.object.emplace_back(std::move(top.key), std::move(value));
    return true;
  }

  std::vector<Frame> frames_;
  JsonValue root_;
  std::string error_;
  bool duplicate_ = false;
};

}  // namespace
}  // namespace kavrel::formats

// The reader's own number routine, replaced for this stream and builder: RapidJSON's conversion
// (and its lenient NaN/Inf spellings) never runs; scan_number checks the text against the JSON
// grammar and number_value converts it once.
template <>
template <>
void rapidjson::Reader::ParseNumber<kavrel::formats::READ_FLAGS, kavrel::formats::ViewStream, kavrel::formats::TreeBuilder>(
    kavrel::formats::ViewStream& is, kavrel::formats::TreeBuilder& handler) {
  const std::size_t begin = is.Tell();
  const kavrel::formats::NumberScan scan = kavrel::formats::scan_number(is.text(), begin);
  if (scan.error != kParseErrorNone) {
    SetParseError(scan.error, scan.error_offset);
    return;
  }
  is.skip_to(scan.end);
  std::optional<kavrel::formats::JsonValue> value =
      kavrel::formats::number_value(is.text().substr(begin, scan.end - begin), scan.whole);
  if (!value) {
    SetParseError(kParseErrorNumberTooBig, begin);
  } else if (!handler.Number(std::move(*value))) {
    SetParseError(kParseErrorTermination, begin);
  }
}

namespace kavrel::formats {
namespace {

// " at line L column C (char N)", counting code points as the position of a character.
std::string position(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  std::string_view before = text.substr(0, offset);
  std::size_t line_start = before.rfind('\n');
  line_start = line_start == std::string_view::npos ? 0 : line_start + 1;
  std::size_t line = 1;
  for (char c : before) line += c == '\n';
  std::size_t column = text::utf8_length(before.substr(line_start)) + 1;
  return ": line " + std::to_string(line) + " column " + std::to_string(column) + " (char " +
         std::to_string(text::utf8_length(before)) + ")";
}

}  // namespace

void append_json_string(std::string& out, std::string_view s) {
  static const char* HEX = "0123456789abcdef";
  out += '"';
  std::size_t plain = 0;  // start of the run of bytes that need no escape
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s, plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += HEX[c >> 4];
        out += HEX[c & 0xF];
    }
  }
  out.append(s, plain, s.size() - plain);
  out += '"';
}

namespace {

void append_value(std::string& out, const JsonValue& value) {
  if (value.is_null()) {
    out += "null";
  } else if (value.is_bool()) {
    out += value.as_bool() ? "true" : "false";
  } else if (value.is_int()) {
    out += std::to_string(value.as_int());
  } else if (value.is_double()) {
    append_double(out, value.as_double());
  } else if (value.is_string()) {
    append_json_string(out, value.as_string());
  } else if (value.is_array()) {
    out += '[';
    bool first = true;
    for (const JsonValue& item : value.as_array()) {
      if (!first) out += ", ";
      first = false;
      append_value(out, item);
    }
    out += ']';
  } else {
    out += '{';
    bool first = true;
    for (const auto& [name, item] : value.as_object()) {
      if (!first) out += ", ";
      first = false;
      append_json_string(out, name);
      out += ": ";
      append_value(out, item);
    }
    out += '}';
  }
}

}  // namespace

JsonValue parse_json(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") {
    throw RequestError("Unexpected UTF-8 BOM (decode using utf-8-sig)" + position(text, 0));
  }
  ViewStream stream(text);
  TreeBuilder builder;
  rapidjson::Reader reader;
  rapidjson::ParseResult result = reader.Parse<READ_FLAGS>(stream, builder);
  if (result.IsError()) {
    std::string what = result.Code() == rapidjson::kParseErrorTermination && !builder.error().empty()
                           ? builder.error()
                           : std::string(rapidjson::GetParseError_En(result.Code()));
    if (builder.duplicate()) throw RequestError(what);
    while (!what.empty() && what.back() == '.') what.pop_back();
    throw RequestError(what + position(text, result.Offset()));
  }
  // The reader stops at a NUL byte as if the text ended there.
  if (stream.Tell() != text.size()) {
    throw RequestError("Extra data" + position(text, stream.Tell()));
  }
  return builder.take_root();
}

std::string to_json(const JsonValue& value) {
  std::string out;
  append_value(out, value);
  return out;
}

void append_double(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value > 0 ? "Infinity" : "-Infinity";
    return;
  }
  // The shortest digits that read back exactly, e.g. "-1.2345e+02", placed as the reply writes
  // them: plain from 1e-4 up to below 1e16, else in this exponent form.
  char sci[32];
  const char* const end = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific).ptr;
  const char* p = sci;
  if (*p == '-') {
    out += '-';
    ++p;
  }
  const char* const e = std::find(p, end, 'e');
  int exponent = 0;
  std::from_chars(e + 1 + (e[1] == '+'), end, exponent);
  if (exponent < -4 || exponent >= 16) {
    out.append(p, end);
    return;
  }
  char digits[20];  // at most 17 significant digits
  std::size_t n = 0;
  for (const char* d = p; d != e; ++d) {
    if (*d != '.') digits[n++] = *d;
  }
  if (exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out.append(digits, n);
    return;
  }
  const auto int_len = static_cast<std::size_t>(exponent) + 1;
  if (n <= int_len) {
    out.append(digits, n);
    out.append(int_len - n, '0');
    out += ".0";
  } else {
    out.append(digits, int_len);
    out += '.';
    out.append(digits + int_len, n - int_len);
  }
}

std::string format_double(double value) {
  std::string out;
  append_double(out, value);
  return out;
}

std::string json_text(const JsonValue& value) {
  if (value.is_string()) return value.as_string();
  return to_json(value);
}

}  // namespace kavrel::formats
