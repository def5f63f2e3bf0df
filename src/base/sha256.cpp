/*
 * Hashes bytes with SHA-256 through an OpenSSL digest context that one object owns at a time:
 * start() sets it up, update() feeds pieces in order, hexDigest() finishes it, and sha256Hex()
 * runs all three for one buffer.
 */
#include "base/sha256.h"

#include <openssl/evp.h>

#include <string>
#include <utility>

namespace tl {

namespace {

Error digestFailed(std::string_view step) {
  return Error("SHA-256: " + std::string(step) + " failed");
}

}  // namespace

Result<Sha256> Sha256::start() {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr) return fail(digestFailed("allocation"));
  // From here the object owns the context, so the failure return below frees it.
  Sha256 hash(ctx);
  if (EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) return fail(digestFailed("start"));
  return hash;
}

// Emptying the source keeps two destructors from freeing one context; a moved-from object ignores
// updates and fails in hexDigest().
Sha256::Sha256(Sha256&& other) noexcept
    : ctx_(std::exchange(other.ctx_, nullptr)), failure_(std::move(other.failure_)) {}

Sha256::~Sha256() {
  EVP_MD_CTX_free(ctx_);
}

void Sha256::update(std::string_view bytes) {
  // The first failure sticks, and later pieces are skipped.
  if (failure_ || ctx_ == nullptr) return;
  if (EVP_DigestUpdate(ctx_, bytes.data(), bytes.size()) != 1) failure_ = digestFailed("update");
}

Result<std::string> Sha256::hexDigest() {
  if (ctx_ == nullptr) return fail(digestFailed("digest"));
  if (failure_) return fail(*failure_);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx_, digest, &length) != 1) return fail(digestFailed("finish"));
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
