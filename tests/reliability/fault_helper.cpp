// A small program that runs one of the launcher's file replacements (or runs
// it forever, for the crash tests), so that the reliability tests can fault
// its system calls through a preloaded library or kill it at any moment.
//
//   tl-fault-helper save TOKEN              the token replacement
//   tl-fault-helper save-loop A B           alternates A and B forever
//   tl-fault-helper swap DEST SOURCE        the self-update swap
//   tl-fault-helper swap-loop DEST A B      alternates the two files forever
//
// Prints "ready" on standard output after the first loop round. Exit 0 on
// success; 1 with the error on standard error.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "auth/credential_store.h"
#include "base/files.h"
#include "runtime/self_update.h"

namespace {

int failed(const tl::Error& err) {
  std::fprintf(stderr, "%s\n", err.message().c_str());
  return 1;
}

void ready() {
  std::fputs("ready\n", stdout);
  std::fflush(stdout);
}

int run(const std::vector<std::string>& args) {
  const std::string mode = args.empty() ? std::string() : args[0];
  if (mode == "save" && args.size() == 2) {
    auto r = tl::auth::Save(args[1]);
    return r ? 0 : failed(r.error());
  }
  if (mode == "save-loop" && args.size() == 3) {
    for (size_t round = 0;; ++round) {
      auto r = tl::auth::Save(args[1 + round % 2]);
      if (!r) return failed(r.error());
      if (round == 1) ready();
    }
  }
  if (mode == "swap" && args.size() == 3) {
    auto data = tl::readFile(args[2]);
    if (!data) return failed(data.error());
    auto r = tl::update::atomicReplace(args[1], *data);
    return r ? 0 : failed(r.error());
  }
  if (mode == "swap-loop" && args.size() == 4) {
    std::string contents[2];
    for (int i = 0; i < 2; ++i) {
      auto data = tl::readFile(args[2 + i]);
      if (!data) return failed(data.error());
      contents[i] = std::move(*data);
    }
    for (size_t round = 0;; ++round) {
      auto r = tl::update::atomicReplace(args[1], contents[round % 2]);
      if (!r) return failed(r.error());
      if (round == 1) ready();
    }
  }
  std::fputs("usage: tl-fault-helper save|save-loop|swap|swap-loop ...\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  return run(std::vector<std::string>(argv + 1, argv + argc));
}
