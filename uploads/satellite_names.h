// The satellite name written into SAT_NAME: the name TQSL's satellite list gives the satellite,
// found through the alias table built from uploads/satellite_aliases.txt. Pure; any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "uploads/tqsl_config.h"

namespace kavrel::uploads {

struct SatelliteAlias {
  std::string_view alias;  // upper case, as written after trimming: "SO50", "SAUDISAT 1C"
  std::string_view name;   // TQSL's name: "SO-50"
};

// The table of uploads/satellite_aliases.txt, in file order (generated at build time).
std::span<const SatelliteAlias> satellite_aliases();

// The name trimmed and upper-cased, then: an alias's name; else, when config does not know it,
// the name with a hyphen put back between a letter and the digit after it (SO50 becomes SO-50)
// when config knows that form. Otherwise the name stays (config null: only the aliases apply).
std::string lotw_satellite_name(std::string_view name, const TqslConfig* config);

}  // namespace kavrel::uploads
