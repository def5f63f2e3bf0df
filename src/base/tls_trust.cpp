#include "base/tls_trust.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <array>
#include <cctype>
#include <filesystem>
#include <map>
#include <mutex>

#include "base/shared_library.h"

namespace tl {

namespace {

// The OpenSSL functions used here, bound from the libraries libcurl itself
// runs on (see shared_library.h).
struct OpenSsl {
  decltype(&::X509_STORE_new) store_new = nullptr;
  decltype(&::X509_STORE_free) store_free = nullptr;
  decltype(&::X509_STORE_load_file) store_load_file = nullptr;
  decltype(&::X509_STORE_load_path) store_load_path = nullptr;
  decltype(&::X509_STORE_set_flags) store_set_flags = nullptr;
  decltype(&::ERR_clear_error) clear_error = nullptr;
  decltype(&::SSL_CTX_set1_cert_store) ctx_set1_cert_store = nullptr;
};

static_assert(OPENSSL_VERSION_MAJOR == 3);

Result<OpenSsl> loadOpenSsl() {
  const SharedLibrary crypto = TL_TRY(SharedLibrary::open("libcrypto.so.3"));
  const SharedLibrary ssl = TL_TRY(SharedLibrary::open("libssl.so.3"));
  OpenSsl o;
  TL_TRY(allBound({
      crypto.bind("X509_STORE_new", o.store_new),
      crypto.bind("X509_STORE_free", o.store_free),
      crypto.bind("X509_STORE_load_file", o.store_load_file),
      crypto.bind("X509_STORE_load_path", o.store_load_path),
      crypto.bind("X509_STORE_set_flags", o.store_set_flags),
      crypto.bind("ERR_clear_error", o.clear_error),
      ssl.bind("SSL_CTX_set1_cert_store", o.ctx_set1_cert_store),
  }));
  return o;
}

Result<const OpenSsl*> openSsl() {
  static const Result<OpenSsl> loaded = loadOpenSsl();
  if (!loaded) return fail(loaded.error());
  return &*loaded;
}

bool isHashName(const std::string& name) {
  // Eight hexadecimal digits, a dot, a decimal sequence number.
  if (name.size() < 10 || name[8] != '.') return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (i < 8 && !std::isxdigit(c)) return false;
    if (i > 8 && !std::isdigit(c)) return false;
  }
  return true;
}

Result<X509_STORE*> buildStore(const OpenSsl& o, const TrustSources& sources) {
  X509_STORE* store = o.store_new();
  if (store == nullptr) return fail("cannot create a certificate store");
  auto discard = [&](std::string message) {
    o.store_free(store);
    // Leave no failure behind for the TLS code that runs next on this thread.
    o.clear_error();
    return fail(std::move(message));
  };
  if (!sources.file.empty() && o.store_load_file(store, sources.file.c_str()) != 1) {
    return discard("cannot read the trusted certificates in " + sources.file);
  }
  if (!sources.dir.empty() && o.store_load_path(store, sources.dir.c_str()) != 1) {
    return discard("cannot use the trusted certificate folder " + sources.dir);
  }
  // As libcurl sets up its own stores: the trusted certificates are tried
  // first when a chain is built, and a trusted intermediate is an anchor.
  o.store_set_flags(store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
  return store;
}

}  // namespace

bool isHashedCertificateFolder(const std::string& dir) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (isHashName(it->path().filename().string())) return true;
  }
  return false;
}

TrustSources chooseTrustSources(std::string_view env_file, std::string_view env_dir,
                                std::string_view builtin_file, std::string_view builtin_dir) {
  TrustSources sources;
  sources.file = std::string(env_file);
  if (!env_dir.empty()) {
    sources.dir = std::string(env_dir);
  } else if (!builtin_dir.empty() && isHashedCertificateFolder(std::string(builtin_dir))) {
    sources.dir = std::string(builtin_dir);
  }
  if (sources.file.empty() && sources.dir.empty()) sources.file = std::string(builtin_file);
  return sources;
}

Result<void*> sharedTrustStore(std::string_view env_file, std::string_view env_dir,
                               std::string_view builtin_file, std::string_view builtin_dir) {
  const OpenSsl* o = TL_TRY(openSsl());
  using Key = std::array<std::string, 4>;
  static std::mutex mutex;
  // Never freed: connections on any thread may use them until the process ends.
  static auto& stores = *new std::map<Key, X509_STORE*>();
  const Key key = {std::string(env_file), std::string(env_dir), std::string(builtin_file),
                   std::string(builtin_dir)};
  std::lock_guard lock(mutex);
  if (auto found = stores.find(key); found != stores.end()) return found->second;
  X509_STORE* store =
      TL_TRY(buildStore(*o, chooseTrustSources(env_file, env_dir, builtin_file, builtin_dir)));
  stores.emplace(key, store);
  return store;
}

Result<void> useTrustStore(void* ssl_ctx, void* store) {
  const OpenSsl* o = TL_TRY(openSsl());
  o->ctx_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), static_cast<X509_STORE*>(store));
  return {};
}

}  // namespace tl
