/*
 * Lays out argument and environment strings as the null-terminated pointer arrays exec expects,
 * then replaces the process with the program.
 */
#include "support/exec_vectors.h"

#include <unistd.h>

namespace tl::testing {

ExecVectors::ExecVectors(const std::vector<std::string>& argv,
                         const std::optional<std::map<std::string, std::string>>& env)
    : replaceEnv_(env.has_value()) {
  strings_ = argv;
  if (env) {
    for (const auto& [k, v] : *env) strings_.push_back(k + "=" + v);
  }
  // Taken only now: the strings no longer move.
  for (size_t i = 0; i < strings_.size(); ++i) {
    (i < argv.size() ? argv_ : envp_).push_back(strings_[i].data());
  }
  argv_.push_back(nullptr);
  envp_.push_back(nullptr);
}

void ExecVectors::exec() const {
  // An empty map still means an empty environment; envp_ alone could not tell that from no map
  // given.
  if (replaceEnv_) {
    ::execve(argv_[0], argv_.data(), envp_.data());
  } else {
    ::execv(argv_[0], argv_.data());
  }
  ::_exit(127);
}

}  // namespace tl::testing
