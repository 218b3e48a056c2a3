// The alias table's lookup and the hyphen rule.
#include "uploads/satellite_names.h"

#include "text/text.h"

namespace kavrel::uploads {
namespace {

bool is_letter(char c) { return c >= 'A' && c <= 'Z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string lotw_satellite_name(std::string_view name, const TqslConfig* config) {
  const std::string upper = text::upper_ascii(text::trim(name));
  for (const SatelliteAlias& alias : satellite_aliases()) {
    if (alias.alias == upper) return std::string(alias.name);
  }
  if (!config || config->knows(upper)) return upper;
  for (std::size_t i = 1; i < upper.size(); ++i) {
    if (!is_letter(upper[i - 1]) || !is_digit(upper[i])) continue;
    std::string hyphenated = upper.substr(0, i) + "-" + upper.substr(i);
    if (config->knows(hyphenated)) return hyphenated;
  }
  return upper;
}

}  // namespace kavrel::uploads
