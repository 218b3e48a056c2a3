// Environment variables on Windows: the C runtime's _putenv_s, which the C runtime's getenv
// and child programs both see. std::system returns the program's exit code itself.
#include "test_support/environment.h"

#include <stdlib.h>
#include <time.h>

namespace kavrel::test_support {

void set_env(const std::string& name, const std::string& value) { _putenv_s(name.c_str(), value.c_str()); }

void unset_env(const std::string& name) { _putenv_s(name.c_str(), ""); }  // an empty value removes it

void reload_time_zone() { _tzset(); }

bool windows_host() { return true; }

char path_list_separator() { return ';'; }

int system_exit_code(int status) { return status; }

}  // namespace kavrel::test_support
