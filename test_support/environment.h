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

}  // namespace kavrel::test_support
