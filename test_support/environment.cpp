// Environment variables: reading them, and the scoped change (environment_posix.cpp and
// environment_windows.cpp set them).
#include "test_support/environment.h"

#include <cstdlib>

namespace kavrel::test_support {

std::optional<std::string> get_env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

ScopedEnv::ScopedEnv(std::string name, const std::string& value)
    : name_(std::move(name)), saved_(get_env(name_)) {
  set_env(name_, value);
}

ScopedEnv::ScopedEnv(std::string name, std::nullopt_t) : name_(std::move(name)), saved_(get_env(name_)) {
  unset_env(name_);
}

ScopedEnv::~ScopedEnv() {
  if (saved_) {
    set_env(name_, *saved_);
  } else {
    unset_env(name_);
  }
}

ScopedTimeZone::ScopedTimeZone(const std::string& tz) : saved_(get_env("TZ")) {
  set_env("TZ", tz);
  reload_time_zone();
}

ScopedTimeZone::~ScopedTimeZone() {
  if (saved_) {
    set_env("TZ", *saved_);
  } else {
    unset_env("TZ");
  }
  reload_time_zone();
}

}  // namespace kavrel::test_support
