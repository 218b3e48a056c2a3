// Fuzz target: the FT-847 CAT codec. Input: four BCD bytes as a radio reply, eight bytes of a
// frequency to send, eight bytes of a tone as a double and two as tenths of a hertz. Decoding and
// encoding must agree, and a refusal must leave the output untouched.
#include <cmath>
#include <cstring>

#include "fuzz_support.h"
#include "ft847.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 22) return 0;

  uint64_t hz = 12345;
  if (FT847::decodeFrequency(data, hz)) {
    fuzz::require(hz >= 10 && hz <= 999999990 && hz % 10 == 0, "a decoded frequency is in range");
    uint8_t bcd[4] = {};
    fuzz::require(FT847::encodeFrequency(hz, bcd), "a decoded frequency can be sent");
    fuzz::require(std::memcmp(bcd, data, 4) == 0, "encoding gives the reply's bytes back");
  } else {
    fuzz::require(hz == 12345, "a refused reply leaves the frequency untouched");
  }

  uint64_t wanted = 0;
  std::memcpy(&wanted, data + 4, sizeof wanted);
  wanted %= 2000000000ULL;  // around the radio's range, so both answers are common
  uint8_t bcd[4] = {0xAA, 0xAA, 0xAA, 0xAA};
  if (FT847::encodeFrequency(wanted, bcd)) {
    uint64_t back = 0;
    fuzz::require(FT847::decodeFrequency(bcd, back), "an encoded frequency decodes");
    fuzz::require(back == wanted / 10 * 10, "it decodes to the frequency in 10 Hz steps");
  } else {
    fuzz::require(bcd[0] == 0xAA && bcd[1] == 0xAA && bcd[2] == 0xAA && bcd[3] == 0xAA,
                  "a refused frequency leaves the bytes untouched");
  }

  double any_tone = 0;
  std::memcpy(&any_tone, data + 12, sizeof any_tone);
  uint16_t tenths = 0;
  std::memcpy(&tenths, data + 20, sizeof tenths);
  for (const double tone : {any_tone, tenths / 10.0}) {
    uint8_t code = 0xFF;
    if (FT847::encodeTone(tone, code)) {
      fuzz::require(tone >= 67.0 && tone <= 250.3 && code <= 0x3F, "a code only for a CTCSS tone");
    } else {
      fuzz::require(code == 0xFF, "a refused tone leaves the code untouched");
    }
  }
  return 0;
}
