// Fuzz target: the settings.ini dialect. Parses the file, then reads every value of the sections
// the server uses, as start-up does; refusals are the dialect's two exceptions only.
#include <string>

#include "fuzz_support.h"
#include "server/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kavrel::Settings settings;
  try {
    settings = kavrel::Settings::parse(fuzz::as_text(data, size));
  } catch (const kavrel::IniParseError&) {
    return 0;
  }
  for (const char* section : {"Logging", "DEFAULT", "Missing"}) {
    try {
      for (const auto& [key, value] : settings.items(section)) {
        fuzz::require(settings.get(section, key) == value, "get agrees with items");
      }
    } catch (const kavrel::InterpolationError&) {
    }
  }
  try {
    (void)settings.get("Logging", "STATION_CALLSIGN", "N0CALL");
    (void)settings.get("Logging", "EQSL_PASSWORD");
  } catch (const kavrel::InterpolationError&) {
  }
  return 0;
}
