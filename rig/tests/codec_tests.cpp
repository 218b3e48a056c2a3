// Tests of the FT-847 CAT codec: BCD frequencies both ways and the CTCSS tone table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "ft847.h"

namespace {

struct EncodeCase {
    uint64_t hz;
    bool accepted;
    uint8_t bcd[4];
};

TEST(Ft847Codec, EncodeFrequency) {
    const EncodeCase cases[] = {
        {0, false, {}},
        {9, false, {}},
        {10, true, {0x00, 0x00, 0x00, 0x01}},
        {19, true, {0x00, 0x00, 0x00, 0x01}},
        {145900000, true, {0x14, 0x59, 0x00, 0x00}},
        {145900009, true, {0x14, 0x59, 0x00, 0x00}},
        {435123450, true, {0x43, 0x51, 0x23, 0x45}},
        {145800000, true, {0x14, 0x58, 0x00, 0x00}},
        {999999990, true, {0x99, 0x99, 0x99, 0x99}},
        {999999991, false, {}},
        {999999999, false, {}},
        {1000000000, false, {}},
        // Would wrap to a small value if narrowed to 32 bits before the range test.
        {(uint64_t(1) << 32) + 1450, false, {}},
        {std::numeric_limits<uint64_t>::max(), false, {}},
    };
    for (const auto& c : cases) {
        uint8_t out[4] = {0xAA, 0xAA, 0xAA, 0xAA};
        EXPECT_EQ(FT847::encodeFrequency(c.hz, out), c.accepted) << c.hz;
        if (c.accepted) {
            EXPECT_EQ(std::memcmp(out, c.bcd, 4), 0) << c.hz;
        } else {
            const uint8_t untouched[4] = {0xAA, 0xAA, 0xAA, 0xAA};
            EXPECT_EQ(std::memcmp(out, untouched, 4), 0) << c.hz;
        }
    }
}

struct DecodeCase {
    uint8_t bcd[4];
    bool accepted;
    uint64_t hz;
};

TEST(Ft847Codec, DecodeFrequency) {
    const DecodeCase cases[] = {
        {{0x00, 0x00, 0x00, 0x00}, false, 0},
        {{0x00, 0x00, 0x00, 0x01}, true, 10},
        {{0x14, 0x58, 0x00, 0x00}, true, 145800000},
        {{0x43, 0x51, 0x23, 0x45}, true, 435123450},
        {{0x99, 0x99, 0x99, 0x99}, true, 999999990},
        {{0x1A, 0x00, 0x00, 0x00}, false, 0},
        {{0xA1, 0x00, 0x00, 0x00}, false, 0},
        {{0x14, 0xF8, 0x00, 0x00}, false, 0},
        {{0x14, 0x58, 0xB0, 0x00}, false, 0},
        {{0x14, 0x58, 0x00, 0x0F}, false, 0},
        {{0xFF, 0xFF, 0xFF, 0xFF}, false, 0},
    };
    for (const auto& c : cases) {
        uint64_t hz = 12345;
        EXPECT_EQ(FT847::decodeFrequency(c.bcd, hz), c.accepted)
            << std::hex << int(c.bcd[0]) << ' ' << int(c.bcd[1]) << ' ' << int(c.bcd[2]) << ' '
            << int(c.bcd[3]);
        EXPECT_EQ(hz, c.accepted ? c.hz : 12345u);
    }
}

TEST(Ft847Codec, DecodingAnEncodedFrequencyDropsOnlyTheUnitsDigit) {
    for (uint64_t hz : {10ull, 99ull, 1234567ull, 28123456ull, 145912349ull, 438999995ull,
                        999999990ull}) {
        uint8_t bcd[4];
        uint64_t back = 0;
        ASSERT_TRUE(FT847::encodeFrequency(hz, bcd)) << hz;
        ASSERT_TRUE(FT847::decodeFrequency(bcd, back)) << hz;
        EXPECT_EQ(back, hz / 10 * 10);
    }
}

TEST(Ft847Codec, EveryStandardToneHasItsCode) {
    const struct {
        double hz;
        uint8_t code;
    } table[] = {
        {67.0, 0x3F},  {69.3, 0x39},  {71.9, 0x1F},  {74.4, 0x3E},  {77.0, 0x0F},  {79.7, 0x3D},
        {82.5, 0x1E},  {85.4, 0x3C},  {88.5, 0x0E},  {91.5, 0x3B},  {94.8, 0x1D},  {97.4, 0x3A},
        {100.0, 0x0D}, {103.5, 0x1C}, {107.2, 0x0C}, {110.9, 0x1B}, {114.8, 0x0B}, {118.8, 0x1A},
        {123.0, 0x0A}, {127.3, 0x19}, {131.8, 0x09}, {136.5, 0x18}, {141.3, 0x08}, {146.2, 0x17},
        {151.4, 0x07}, {156.7, 0x16}, {162.2, 0x06}, {167.9, 0x15}, {173.8, 0x05}, {179.9, 0x14},
        {186.2, 0x04}, {192.8, 0x13}, {203.5, 0x03}, {210.7, 0x12}, {218.1, 0x02}, {225.7, 0x11},
        {233.6, 0x01}, {241.8, 0x10}, {250.3, 0x00},
    };
    for (const auto& row : table) {
        uint8_t code = 0xEE;
        EXPECT_TRUE(FT847::encodeTone(row.hz, code)) << row.hz;
        EXPECT_EQ(code, row.code) << row.hz;
    }
}

TEST(Ft847Codec, TonesOffTheTableAreRefused) {
    const double refused[] = {0.0,   -88.5, 66.9,  66.99, 250.4, 250.31, 88.51, 88.49, 100.1,
                              150.0, 1e9,   std::nan(""), std::numeric_limits<double>::infinity()};
    for (double hz : refused) {
        uint8_t code = 0xEE;
        EXPECT_FALSE(FT847::encodeTone(hz, code)) << hz;
        EXPECT_EQ(code, 0xEE) << hz;
    }
}

TEST(Ft847Codec, ToneMatchesWithinAThousandthOfAHertz) {
    uint8_t code = 0;
    EXPECT_TRUE(FT847::encodeTone(88.5009, code));
    EXPECT_EQ(code, 0x0E);
    EXPECT_TRUE(FT847::encodeTone(88.4991, code));
    EXPECT_EQ(code, 0x0E);
    code = 0xEE;
    EXPECT_FALSE(FT847::encodeTone(88.502, code));
    EXPECT_EQ(code, 0xEE);
}

}  // namespace
