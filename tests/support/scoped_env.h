// Environment variables set for one test and put back afterwards: each
// variable regains the value it had before the first change, or its absence.
// A change of TZ takes effect at once.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tl::testing {

class ScopedEnv {
 public:
  ScopedEnv() = default;
  // std::nullopt unsets the variable.
  ScopedEnv(const std::string& name, std::optional<std::string> value) {
    set(name, std::move(value));
  }
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  // Changes a variable again or another one; all are restored together.
  void set(const std::string& name, std::optional<std::string> value);

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace tl::testing
