// SHA-256 over OpenSSL's EVP interface, fed piece by piece so that a
// download is hashed while it arrives. A failure of the library is an error,
// never a crash.
#pragma once

#include <openssl/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tl {

class Sha256 {
 public:
  [[nodiscard]] static Result<Sha256> start();
  Sha256(Sha256&& other) noexcept;
  Sha256& operator=(Sha256&&) = delete;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  ~Sha256();

  // A failure is kept and reported by hexDigest.
  void update(std::string_view bytes);
  // 64 lower-case hexadecimal characters; the digest is finished by this call.
  [[nodiscard]] Result<std::string> hexDigest();

 private:
  explicit Sha256(EVP_MD_CTX* ctx) : ctx_(ctx) {}
  EVP_MD_CTX* ctx_;
  std::optional<Error> failure_;
};

// The lower-case hexadecimal SHA-256 of `bytes`.
[[nodiscard]] Result<std::string> sha256Hex(std::string_view bytes);

}  // namespace tl
