// Fuzz target: the settings.ini dialect. Parses the file, then reads every value of the sections
// the server uses, as start-up does; refusals are the dialect's two exceptions only.
#include <string>

#include "formats/settings.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kavrel::formats::Settings settings;
  try {
    settings = kavrel::formats::Settings::parse(fuzz::as_text(data, size));
  } catch (const kavrel::formats::IniParseError&) {
    return 0;
  }
  for (const char* section : {"Logging", "DEFAULT", "Missing"}) {
    try {
      for (const auto& [key, value] : settings.items(section)) {
        fuzz::require(settings.get(section, key) == value, "get agrees with items");
      }
    } catch (const kavrel::formats::InterpolationError&) {
    }
  }
  try {
    (void)settings.get("Logging", "STATION_CALLSIGN", "N0CALL");
    (void)settings.get("Logging", "EQSL_PASSWORD");
  } catch (const kavrel::formats::InterpolationError&) {
  }
  return 0;
}
