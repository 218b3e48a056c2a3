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

}  // namespace kavrel::sqlite
