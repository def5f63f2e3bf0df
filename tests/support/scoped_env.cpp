/*
 * Saves a variable's value before its first change and writes the saved values back on
 * destruction. An empty optional stands for an absent variable, both when setting and when
 * restoring.
 */
#include "support/scoped_env.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>

namespace tl::testing {

namespace {

void put(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
  // The C library reads the zone only when asked to.
  if (name == "TZ") ::tzset();
}

}  // namespace

ScopedEnv::~ScopedEnv() {
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) put(it->first, it->second);
}

void ScopedEnv::set(const std::string& name, std::optional<std::string> value) {
  const bool saved =
      std::any_of(saved_.begin(), saved_.end(), [&](const auto& s) { return s.first == name; });
  // A second change must not save again, or the test's own value would be restored.
  if (!saved) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  }
  put(name, value);
}

}  // namespace tl::testing
