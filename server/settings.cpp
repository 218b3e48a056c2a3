// Placeholder until the INI reader lands.
#include "server/settings.h"

namespace kavrel {

// Parsing always throws IniParseError, while the lookups behave as if no section or option
// existed: they give nullopt, nullptr or an empty list, the three-argument get hands back the
// caller's fallback, and interpolate returns its raw text unchanged.
Settings Settings::parse(std::string_view) { throw IniParseError("INI reader not built yet"); }
bool Settings::has_section(const std::string&) const { return false; }
std::optional<std::string> Settings::get(const std::string&, const std::string&) const { return std::nullopt; }
std::string Settings::get(const std::string&, const std::string&, const std::string& fallback) const { return fallback; }
std::vector<std::pair<std::string, std::string>> Settings::items(const std::string&) const { return {}; }
const std::string* Settings::raw_value(const std::string&, const std::string&) const { return nullptr; }
std::string Settings::interpolate(const std::string&, const std::string& raw, int) const { return raw; }

}  // namespace kavrel
