// A system library opened when a command first needs it instead of at
// program start. libcurl, libarchive and libcrypto bring dozens of further
// libraries with them; loading them up front made even `tl --version` spend
// most of its time in the dynamic loader.
#pragma once

#include <initializer_list>
#include <string>

#include "base/error.h"

namespace tl {

// Marks an error that says a system library could not be loaded or bound,
// or is too old: the installation is at fault, not the input.
struct LibraryUnavailablePayload : ErrorPayload {};
Error libraryUnavailable(std::string message);
bool isLibraryUnavailable(const Error& err);

class SharedLibrary {
 public:
  // Opens the library by its soname the way the dynamic loader would have.
  // It is never closed: bound functions stay valid for the life of the process.
  [[nodiscard]] static Result<SharedLibrary> open(const char* soname);

  // Points `function` at the library's exported function `name`.
  template <typename Function>
  [[nodiscard]] Result<void> bind(const char* name, Function*& function) const {
    auto address = lookup(name);
    if (!address) return fail(address.error());
    function = reinterpret_cast<Function*>(*address);
    return {};
  }

 private:
  explicit SharedLibrary(void* handle) : handle_(handle) {}
  [[nodiscard]] Result<void*> lookup(const char* name) const;

  void* handle_;
};

// The first failure among bindings made together, as in
//   TL_TRY(allBound({library.bind("f", f), library.bind("g", g)}));
[[nodiscard]] Result<void> allBound(std::initializer_list<Result<void>> bindings);

}  // namespace tl
