// ADIF's mode enumeration: the MODE and SUBMODE written for the mode a controller names.
#include <gtest/gtest.h>

#include "logbook/modes.h"

namespace kavrel::logbook {
namespace {

TEST(AdifModes, ModeAndSubmodeOfANamedMode) {
  struct Case {
    const char* name;
    AdifMode expected;
  };
  const Case cases[] = {
      // ADIF modes stay as they are, without a submode.
      {"FM", {"FM", ""}},
      {"CW", {"CW", ""}},
      {"SSB", {"SSB", ""}},
      {"FT8", {"FT8", ""}},
      {"RTTY", {"RTTY", ""}},
      {"MFSK", {"MFSK", ""}},
      {"PSK2K", {"PSK2K", ""}},
      // Submodes go with their mode.
      {"USB", {"SSB", "USB"}},
      {"LSB", {"SSB", "LSB"}},
      {"FT4", {"MFSK", "FT4"}},
      {"JS8", {"MFSK", "JS8"}},
      {"Q65", {"MFSK", "Q65"}},
      {"FST4W", {"MFSK", "FST4W"}},
      {"PSK31", {"PSK", "PSK31"}},
      {"QPSK63", {"PSK", "QPSK63"}},
      {"PCW", {"CW", "PCW"}},
      {"ASCI", {"RTTY", "ASCI"}},
      {"JT65B", {"JT65", "JT65B"}},
      {"JT9H FAST", {"JT9", "JT9H FAST"}},
      {"OLIVIA 8/250", {"OLIVIA", "OLIVIA 8/250"}},
      {"THOR-M", {"THOR", "THOR-M"}},
      // Compared in upper case, blanks around ignored.
      {" usb ", {"SSB", "USB"}},
      {"ft4", {"MFSK", "FT4"}},
      {"fm", {"FM", ""}},
      // Names ADIF does not have stay as given.
      {"DATA", {"DATA", ""}},
      {"NFM", {"NFM", ""}},
      {" digi ", {"DIGI", ""}},
      {"", {"", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(adif_mode_of(c.name), c.expected);
    EXPECT_EQ(adif_mode_name(c.name), c.expected.mode);
  }
}

}  // namespace
}  // namespace kavrel::logbook
