// How npm is run to install packages for Pi: a program and the arguments
// that go before npm's own. The launch decides which npm (the managed Node
// tree's or the search path's); this layer only runs what it is given.
#pragma once

#include <string>
#include <vector>

namespace tl::piconfig {

struct NpmCommand {
  std::string program{};
  std::vector<std::string> leadingArgs{};
  // Where a bare `program` is looked up (a PATH value).
  std::string searchPath{};
  // Where the whole output of a failed run is kept (the launcher home's log
  // of the web-search install); empty: nowhere.
  std::string failureLog{};
};

// "npm", looked up on `searchPath` (a PATH value) when it runs.
NpmCommand searchPathNpm(std::string searchPath);

}  // namespace tl::piconfig
