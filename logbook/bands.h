// The amateur bands of ADIF's band enumeration, by frequency: the band a record's BAND field
// names for a FREQ in MHz. Pure constants and a lookup; any thread.
#pragma once

#include <optional>
#include <string_view>

namespace kavrel::logbook {

// The band whose edges (inclusive, as ADIF's table gives them) hold the frequency, by its ADIF
// name in lower case ("2m", "70cm", "23cm", ...); nullopt for a frequency in no band (0, a
// negative value, a typo).
std::optional<std::string_view> adif_band_for_mhz(double mhz);

}  // namespace kavrel::logbook
