#include "base/sha256.h"

#include <openssl/evp.h>
#include <openssl/opensslv.h>

#include <string>
#include <utility>

#include "base/shared_library.h"

namespace tl {

namespace {

// The few EVP functions used here, bound from libcrypto on the first digest
// (see shared_library.h).
struct Crypto {
  // Members take the names of the C functions they hold, less the library's
  // prefix, so that a search for a function finds where it is bound.
  // NOLINTBEGIN(readability-identifier-naming)
  decltype(&::EVP_MD_CTX_new) md_ctx_new = nullptr;
  decltype(&::EVP_MD_CTX_free) md_ctx_free = nullptr;
  decltype(&::EVP_sha256) sha256 = nullptr;
  decltype(&::EVP_DigestInit_ex) digest_init = nullptr;
  decltype(&::EVP_DigestUpdate) digest_update = nullptr;
  decltype(&::EVP_DigestFinal_ex) digest_final = nullptr;
  // NOLINTEND(readability-identifier-naming)
};

static_assert(OPENSSL_VERSION_MAJOR == 3);
constexpr const char* kCryptoSoname = "libcrypto.so.3";

Result<Crypto> loadCrypto() {
  const SharedLibrary library = TL_TRY(SharedLibrary::open(kCryptoSoname));
  Crypto crypto;
  TL_TRY(allBound({
      library.bind("EVP_MD_CTX_new", crypto.md_ctx_new),
      library.bind("EVP_MD_CTX_free", crypto.md_ctx_free),
      library.bind("EVP_sha256", crypto.sha256),
      library.bind("EVP_DigestInit_ex", crypto.digest_init),
      library.bind("EVP_DigestUpdate", crypto.digest_update),
      library.bind("EVP_DigestFinal_ex", crypto.digest_final),
  }));
  return crypto;
}

Result<const Crypto*> crypto() {
  static const Result<Crypto> loaded = loadCrypto();
  if (!loaded) return fail(wrap(loaded.error(), "SHA-256"));
  return &*loaded;
}

Error digestFailed(std::string_view step) {
  return Error("SHA-256: " + std::string(step) + " failed");
}

}  // namespace

Result<Sha256> Sha256::start() {
  const Crypto* c = TL_TRY(crypto());
  EVP_MD_CTX* ctx = c->md_ctx_new();
  if (ctx == nullptr) return fail(digestFailed("allocation"));
  Sha256 hash(ctx);
  if (c->digest_init(ctx, c->sha256(), nullptr) != 1) return fail(digestFailed("start"));
  return hash;
}

Sha256::Sha256(Sha256&& other) noexcept
    : ctx_(std::exchange(other.ctx_, nullptr)), failure_(std::move(other.failure_)) {}

Sha256::~Sha256() {
  // A context exists only once libcrypto was loaded.
  if (ctx_ != nullptr) (*crypto())->md_ctx_free(ctx_);
}

void Sha256::update(std::string_view bytes) {
  if (failure_ || ctx_ == nullptr) return;
  if ((*crypto())->digest_update(ctx_, bytes.data(), bytes.size()) != 1)
    failure_ = digestFailed("update");
}

Result<std::string> Sha256::hexDigest() {
  if (ctx_ == nullptr) return fail(digestFailed("digest"));
  if (failure_) return fail(*failure_);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if ((*crypto())->digest_final(ctx_, digest, &length) != 1) return fail(digestFailed("finish"));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0x0F];
  }
  return out;
}

Result<std::string> sha256Hex(std::string_view bytes) {
  Sha256 hash = TL_TRY(Sha256::start());
  hash.update(bytes);
  return hash.hexDigest();
}

}  // namespace tl
