// JSON reader and exact reply writer: number forms, escapes, duplicates, refused input.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "formats/input_errors.h"
#include "formats/json.h"

namespace kavrel::formats {
namespace {

// Pins down the JSON reader, the reply writer and the strict UTF-8 check by tables of input and
// expected outcome. Most tests are parameterised: a row struct feeds an empty fixture, one test
// body reads the row with GetParam, and the instantiation holds the rows. Accepted input is
// compared as exact text or value, while refused input must throw RequestError with an expected
// message or part of one. The tests share no state and can run in any order.
struct DoubleCase {
  double value;
  const char* text;
};

class FormatDouble : public ::testing::TestWithParam<DoubleCase> {};

// Compares text and not doubles, so the NaN row can match although NaN is unequal to itself, and
// "-0.0" is told apart from "0.0".
TEST_P(FormatDouble, ShortestRoundTripText) {
  EXPECT_EQ(format_double(GetParam().value), GetParam().text);
}

// The rows fix where the form changes: 0.0001 is written plainly but 1.5e-05 with an exponent, and
// 1234567890123456.0 plainly but 1e16 as "1e+16". 0.1 + 0.2 needs all 17 digits to read back.
// 9007199254740993 is 2^53 + 1, which no double can hold, so the literal is already ...992 before
// it is written.
INSTANTIATE_TEST_SUITE_P(
    Writer, FormatDouble,
    ::testing::Values(DoubleCase{145.0, "145.0"}, DoubleCase{435.9, "435.9"},
                      DoubleCase{145.8, "145.8"}, DoubleCase{0.1 + 0.2, "0.30000000000000004"},
                      DoubleCase{1e-06, "1e-06"}, DoubleCase{0.0001, "0.0001"},
                      DoubleCase{0.00012, "0.00012"}, DoubleCase{1.5e-05, "1.5e-05"},
                      DoubleCase{1e16, "1e+16"}, DoubleCase{1.5e16, "1.5e+16"},
                      DoubleCase{1234567890123456.0, "1234567890123456.0"},
                      DoubleCase{9007199254740993.0, "9007199254740992.0"},
                      DoubleCase{1e100, "1e+100"}, DoubleCase{-2.5e-300, "-2.5e-300"},
                      DoubleCase{5e-324, "5e-324"}, DoubleCase{0.0, "0.0"},
                      DoubleCase{-0.0, "-0.0"}, DoubleCase{-435.9, "-435.9"},
                      DoubleCase{100.0, "100.0"}, DoubleCase{145800000.0, "145800000.0"},
                      DoubleCase{std::numeric_limits<double>::quiet_NaN(), "NaN"},
                      DoubleCase{std::numeric_limits<double>::infinity(), "Infinity"},
                      DoubleCase{-std::numeric_limits<double>::infinity(), "-Infinity"}));

// The name becomes part of the test's name through the lambda at the end of the table. GoogleTest
// wants such names unique within the table and made of ASCII letters, digits and underscores.
struct WriteCase {
  const char* name;
  JsonValue value;
  const char* text;
};

class ToJson : public ::testing::TestWithParam<WriteCase> {};

TEST_P(ToJson, ExactText) { EXPECT_EQ(to_json(GetParam().value), GetParam().text); }

// The row with control characters builds a std::string with an explicit length of 4, because its
// first byte is NUL and the const char* constructor would stop there. DEL (0x7F) and '/' are
// expected without an escape.
INSTANTIATE_TEST_SUITE_P(
    Writer, ToJson,
    ::testing::Values(
        WriteCase{"ObjectSeparators",
                  JsonObject{{"status", "ok"}, {"count", 2}, {"freq", 145.0}, {"x", nullptr}},
                  R"({"status": "ok", "count": 2, "freq": 145.0, "x": null})"},
        WriteCase{"MembersInGivenOrder", JsonObject{{"z", true}, {"a", false}},
                  R"({"z": true, "a": false})"},
        WriteCase{"NestedAndEmpty",
                  JsonObject{{"rows", JsonArray{JsonObject{}, JsonArray{}, 1}}},
                  R"({"rows": [{}, [], 1]})"},
        WriteCase{"LargeIntegers",
                  JsonArray{std::numeric_limits<std::int64_t>::max(),
                            std::numeric_limits<std::int64_t>::min()},
                  "[9223372036854775807, -9223372036854775808]"},
        WriteCase{"ShortEscapes", "\"\\\b\f\n\r\t", R"("\"\\\b\f\n\r\t")"},
        WriteCase{"OtherControlsLowerHex", std::string("\x00\x01\x1b\x1f", 4),
                  R"("\u0000\u0001\u001b\u001f")"},
        WriteCase{"DelAndSlashAsIs", "\x7f/", "\"\x7f/\""},
        WriteCase{"NonAsciiAsUtf8", "\xe2\x9c\x94 \xe7\x99\xbb\xe9\x8c\xb2 \xf0\x9f\x93\xa1",
                  "\"\xe2\x9c\x94 \xe7\x99\xbb\xe9\x8c\xb2 \xf0\x9f\x93\xa1\""},
        WriteCase{"EscapedMemberName", JsonObject{{"a\"b", 1}}, R"({"a\"b": 1})"},
        WriteCase{"NonFinite", JsonArray{std::nan(""), -HUGE_VAL},
                  "[NaN, -Infinity]"}),
    [](const auto& info) { return std::string(info.param.name); });

// as_int and as_double throw std::bad_variant_access on the wrong alternative, so each of these
// calls checks the kind as well as the value. The reader must keep 145.0 and 1e2 as doubles
// although both are whole numbers.
TEST(ParseJson, NumbersKeepTheirKind) {
  JsonValue v = parse_json(
      R"([0, -0, 42, -7, 9223372036854775807, -9223372036854775808, 9223372036854775808,
          18446744073709551616, 145.0, 1e2, 435.9, 0.1, 2.2250738585072011e-308])");
  // The reference leads into the array held by v, so v has to stay in scope while a is used.
  const JsonArray& a = v.as_array();
  // An ASSERT stops the test here on a wrong size, before the indexing below could run past the
  // end.
  ASSERT_EQ(a.size(), 13u);
  EXPECT_EQ(a[0].as_int(), 0);
  EXPECT_EQ(a[1].as_int(), 0);
  EXPECT_EQ(a[2].as_int(), 42);
  EXPECT_EQ(a[3].as_int(), -7);
  EXPECT_EQ(a[4].as_int(), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(a[5].as_int(), std::numeric_limits<std::int64_t>::min());
  // This is 2^63, one more than the largest 64-bit integer, so it becomes a double. As a power of
  // two it is held exactly and can be compared with EXPECT_EQ.
  ASSERT_TRUE(a[6].is_double());
  EXPECT_EQ(a[6].as_double(), 9223372036854775808.0);
  ASSERT_TRUE(a[7].is_double());
  EXPECT_EQ(a[7].as_double(), 18446744073709551616.0);
  ASSERT_TRUE(a[8].is_double());
  EXPECT_EQ(a[8].as_double(), 145.0);
  ASSERT_TRUE(a[9].is_double());
  EXPECT_EQ(a[10].as_double(), 435.9);
  EXPECT_EQ(a[11].as_double(), 0.1);
  // A value that naive decimal conversion rounds the wrong way.
  EXPECT_EQ(a[12].as_double(), 2.2250738585072011e-308);
}

// Each number is read inside an array; value is the array's text as written back (integers in
// digits, doubles with a point or an exponent), or nullptr when the text is refused.
struct NumberCase {
  // A row sets either value or message_part and leaves the other null; the test body picks its
  // branch by value.
  const char* name;
  std::string number;
  const char* value;
  const char* message_part;  // when refused
};

class ParseJsonNumber : public ::testing::TestWithParam<NumberCase> {};

// Writing the parsed value back shows its kind as well as its size: an integer zero comes out as
// "0", a double zero as "0.0" and a negative one as "-0.0".
TEST_P(ParseJsonNumber, ReadOnceOrRefused) {
  const NumberCase& c = GetParam();
  // The bracket shifts positions by one, so "(char 1)" means the first character of the number.
  // For "1." the text is "[1.]" and "(char 3)" points at the closing bracket, where a digit was
  // needed.
  std::string text = "[" + c.number + "]";
  if (c.value) {
    EXPECT_EQ(to_json(parse_json(text)), std::string("[") + c.value + "]");
    return;
  }
  try {
    parse_json(text);
    FAIL() << "accepted";
  } catch (const RequestError& e) {
    EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
  }
}

// The two ends of the range differ: too small a number is read as zero with its sign, too large a
// one is refused. Half of the smallest subnormal is about 2.47032822920623272e-324, so the row
// ending in 328 rounds up to 5e-324 and the one ending in 327 falls to zero. A 1 with 400 zeros
// and e-300 is 1e+100, so the digits must not be judged without the exponent.
INSTANTIATE_TEST_SUITE_P(
    Reader, ParseJsonNumber,
    ::testing::Values(
        // Far below the smallest double: zero of the number's sign.
        NumberCase{"TinyWithManyDigits", "1.3331113333351111e-333", "0.0", nullptr},
        NumberCase{"TinyJustOutOfRange", "1.3331113333351111e-330", "0.0", nullptr},
        NumberCase{"LongZeroFraction", "0." + std::string(2000, '0') + "1", "0.0", nullptr},
        NumberCase{"ZeroFractionAndExponent", "0." + std::string(60, '0') + "1e-300", "0.0",
                   nullptr},
        NumberCase{"NegativeTiny", "-1e-400", "-0.0", nullptr},
        NumberCase{"HugeNegativeExponent", "1e-99999999999999999999", "0.0", nullptr},
        // Subnormals as correctly rounded.
        NumberCase{"SmallestSubnormal", "5e-324", "5e-324", nullptr},
        NumberCase{"HalfSubnormalRoundsUp", "2.4703282292062328e-324", "5e-324", nullptr},
        NumberCase{"BelowHalfSubnormalIsZero", "2.4703282292062327e-324", "0.0", nullptr},
        NumberCase{"Subnormal", "1e-320", "1e-320", nullptr},
        // Valid forms whose digits or exponent alone would not fit.
        NumberCase{"LongIntegerWithNegativeExponent", "1" + std::string(400, '0') + "e-300",
                   "1e+100", nullptr},
        NumberCase{"ZeroWithLargeExponent", "0e400", "0.0", nullptr},
        NumberCase{"BeyondInt64IsDouble", "123456789012345678901234567890",
                   "1.2345678901234568e+29", nullptr},
        NumberCase{"MinusZeroInteger", "-0", "0", nullptr},
        NumberCase{"MinusZeroDouble", "-0.0", "-0.0", nullptr},
        NumberCase{"UpperCaseExponent", "1.5E+3", "1500.0", nullptr},
        NumberCase{"NanLiteral", "NaN", "NaN", nullptr},
        NumberCase{"InfinityLiteral", "Infinity", "Infinity", nullptr},
        NumberCase{"MinusInfinityLiteral", "-Infinity", "-Infinity", nullptr},
        // Beyond the largest double.
        NumberCase{"Overflow", "1e400", nullptr, "Number too big"},
        NumberCase{"NegativeOverflow", "-1e400", nullptr, "Number too big"},
        NumberCase{"OverflowByDigits", "1" + std::string(400, '0'), nullptr, "Number too big"},
        NumberCase{"OverflowJustAboveMax", "1.8e308", nullptr, "Number too big"},
        // Not JSON.
        NumberCase{"InfWithExponent", "Infe9", nullptr, "(char 1)"},
        NumberCase{"MinusInfWithExponent", "-Infe9", nullptr, "(char 1)"},
        NumberCase{"NanWithExponent", "NaNe5", nullptr, "line 1"},
        NumberCase{"NanWithFraction", "NaN.5", nullptr, "line 1"},
        NumberCase{"InfWithFractionAndExponent", "Inf.5e3", nullptr, "(char 1)"},
        NumberCase{"InfinityWithFraction", "Infinity.5", nullptr, "line 1"},
        NumberCase{"TruncatedInfinity", "Infinit", nullptr, "Invalid value"},
        NumberCase{"MinusNan", "-NaN", nullptr, "Invalid value"},
        NumberCase{"PlusSign", "+1", nullptr, "Invalid value"},
        NumberCase{"LoneMinus", "-", nullptr, "Invalid value"},
        NumberCase{"LeadingPoint", ".5", nullptr, "Invalid value"},
        NumberCase{"LeadingZero", "01", nullptr, "line 1"},
        NumberCase{"NoFractionDigits", "1.", nullptr, "(char 3)"},
        NumberCase{"NoExponentDigits", "1e+", nullptr, "(char 4)"},
        NumberCase{"HexNumber", "0x10", nullptr, "line 1"}),
    [](const auto& info) { return std::string(info.param.name); });

// NaN is unequal to everything, itself included, so it needs isnan, while the infinities can be
// compared directly.
TEST(ParseJson, NanAndInfinityLiterals) {
  JsonValue v = parse_json(R"({"a": NaN, "b": Infinity, "c": -Infinity})");
  EXPECT_TRUE(std::isnan(v.find("a")->as_double()));
  EXPECT_EQ(v.find("b")->as_double(), HUGE_VAL);
  EXPECT_EQ(v.find("c")->as_double(), -HUGE_VAL);
}

// A name that occurs twice in one object is refused with exactly "Duplicate member: <name>",
// the name as read (escapes decoded); the same name in different objects is no duplicate.
TEST(ParseJson, RepeatedMemberIsRefused) {
  struct Case {
    const char* where;
    std::string text;
    std::string message;  // empty: accepted
  } cases[] = {
      {"top level", R"({"call": "A", "mode": "FM", "call": "B"})", "Duplicate member: call"},
      {"nested object", R"({"q": {"a": 1, "b": 2, "a": 3}})", "Duplicate member: a"},
      {"object in an array", R"([{"x": 1}, {"x": 1, "x": 1}])", "Duplicate member: x"},
      {"escaped and plain spelling", R"({"a": 1, "\u0061": 2})", "Duplicate member: a"},
      {"non-ASCII name by escape", "{\"\\u00e9\": 1, \"\xc3\xa9\": 2}", "Duplicate member: \xc3\xa9"},
      {"control character kept as read", R"({"\u0001": 1, "\u0001": 2})", std::string("Duplicate member: \x01")},
      {"same name in sibling objects", R"({"a": {"a": 1}, "b": {"a": 2}})", ""},
      {"names differing in case", R"({"call": 1, "CALL": 2})", ""},
  };
  for (const Case& c : cases) {
    // The rows run in one loop within one test, so the trace is what tells which row failed.
    SCOPED_TRACE(c.where);
    if (c.message.empty()) {
      EXPECT_NO_THROW(parse_json(c.text));
      continue;
    }
    try {
      parse_json(c.text);
      // Records the failure and goes on with the next row; FAIL would return from the test and
      // leave the later rows unchecked.
      ADD_FAILURE() << "accepted";
    } catch (const RequestError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

TEST(ParseJson, StringsDecoded) {
  JsonValue v = parse_json(R"({"s": "a\u00e9\u3000\ud83d\udce1\n\"\/", "n": "x\u0000y"})");
  EXPECT_EQ(v.find("s")->as_string(), "a\xc3\xa9\xe3\x80\x80\xf0\x9f\x93\xa1\n\"/");
  EXPECT_EQ(v.find("n")->as_string(), std::string("x\0y", 3));
}

// JsonValue declares no comparison, so the two sides are compared as text. The members cover a
// 17-digit double, an exponent, a control character, non-ASCII text and a quote.
TEST(ParseJson, WriterOutputReadsBack) {
  JsonValue v = JsonObject{{"status", "ok"}, {"f", 0.1 + 0.2}, {"e", 1e-06},
                           {"s", std::string("\x01\xe3\x81\x82\"", 5)}};
  EXPECT_EQ(to_json(parse_json(to_json(v))), to_json(v));
}

// The text is a std::string so that a row can hold a NUL byte, as the one with "junk" behind it
// does.
struct BadJsonCase {
  const char* name;
  std::string text;
  const char* message_part;
};

class ParseJsonRefuses : public ::testing::TestWithParam<BadJsonCase> {};

// Looks only for a part of the message, so the rest of the wording may change without breaking
// these rows.
TEST_P(ParseJsonRefuses, WithRequestError) {
  const BadJsonCase& c = GetParam();
  try {
    parse_json(c.text);
    FAIL() << "accepted";
  } catch (const RequestError& e) {
    EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Reader, ParseJsonRefuses,
    ::testing::Values(
        BadJsonCase{"Empty", "", "line 1 column 1 (char 0)"},
        BadJsonCase{"OnlyBlanks", "  \n ", "line 2 column 2 (char 4)"},
        BadJsonCase{"ByteOrderMark", "\xEF\xBB\xBF{}", "BOM"},
        BadJsonCase{"TrailingGarbage", "{} x", "(char 3)"},
        BadJsonCase{"TwoValues", "{}{}", "(char 2)"},
        BadJsonCase{"NulAfterValue", std::string("{}\0junk", 7), "(char 2)"},
        BadJsonCase{"SingleQuotes", "{'a': 1}", "(char 1)"},
        BadJsonCase{"TrailingComma", R"({"a": 1,})", "line 1"},
        BadJsonCase{"Unterminated", R"({"a": "b)", "line 1"},
        BadJsonCase{"RawControlInString", "[\"a\tb\"]", "line 1"},
        BadJsonCase{"ShortInf", "[Inf]", "line 1"},
        BadJsonCase{"MinusNaN", "[-NaN]", "line 1"},
        BadJsonCase{"LowerCaseNan", "[nan]", "line 1"},
        BadJsonCase{"LoneHighSurrogate", R"(["\ud800"])", "line 1"},
        BadJsonCase{"LoneLowSurrogate", R"(["\udc00"])", "surrogate"},
        BadJsonCase{"InvalidUtf8", "[\"\xff\"]", "line 1"},
        BadJsonCase{"PositionCountsCharacters", "[\"\xe6\x97\xa5\xe6\x9c\xac\", x]",
                    "column 8 (char 7)"},
        BadJsonCase{"TooDeep", std::string(513, '[') + std::string(513, ']'), "Nesting"},
        BadJsonCase{"HostileDepth", std::string(100000, '['), "Nesting"}),
    [](const auto& info) { return std::string(info.param.name); });

// Together with the 513-bracket row above this fixes the limit exactly: 512 levels are read and
// one more is refused.
TEST(ParseJson, NestingUpToTheLimitIsRead) {
  std::string text = std::string(512, '[') + std::string(512, ']');
  EXPECT_TRUE(parse_json(text).is_array());
}

TEST(ParseJson, SurroundingWhiteSpaceAllowed) {
  // The parsed value is a temporary that lives to the end of the full expression, so the pointer
  // from find is still good when size() is called.
  EXPECT_EQ(parse_json(" \t\r\n{\"a\": [1, 2.5]} \n").find("a")->as_array().size(), 2u);
}

// These rows have no name, so GoogleTest numbers the tests by their place in the table.
struct TextCase {
  JsonValue value;
  const char* text;
};

class JsonText : public ::testing::TestWithParam<TextCase> {};

TEST_P(JsonText, MemberAsText) { EXPECT_EQ(json_text(GetParam().value), GetParam().text); }

// A string on its own comes out bare, so a"b gets neither quotes nor a backslash, while the "x"
// inside an array is written as JSON with its quotes. The integer 145800000 gets no point, but the
// double 145.0 keeps its own.
INSTANTIATE_TEST_SUITE_P(
    Members, JsonText,
    ::testing::Values(TextCase{"JA1ABC", "JA1ABC"}, TextCase{"a\"b", "a\"b"},
                      TextCase{145800000, "145800000"}, TextCase{435.9, "435.9"},
                      TextCase{145.0, "145.0"}, TextCase{true, "true"},
                      TextCase{nullptr, "null"}, TextCase{JsonArray{1, "x"}, R"([1, "x"])"}));

// As with the other named rows, the name only labels the test; text is a std::string so that one
// row can hold a NUL.
struct Utf8Case {
  const char* name;
  std::string text;
  bool valid;
};

class ValidUtf8 : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(ValidUtf8, Strict) { EXPECT_EQ(text::is_valid_utf8(GetParam().text), GetParam().valid); }

// The refused rows cover separate rules. C0 AF and E0 80 AF spell '/' in more bytes than it needs,
// and F0 8F BF BF does the same for U+FFFF. ED A0 80 would be the surrogate U+D800, and F4 90 80
// 80 would be U+110000, one past the largest code point, which the F4 8F BF BF row shows as
// accepted. In C3 28 the second byte is '(' and not a continuation byte.
INSTANTIATE_TEST_SUITE_P(
    Decoder, ValidUtf8,
    ::testing::Values(Utf8Case{"Ascii", "abc", true}, Utf8Case{"Empty", "", true},
                      Utf8Case{"TwoByte", "\xc3\xa9", true},
                      Utf8Case{"ThreeByte", "\xe3\x80\x80", true},
                      Utf8Case{"FourByteMax", "\xf4\x8f\xbf\xbf", true},
                      Utf8Case{"EmbeddedNul", std::string("a\0b", 3), true},
                      Utf8Case{"OverlongSlash", "\xc0\xaf", false},
                      Utf8Case{"OverlongThreeByte", "\xe0\x80\xaf", false},
                      Utf8Case{"OverlongFourByte", "\xf0\x8f\xbf\xbf", false},
                      Utf8Case{"Surrogate", "\xed\xa0\x80", false},
                      Utf8Case{"AboveMax", "\xf4\x90\x80\x80", false},
                      Utf8Case{"LoneContinuation", "\x80", false},
                      Utf8Case{"Truncated", "\xe3\x80", false},
                      Utf8Case{"BadContinuation", "\xc3\x28", false},
                      Utf8Case{"Latin1Byte", "caf\xe9", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kavrel::formats
