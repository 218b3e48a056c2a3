// Environment variables on POSIX: setenv and unsetenv.
#include "test_support/environment.h"

#include <stdlib.h>

namespace kavrel::test_support {

void set_env(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }

void unset_env(const std::string& name) { ::unsetenv(name.c_str()); }

}  // namespace kavrel::test_support
