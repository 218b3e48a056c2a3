// Environment variables on POSIX: setenv and unsetenv; tzset for the time zone; the wait status
// std::system returns.
#include "test_support/environment.h"

#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>

namespace kavrel::test_support {

void set_env(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }

void unset_env(const std::string& name) { ::unsetenv(name.c_str()); }

void reload_time_zone() { ::tzset(); }

bool windows_host() { return false; }

char path_list_separator() { return ':'; }

int system_exit_code(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace kavrel::test_support
