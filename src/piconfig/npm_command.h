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
  // Where the whole output of a failed run is kept (the launcher home's log
  // of the web-search install); empty: nowhere.
  std::string failureLog{};
};

// "npm", looked up on the search path when it runs.
NpmCommand searchPathNpm();

}  // namespace tl::piconfig
