// JSON values of the HTTP API: the reader for request bodies and the exact writer for replies.
// Pure functions without shared state; any thread may call them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

// is_valid_utf8, the reader's UTF-8 check, comes with the text helpers.
#include "text/text.h"

namespace kavrel::formats {

class JsonValue;
using JsonArray = std::vector<JsonValue>;
// Members in order. The reader refuses a name that occurs twice in one object; the writer
// writes members in the order given.
using JsonObject = std::vector<std::pair<std::string, JsonValue>>;

class JsonValue {
 public:
  using Variant = std::variant<std::nullptr_t, bool, std::int64_t, double, std::string,
                               std::shared_ptr<JsonArray>, std::shared_ptr<JsonObject>>;

  JsonValue() : v_(nullptr) {}
  JsonValue(std::nullptr_t) : v_(nullptr) {}
  JsonValue(bool b) : v_(b) {}
  JsonValue(int i) : v_(std::int64_t{i}) {}
  JsonValue(std::int64_t i) : v_(i) {}
  JsonValue(double d) : v_(d) {}
  JsonValue(const char* s) : v_(std::string(s)) {}
  JsonValue(std::string s) : v_(std::move(s)) {}
  JsonValue(JsonArray a) : v_(std::make_shared<JsonArray>(std::move(a))) {}
  JsonValue(JsonObject o) : v_(std::make_shared<JsonObject>(std::move(o))) {}

  bool is_null() const { return std::holds_alternative<std::nullptr_t>(v_); }
  bool is_bool() const { return std::holds_alternative<bool>(v_); }
  bool is_int() const { return std::holds_alternative<std::int64_t>(v_); }
  bool is_double() const { return std::holds_alternative<double>(v_); }
  bool is_number() const { return is_int() || is_double(); }
  bool is_string() const { return std::holds_alternative<std::string>(v_); }
  bool is_array() const { return std::holds_alternative<std::shared_ptr<JsonArray>>(v_); }
  bool is_object() const { return std::holds_alternative<std::shared_ptr<JsonObject>>(v_); }

  bool as_bool() const { return std::get<bool>(v_); }
  std::int64_t as_int() const { return std::get<std::int64_t>(v_); }
  double as_double() const { return std::get<double>(v_); }
  double as_number() const { return is_int() ? static_cast<double>(as_int()) : as_double(); }
  const std::string& as_string() const { return std::get<std::string>(v_); }
  const JsonArray& as_array() const { return *std::get<std::shared_ptr<JsonArray>>(v_); }
  const JsonObject& as_object() const { return *std::get<std::shared_ptr<JsonObject>>(v_); }

  // Member of an object by name, or nullptr when absent (or when this is not an object).
  const JsonValue* find(std::string_view name) const;

  const Variant& variant() const { return v_; }

 private:
  Variant v_;
};

// Parses one JSON value from UTF-8 text: standard JSON plus the literals NaN, Infinity and
// -Infinity; a leading byte-order mark is a syntax error. Whole numbers that fit in 64 bits are
// integers, others doubles. Throws RequestError with the parser's description, or with
// "Duplicate member: <name>" when a name occurs twice in one object (at any depth; names are
// compared after their escapes are read).
JsonValue parse_json(std::string_view text);

// Writes the exact reply form: ", " and ": " separators and nothing else of white space,
// non-ASCII as UTF-8, short escapes for " \ \b \f \n \r \t, \u00XX for other control
// characters, integers in digits, doubles by format_double, NaN/Infinity as those literals.
std::string to_json(const JsonValue& value);
// A string as to_json writes it (quotes and escapes), appended to out: for writers that produce
// the same reply text without building JsonValues.
void append_json_string(std::string& out, std::string_view text);

// Shortest text that reads back as the same double, always with a point or an exponent:
// 145.0, 435.9, 1e-06, 1e+16, -0.0, inf/nan as Infinity/-Infinity/NaN.
std::string format_double(double value);
// The same text appended to out, without a string of its own.
void append_double(std::string& out, double value);

// The text of a request member as the log server uses it: a string as it is, an integer in
// digits, a double by format_double, true/false/null as those words, arrays and objects as
// their JSON text.
std::string json_text(const JsonValue& value);

}  // namespace kavrel::formats
