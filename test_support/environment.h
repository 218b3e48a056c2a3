// Environment variables for tests (TMPDIR and the like), and the few facts of the host system a
// test's expectations depend on, on every platform. Call from the
// test's own thread while no other thread reads the environment.
#pragma once

#include <optional>
#include <string>

namespace kavrel::test_support {

std::optional<std::string> get_env(const std::string& name);
void set_env(const std::string& name, const std::string& value);
void unset_env(const std::string& name);

// Sets a variable for the object's lifetime, then puts back what was there.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value);
  // Unsets the variable for the object's lifetime.
  ScopedEnv(std::string name, std::nullopt_t);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// The process's local time zone from a TZ value (such as "JST-9") for the object's lifetime:
// TZ is set and the C library reads it again (tzset), then both are put back.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const std::string& tz);
  ~ScopedTimeZone();
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> saved_;
};

// Makes the C library read TZ again.
void reload_time_zone();

// Where a test expects another outcome on Windows (natively or under Wine) than on POSIX.
bool windows_host();

// The character between the directories of PATH: ';' on Windows, ':' on POSIX.
char path_list_separator();

// The exit code of a program from what std::system returned (-1 when it did not exit by itself).
int system_exit_code(int status);

}  // namespace kavrel::test_support
