// environment_path: a set variable as a path, nothing when it is unset or empty.
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "test_support/environment.h"

namespace kavrel::platform {
namespace {

TEST(EnvironmentPath, ASetValueIsThePathAndNoneOrEmptyIsNothing) {
  const char* name = "KAVREL_TEST_ENVIRONMENT_PATH";
  {
    test_support::ScopedEnv set(name, "/srv/Trusted QSL/dir");
    EXPECT_EQ(environment_path(name), std::filesystem::path("/srv/Trusted QSL/dir"));
  }
  EXPECT_EQ(environment_path(name), std::nullopt);
  test_support::ScopedEnv empty(name, "");
  EXPECT_EQ(environment_path(name), std::nullopt);
}

}  // namespace
}  // namespace kavrel::platform
