// The argument and environment vectors of a program a test starts, built
// before fork: the child may then only exec, as it must in a process that
// runs other threads.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tl::testing {

class ExecVectors {
 public:
  // `env` replaces the environment when given; otherwise the child keeps ours.
  ExecVectors(const std::vector<std::string>& argv,
              const std::optional<std::map<std::string, std::string>>& env);
  // The vectors point into the strings held here.
  ExecVectors(const ExecVectors&) = delete;
  ExecVectors& operator=(const ExecVectors&) = delete;

  // In the forked child: runs the program, or ends the child with 127.
  [[noreturn]] void exec() const;

 private:
  std::vector<std::string> strings_;
  std::vector<char*> argv_;
  std::vector<char*> envp_;
  bool replaceEnv_ = false;
};

}  // namespace tl::testing
