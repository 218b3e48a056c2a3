// settings.ini dialect: parsing, key lookup, DEFAULT entries and '%' interpolation.
#include <gtest/gtest.h>

#include "formats/settings.h"

namespace kavrel::formats {
namespace {

struct ReadCase {
  const char* name;
  const char* text;
  const char* section;
  const char* key;
  std::optional<std::string> expected;
};

class SettingsRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(SettingsRead, ValueAsRead) {
  const ReadCase& c = GetParam();
  Settings s = Settings::parse(c.text);
  EXPECT_EQ(s.get(c.section, c.key), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Dialect, SettingsRead,
    ::testing::Values(
        ReadCase{"EqualsDelimiter", "[Logging]\nSTATION_CALLSIGN = JA1ABC\n", "Logging",
                 "STATION_CALLSIGN", "JA1ABC"},
        ReadCase{"ColonDelimiter", "[Logging]\nMY_GRIDSQUARE: PM95\n", "Logging",
                 "MY_GRIDSQUARE", "PM95"},
        ReadCase{"FirstDelimiterSplits", "[Logging]\nurl = http://x/?a=b\n", "Logging", "url",
                 "http://x/?a=b"},
        ReadCase{"ColonBeforeEquals", "[Logging]\nk: a=b\n", "Logging", "k", "a=b"},
        ReadCase{"KeysIgnoreCase", "[Logging]\nclublog_call = JA1ABC\n", "Logging",
                 "CLUBLOG_CALL", "JA1ABC"},
        ReadCase{"BlanksStripped", "[Logging]\n  key\t =   a b  \n", "Logging", "key", "a b"},
        ReadCase{"EmptyValue", "[Logging]\nkey =\n", "Logging", "key", ""},
        ReadCase{"NoInlineComment", "[Logging]\nkey = abc ; not a comment # nor this\n",
                 "Logging", "key", "abc ; not a comment # nor this"},
        ReadCase{"FullLineComments", "# top\n[Logging]\n; one\n   # two\nkey = v\n", "Logging",
                 "key", "v"},
        ReadCase{"Continuation", "[Logging]\nkey = first\n  second\n\tthird\n", "Logging",
                 "key", "first\nsecond\nthird"},
        ReadCase{"BlankLineInsideContinuation", "[Logging]\nkey = a\n\n  b\n", "Logging", "key",
                 "a\n\nb"},
        ReadCase{"TrailingBlankLinesDropped", "[Logging]\nkey = a\n  b\n\n\n", "Logging", "key",
                 "a\nb"},
        ReadCase{"CommentInsideContinuation", "[Logging]\nkey = a\n  # c\n  b\n", "Logging",
                 "key", "a\nb"},
        ReadCase{"SameIndentIsNewEntry", "[Logging]\n  a = 1\n  b = 2\n", "Logging", "b", "2"},
        ReadCase{"CrLfLineEnds", "[Logging]\r\nkey = v\r\nother = w\r\n", "Logging", "key", "v"},
        ReadCase{"DefaultSeenInSection", "[DEFAULT]\nlog_dir = C:\\Logs\n[Logging]\n",
                 "Logging", "log_dir", "C:\\Logs"},
        ReadCase{"SectionOverridesDefault", "[DEFAULT]\nk = d\n[Logging]\nk = own\n", "Logging",
                 "k", "own"},
        ReadCase{"DoublePercent", "[Logging]\npw = 100%%\n", "Logging", "pw", "100%"},
        ReadCase{"Reference", "[Logging]\ncall = JA1ABC\nlabel = %(call)s/P\n", "Logging",
                 "label", "JA1ABC/P"},
        ReadCase{"ReferenceIgnoresCase", "[Logging]\ncall = JA1ABC\nlabel = %(CALL)s\n",
                 "Logging", "label", "JA1ABC"},
        ReadCase{"ReferenceToDefault", "[DEFAULT]\nroot = C:\\Logs\n[Logging]\np = %(root)s\\x\n",
                 "Logging", "p", "C:\\Logs\\x"},
        ReadCase{"NestedReference", "[Logging]\na = %(b)s!\nb = %(c)s%%\nc = z\n", "Logging",
                 "a", "z%!"},
        ReadCase{"HeaderTextAfterBracketIgnored", "[Logging] extra\nk = v\n", "Logging", "k",
                 "v"},
        ReadCase{"AbsentKey", "[Logging]\nk = v\n", "Logging", "missing", std::nullopt},
        ReadCase{"AbsentSection", "[Logging]\nk = v\n", "Other", "k", std::nullopt},
        ReadCase{"UnicodeValue", "[Logging]\nname = \xe3\x80\x80\xe5\xb1\xb1\xe7\x94\xb0\n",
                 "Logging", "name", "\xe5\xb1\xb1\xe7\x94\xb0"}),
    [](const auto& info) { return std::string(info.param.name); });

struct BadFileCase {
  const char* name;
  const char* text;
  const char* message_part;
};

class SettingsBadFile : public ::testing::TestWithParam<BadFileCase> {};

TEST_P(SettingsBadFile, FailsToParseNamingTheLine) {
  const BadFileCase& c = GetParam();
  try {
    Settings::parse(c.text);
    FAIL() << "parsed";
  } catch (const IniParseError& e) {
    EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Dialect, SettingsBadFile,
    ::testing::Values(
        BadFileCase{"ByteOrderMark", "\xEF\xBB\xBF[Logging]\nk = v\n", "line 1"},
        BadFileCase{"LineBeforeAnySection", "k = v\n[Logging]\n", "line 1: 'k = v'"},
        BadFileCase{"KeyWithoutDelimiter", "[Logging]\nk = v\njunk\n", "line 3: 'junk'"},
        BadFileCase{"EmptyKey", "[Logging]\n= v\n", "line 2"},
        BadFileCase{"DuplicateSection", "[Logging]\na = 1\n[Logging]\nb = 2\n", "line 3"},
        BadFileCase{"DuplicateKey", "[Logging]\nkey = 1\nKEY = 2\n", "line 3"},
        BadFileCase{"DuplicateDefaultKey", "[DEFAULT]\nk = 1\n[DEFAULT]\nk = 2\n", "line 4"},
        BadFileCase{"InvalidUtf8", "[Logging]\nk = \xff\n", "line 2"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Settings, SectionNamesAreExactCase) {
  Settings s = Settings::parse("[logging]\nk = v\n");
  EXPECT_FALSE(s.has_section("Logging"));
  EXPECT_TRUE(s.has_section("logging"));
}

TEST(Settings, EmptyFileParsesWithoutSections) {
  EXPECT_FALSE(Settings::parse("").has_section("Logging"));
  EXPECT_FALSE(Settings::parse("# only a comment\n\n").has_section("Logging"));
  // DEFAULT is not a section of its own.
  EXPECT_FALSE(Settings::parse("[DEFAULT]\nk = v\n").has_section("DEFAULT"));
}

TEST(Settings, SameKeyInTwoSectionsIsFine) {
  Settings s = Settings::parse("[A]\nk = 1\n[B]\nk = 2\n");
  EXPECT_EQ(s.get("A", "k"), "1");
  EXPECT_EQ(s.get("B", "k"), "2");
}

// Keys that each name the next one many times: reading k0 would expand 30^4 references.
TEST(Settings, ReferencesThatMultiplyFailTheReadInsteadOfRunningOn) {
  std::string text = "[Logging]\n";
  for (int level = 0; level < 4; ++level) {
    text += "k" + std::to_string(level) + " = ";
    for (int i = 0; i < 30; ++i) text += "%(k" + std::to_string(level + 1) + ")s";
    text += "\n";
  }
  text += "k4 = x\nwide = ";
  for (int i = 0; i < 1000; ++i) text += "%(k4)s";
  text += "\n";
  Settings s = Settings::parse(text);
  EXPECT_THROW(s.get("Logging", "k0"), InterpolationError);
  EXPECT_THROW(s.items("Logging"), InterpolationError);
  EXPECT_EQ(s.get("Logging", "k3"), std::string(30, 'x'));
  EXPECT_EQ(s.get("Logging", "wide"), std::string(1000, 'x'));
}

struct BadValueCase {
  const char* name;
  const char* value;
};

class SettingsBadValue : public ::testing::TestWithParam<BadValueCase> {};

// A bad '%' loads fine; only reading that value fails, and other values stay readable.
TEST_P(SettingsBadValue, FailsOnlyWhenRead) {
  std::string text = std::string("[Logging]\ngood = ok\nbad = ") + GetParam().value + "\n";
  Settings s = Settings::parse(text);
  EXPECT_EQ(s.get("Logging", "good"), "ok");
  EXPECT_THROW(s.get("Logging", "bad"), InterpolationError);
  EXPECT_THROW(s.get("Logging", "bad", "fallback"), InterpolationError);
  EXPECT_THROW(s.items("Logging"), InterpolationError);
}

INSTANTIATE_TEST_SUITE_P(
    Dialect, SettingsBadValue,
    ::testing::Values(BadValueCase{"LonePercent", "50%"}, BadValueCase{"PercentLetter", "%d"},
                      BadValueCase{"MissingKey", "%(nothing)s"},
                      BadValueCase{"UnclosedReference", "%(good"},
                      BadValueCase{"ReferenceWithoutS", "%(good)d"},
                      BadValueCase{"EmptyReference", "%()s"},
                      BadValueCase{"SelfReference", "%(bad)s"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Settings, ReferenceChainDepthIsBounded) {
  // Ten levels of substitution read; one more is refused as a loop would be.
  std::string text = "[Logging]\nk0 = end\n";
  for (int i = 1; i <= 11; ++i) {
    text += "k" + std::to_string(i) + " = %(k" + std::to_string(i - 1) + ")s\n";
  }
  Settings s = Settings::parse(text);
  EXPECT_EQ(s.get("Logging", "k10"), "end");
  EXPECT_THROW(s.get("Logging", "k11"), InterpolationError);
}

TEST(Settings, FallbackOnlyForAbsentKey) {
  Settings s = Settings::parse("[Logging]\nTQSL_TIMEOUT =\n");
  EXPECT_EQ(s.get("Logging", "TQSL_TIMEOUT", "120"), "");
  EXPECT_EQ(s.get("Logging", "TQSL_LOCATION", "home"), "home");
}

TEST(Settings, ItemsOwnKeysInFileOrderThenDefaults) {
  Settings s = Settings::parse(
      "[DEFAULT]\nshared = d\nEQSL_PASSWORD = p%%w\n"
      "[Logging]\nZeta = 1\nshared = own\nalpha = %(eqsl_password)s\n");
  using Items = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(s.items("Logging"),
            (Items{{"zeta", "1"}, {"shared", "own"}, {"alpha", "p%w"}, {"eqsl_password", "p%w"}}));
  EXPECT_EQ(s.items("Missing"), Items{});
}


struct UnreadableCase {
  const char* name;
  const char* text;
  std::vector<std::string> keys;   // what unreadable("Logging") names, in order
  const char* hidden;              // text that no message may hold (a secret); "" for none
  const char* shown;               // text that the first message holds; "" for none
};

void PrintTo(const UnreadableCase& c, std::ostream* os) { *os << c.name; }

class SettingsUnreadable : public ::testing::TestWithParam<UnreadableCase> {};

// Every key that cannot be read is found at once; a secret's value never reaches a message.
TEST_P(SettingsUnreadable, NamesTheKeysAndHidesSecrets) {
  const UnreadableCase& c = GetParam();
  Settings s = Settings::parse(c.text);
  std::vector<std::string> keys;
  std::vector<std::string> messages;
  for (const UnreadableSetting& u : s.unreadable("Logging")) {
    keys.push_back(u.key);
    messages.push_back(u.reason);
  }
  EXPECT_EQ(keys, c.keys);
  for (const std::string& key : c.keys) {
    try {
      s.get("Logging", key);
      ADD_FAILURE() << key << " was read";
    } catch (const InterpolationError& e) {
      messages.push_back(e.what());
    }
  }
  for (const std::string& m : messages) {
    SCOPED_TRACE(m);
    if (*c.hidden) {
      EXPECT_EQ(m.find(c.hidden), std::string::npos);
    }
  }
  if (*c.shown) {
    ASSERT_FALSE(messages.empty());
    EXPECT_NE(messages[0].find(c.shown), std::string::npos) << messages[0];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Dialect, SettingsUnreadable,
    ::testing::Values(
        UnreadableCase{"AllReadable", "[Logging]\npw = 100%%\ncall = JA1AB\n", {}, "", ""},
        UnreadableCase{"SecretLonePercent", "[Logging]\nok = 1\nEQSL_PASSWORD = abc%123\n",
                       {"eqsl_password"}, "123", "'eqsl_password'"},
        UnreadableCase{"SecretMissingReference", "[Logging]\nCLUBLOG_API_KEY = k3y%(nothing)s\n",
                       {"clublog_api_key"}, "k3y", "'nothing'"},
        UnreadableCase{"SecretReachedThroughReference",
                       "[Logging]\nnote = %(my_token)s\nMY_TOKEN = %t0k\n",
                       {"note", "my_token"}, "t0k", "'my_token'"},
        UnreadableCase{"SecretFromDefault", "[DEFAULT]\nSECRET_X = %s3c\n[Logging]\nok = 1\n",
                       {"secret_x"}, "s3c", "'secret_x'"},
        UnreadableCase{"PlainValueIsQuoted", "[Logging]\nMY_GRIDSQUARE = 100%\n",
                       {"my_gridsquare"}, "", "'my_gridsquare' in section 'Logging', found: '%'"},
        UnreadableCase{"EveryKeyReported", "[Logging]\na = 1%\nb = ok\nc = %d\n", {"a", "c"}, "",
                       ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Settings, SecretKeysAndRedaction) {
  for (const char* key : {"EQSL_PASSWORD", "clublog_api_key", "QRZ_API_KEY", "MY_PASSPHRASE", "x_secret", "Token"}) {
    EXPECT_TRUE(is_secret_setting(key)) << key;
  }
  for (const char* key : {"EQSL_USER_ID", "CLUBLOG_API_URL", "QRZ_API_URL", "API", "PASS"}) {
    EXPECT_FALSE(is_secret_setting(key)) << key;
  }
  Settings s = Settings::parse("[Logging]\nEQSL_PASSWORD = pw1\nAPI_KEY =\nuser = pw1\n");
  EXPECT_EQ(s.redact("a pw1 b pw1pw1", "Logging"), "a [REDACTED] b [REDACTED][REDACTED]");
}

}  // namespace
}  // namespace kavrel::formats
