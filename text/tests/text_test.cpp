// UTF-8 text helpers: the decoder's edge cases, Unicode white space, code-point counts and
// prefixes, invalid bytes.
#include <gtest/gtest.h>

#include "text/text.h"

namespace kavrel::text {
namespace {

struct TrimCase {
  const char* name;
  std::string text;
  std::string expected;
};

class Trim : public ::testing::TestWithParam<TrimCase> {};

TEST_P(Trim, BothEnds) { EXPECT_EQ(trim(GetParam().text), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Text, Trim,
    ::testing::Values(TrimCase{"AsciiBlanks", " \t\r\n JA1ABC \n", "JA1ABC"},
                      TrimCase{"IdeographicSpace", "\xe3\x80\x80JA1ABC\xe3\x80\x80", "JA1ABC"},
                      TrimCase{"NoBreakSpace", "\xc2\xa0x\xc2\xa0", "x"},
                      TrimCase{"InnerSpaceKept", " a\xe3\x80\x80 b ", "a\xe3\x80\x80 b"},
                      TrimCase{"OnlySpace", " \xe3\x80\x80\t", ""},
                      TrimCase{"InvalidByteIsNotSpace", " \xff ", "\xff"},
                      TrimCase{"JapaneseKept", "\xe5\xb1\xb1\xe7\x94\xb0 ",
                               "\xe5\xb1\xb1\xe7\x94\xb0"}),
    [](const auto& info) { return std::string(info.param.name); });

struct SequenceCase {
  const char* name;
  std::string text;
  std::size_t length;  // 0: no well-formed sequence at the start
  char32_t code_point;
};

class Utf8Sequence : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(Utf8Sequence, LengthAndCodePoint) {
  char32_t code_point = 0xFFFFFFFF;
  EXPECT_EQ(utf8_sequence_length(GetParam().text, &code_point), GetParam().length);
  if (GetParam().length != 0) {
    EXPECT_EQ(code_point, GetParam().code_point);
  }
}

// The first and last code point of each length, the bytes around the surrogates and above
// U+10FFFF, lead bytes that never start a sequence, and sequences cut short or broken late.
INSTANTIATE_TEST_SUITE_P(
    Text, Utf8Sequence,
    ::testing::Values(SequenceCase{"Empty", "", 0, 0},
                      SequenceCase{"Nul", std::string("\0x", 2), 1, 0x00},
                      SequenceCase{"LastOneByte", "\x7f", 1, 0x7F},
                      SequenceCase{"FirstTwoByte", "\xc2\x80", 2, 0x80},
                      SequenceCase{"LastTwoByte", "\xdf\xbf", 2, 0x7FF},
                      SequenceCase{"FirstThreeByte", "\xe0\xa0\x80", 3, 0x800},
                      SequenceCase{"LastThreeByte", "\xef\xbf\xbf", 3, 0xFFFF},
                      SequenceCase{"FirstFourByte", "\xf0\x90\x80\x80", 4, 0x10000},
                      SequenceCase{"LastFourByte", "\xf4\x8f\xbf\xbf", 4, 0x10FFFF},
                      SequenceCase{"OnlyTheFirstSequence", "\xc3\xa9\xc3\xa9", 2, 0xE9},
                      SequenceCase{"BeforeSurrogates", "\xed\x9f\xbf", 3, 0xD7FF},
                      SequenceCase{"LastSurrogate", "\xed\xbf\xbf", 0, 0},
                      SequenceCase{"AfterSurrogates", "\xee\x80\x80", 3, 0xE000},
                      SequenceCase{"OverlongTwoByteLead", "\xc1\xbf", 0, 0},
                      SequenceCase{"OverlongThreeByteMax", "\xe0\x9f\xbf", 0, 0},
                      SequenceCase{"LeadAboveF4", "\xf5\x80\x80\x80", 0, 0},
                      SequenceCase{"LeadFF", "\xff", 0, 0},
                      SequenceCase{"FourByteCutShort", "\xf0\x9f\x93", 0, 0},
                      SequenceCase{"BadThirdByte", "\xe3\x80\x28", 0, 0},
                      SequenceCase{"BadFourthByte", "\xf0\x9f\x93\xc0", 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Text, ControlCharactersAreC0DeleteAndC1) {
  for (unsigned cp : {0x00u, 0x1Fu, 0x7Fu, 0x80u, 0x9Fu}) EXPECT_TRUE(is_control_character(cp)) << cp;
  for (unsigned cp : {0x20u, 0x7Eu, 0xA0u}) EXPECT_FALSE(is_control_character(cp)) << cp;
}

TEST(Text, Utf8LengthCountsCodePoints) {
  EXPECT_EQ(utf8_length("\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"), 3u);        // 日本語
  EXPECT_EQ(utf8_length("JA1\xe5\xb1\xb1\xf0\x9f\x93\xa1"), 5u);             // JA1山📡
  EXPECT_EQ(utf8_length("\xe6\x97"), 2u);  // truncated sequence: one per byte
  EXPECT_EQ(utf8_length(""), 0u);
}

TEST(Text, Utf8PrefixNeverSplitsACharacter) {
  EXPECT_EQ(utf8_prefix("\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", 2), "\xe6\x97\xa5\xe6\x9c\xac");
  EXPECT_EQ(utf8_prefix("ab", 5), "ab");
}

TEST(Text, DropInvalidKeepsValidCharacters) {
  EXPECT_EQ(utf8_drop_invalid("a\xff\xe6\x97\xa5\xc0\xaf" "b\xed\xa0\x80"), "a\xe6\x97\xa5" "b");
}

TEST(Text, AsciiCaseLeavesOtherCharacters) {
  EXPECT_EQ(upper_ascii("ja1abc/\xc3\xa9"), "JA1ABC/\xc3\xa9");
  EXPECT_EQ(lower_ascii("SAT-\xc3\x89"), "sat-\xc3\x89");
}

}  // namespace
}  // namespace kavrel::text
