// UTF-8 text helpers: Unicode white space, code-point counts and prefixes, invalid bytes.
#include <gtest/gtest.h>

#include "server/text.h"

namespace kavrel {
namespace {

// Checks the text helpers on byte strings, most non-ASCII input being spelled as hex escapes so
// that the exact bytes are visible. Trimming is table-driven: each TrimCase supplies a name, an
// input and the expected result to one shared test body. The other helpers have plain tests that
// cover multi-byte characters and, where it matters, broken sequences.
struct TrimCase {
  const char* name;
  std::string text;
  std::string expected;
};

class Trim : public ::testing::TestWithParam<TrimCase> {};

TEST_P(Trim, BothEnds) { EXPECT_EQ(trim(GetParam().text), GetParam().expected); }

// The case name becomes part of the test's name, so it must be unique and free of blanks and
// punctuation.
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
  // Dropped are a stray 0xFF, the overlong form C0 AF and the encoded surrogate ED A0 80. The
  // literals are split before "b" because a hex escape would otherwise swallow it as another
  // digit.
  EXPECT_EQ(utf8_drop_invalid("a\xff\xe6\x97\xa5\xc0\xaf" "b\xed\xa0\x80"), "a\xe6\x97\xa5" "b");
}

TEST(Text, AsciiCaseLeavesOtherCharacters) {
  EXPECT_EQ(upper_ascii("ja1abc/\xc3\xa9"), "JA1ABC/\xc3\xa9");
  EXPECT_EQ(lower_ascii("SAT-\xc3\x89"), "sat-\xc3\x89");
}

}  // namespace
}  // namespace kavrel
