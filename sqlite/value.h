// One SQLite value as the database stores it: NULL, integer, real or text. Plain value type;
// ValueView is the same value read in place, its text valid only while the row it came from is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace kavrel::sqlite {

using Value = std::variant<std::monostate, std::int64_t, double, std::string>;
using ValueView = std::variant<std::monostate, std::int64_t, double, std::string_view>;

// The value of a view, its text copied.
inline Value to_value(const ValueView& view) {
  if (const auto* text = std::get_if<std::string_view>(&view)) return std::string(*text);
  if (const auto* i = std::get_if<std::int64_t>(&view)) return *i;
  if (const auto* d = std::get_if<double>(&view)) return *d;
  return std::monostate{};
}

}  // namespace kavrel::sqlite
