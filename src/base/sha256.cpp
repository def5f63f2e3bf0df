#include "base/sha256.h"

#include <openssl/evp.h>
#include <openssl/opensslv.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/shared_library.h"

namespace tl {

namespace {

// EVP fails only when memory runs out or libcrypto is not installed at all;
// there is no sensible way on from there.
void require(bool ok, const std::string& reason = {}) {
  if (!ok) {
    std::fprintf(stderr, "tl: SHA-256 digest failed%s%s\n", reason.empty() ? "" : ": ",
                 reason.c_str());
    std::abort();
  }
}

// The few EVP functions used here, bound from libcrypto on the first digest
// (see shared_library.h).
struct Crypto {
  decltype(&::EVP_MD_CTX_new) md_ctx_new = nullptr;
  decltype(&::EVP_MD_CTX_free) md_ctx_free = nullptr;
  decltype(&::EVP_sha256) sha256 = nullptr;
  decltype(&::EVP_DigestInit_ex) digest_init = nullptr;
  decltype(&::EVP_DigestUpdate) digest_update = nullptr;
  decltype(&::EVP_DigestFinal_ex) digest_final = nullptr;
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

const Crypto& crypto() {
  static const Result<Crypto> loaded = loadCrypto();
  require(loaded.has_value(), loaded ? std::string() : loaded.error().message());
  return *loaded;
}

}  // namespace

Sha256::Sha256() : ctx_(crypto().md_ctx_new()) {
  require(ctx_ != nullptr);
  require(crypto().digest_init(ctx_, crypto().sha256(), nullptr) == 1);
}

Sha256::~Sha256() {
  crypto().md_ctx_free(ctx_);
}

void Sha256::update(std::string_view bytes) {
  require(crypto().digest_update(ctx_, bytes.data(), bytes.size()) == 1);
}

std::string Sha256::hexDigest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  require(crypto().digest_final(ctx_, digest, &length) == 1);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0x0F];
  }
  return out;
}

std::string sha256Hex(std::string_view bytes) {
  Sha256 hash;
  hash.update(bytes);
  return hash.hexDigest();
}

}  // namespace tl
