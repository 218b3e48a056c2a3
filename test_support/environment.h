// Environment variables for tests (TMPDIR and the like), on every platform. Call from the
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

}  // namespace kavrel::test_support
