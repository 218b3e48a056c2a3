// One SQLite value as the database stores it: NULL, integer, real or text. Plain value type.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace kavrel::sqlite {

using Value = std::variant<std::monostate, std::int64_t, double, std::string>;

}  // namespace kavrel::sqlite
