// Tests of the value type: a view copied into a value keeps its kind and content.
#include <gtest/gtest.h>

#include <string>

#include "sqlite/value.h"

namespace kavrel::sqlite {
namespace {

TEST(Value, AViewBecomesTheSameValueWithItsTextCopied) {
  std::string text = "Q1AB";
  const struct {
    const char* name;
    ValueView view;
    Value expected;
  } cases[] = {
      {"null", std::monostate{}, std::monostate{}},
      {"integer", std::int64_t{-42}, std::int64_t{-42}},
      {"real", 145.85, 145.85},
      {"text", std::string_view(text), std::string("Q1AB")},
      {"empty text", std::string_view(), std::string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(to_value(c.view), c.expected);
  }
  const Value copied = to_value(std::string_view(text));
  text = "XXXX";  // the value owns its text
  EXPECT_EQ(std::get<std::string>(copied), "Q1AB");
}

}  // namespace
}  // namespace kavrel::sqlite
