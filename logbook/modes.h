// ADIF's mode enumeration (ADIF 3.1.4, tables "Mode" and "Submode"): the MODE and SUBMODE a
// record carries for the mode a controller or an operator names. Pure constants and lookups; any
// thread.
#pragma once

#include <string>
#include <string_view>

namespace kavrel::logbook {

struct AdifMode {
  std::string mode;     // MODE: an ADIF mode, or the name as given when ADIF has no such mode
  std::string submode;  // SUBMODE: empty unless the name is one of ADIF's submodes
  bool operator==(const AdifMode&) const = default;
};

// The fields for a mode name, compared in upper case: an ADIF mode stays the mode without a
// submode ("FM", "SSB", "FT8"); an ADIF submode gets its mode ("USB" -> SSB + USB, "FT4" ->
// MFSK + FT4); any other name is the mode as given (trimmed, upper case), without a submode.
AdifMode adif_mode_of(std::string_view name);

// The ADIF mode alone, as the QSO identity compares it: adif_mode_of(name).mode, so that a QSO
// stored as USB and one written as SSB with submode USB are the same contact.
std::string adif_mode_name(std::string_view name);

}  // namespace kavrel::logbook
