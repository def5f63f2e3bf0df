#include "base/shared_library.h"

#include <dlfcn.h>

namespace tl {

namespace {
std::string lastLoaderError() {
  const char* text = dlerror();
  return text != nullptr ? text : "unknown dynamic loader error";
}
}  // namespace

Error libraryUnavailable(std::string message) {
  return Error(std::move(message), std::make_shared<LibraryUnavailablePayload>());
}

bool isLibraryUnavailable(const Error& err) {
  return err.find<LibraryUnavailablePayload>() != nullptr;
}

Result<SharedLibrary> SharedLibrary::open(const char* soname) {
  // Local binding keeps the library's symbols out of the global scope, as if
  // only the code that asked for it could see it.
  void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return fail(libraryUnavailable("cannot load " + lastLoaderError()));
  return SharedLibrary(handle);
}

Result<void*> SharedLibrary::lookup(const char* name) const {
  dlerror();
  void* address = dlsym(handle_, name);
  if (address == nullptr)
    return fail(libraryUnavailable("cannot bind " + std::string(name) + ": " + lastLoaderError()));
  return address;
}

Result<void> allBound(std::initializer_list<Result<void>> bindings) {
  for (const auto& bound : bindings) {
    if (!bound) return fail(bound.error());
  }
  return {};
}

}  // namespace tl
