// Byte-level conversions of the FT-847 CAT protocol: BCD frequencies and CTCSS tone codes.
// Pure functions without state; callable from any thread.
#include "ft847.h"

bool FT847::encodeFrequency(uint64_t hz, uint8_t* bcd) {
    if (hz == 0 || hz > 999999990ULL) return false;
    uint32_t v = uint32_t(hz / 10);
    if (v == 0) return false;
    for (int i = 3; i >= 0; --i) {
        const uint32_t pair = v % 100;
        bcd[i] = uint8_t(((pair / 10) << 4) | (pair % 10));
        v /= 100;
    }
    return true;
}

bool FT847::decodeFrequency(const uint8_t* bcd, uint64_t& hz) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        const uint8_t high = bcd[i] >> 4;
        const uint8_t low = bcd[i] & 0x0F;
        if (high > 9 || low > 9) return false;
        v = v * 100 + high * 10 + low;
    }
    if (v == 0) return false;
    hz = uint64_t(v) * 10;
    return true;
}

bool FT847::encodeTone(double hz, uint8_t& code) {
    // Tones in tenths of a hertz, ascending, with the radio's code for each.
    static const uint16_t frequencies[39] = {
        670,  693,  719,  744,  770,  797,  825,  854,  885,  915,  948,  974,  1000,
        1035, 1072, 1109, 1148, 1188, 1230, 1273, 1318, 1365, 1413, 1462, 1514, 1567,
        1622, 1679, 1738, 1799, 1862, 1928, 2035, 2107, 2181, 2257, 2336, 2418, 2503,
    };
    static const uint8_t codes[39] = {
        0x3F, 0x39, 0x1F, 0x3E, 0x0F, 0x3D, 0x1E, 0x3C, 0x0E, 0x3B, 0x1D, 0x3A, 0x0D,
        0x1C, 0x0C, 0x1B, 0x0B, 0x1A, 0x0A, 0x19, 0x09, 0x18, 0x08, 0x17, 0x07, 0x16,
        0x06, 0x15, 0x05, 0x14, 0x04, 0x13, 0x03, 0x12, 0x02, 0x11, 0x01, 0x10, 0x00,
    };
    // Written so that a NaN tone fails the range test.
    if (!(hz >= 67.0 && hz <= 250.3)) return false;
    for (int i = 0; i < 39; ++i) {
        const double d = 10.0 * hz - double(frequencies[i]);
        if (d > -0.01 && d < 0.01) {
            code = codes[i];
            return true;
        }
    }
    return false;
}
