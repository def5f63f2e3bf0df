// SHA-256 over OpenSSL's EVP interface, fed piece by piece so that a
// download is hashed while it arrives.
#pragma once

#include <openssl/types.h>

#include <string>
#include <string_view>

namespace tl {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  // 64 lower-case hexadecimal characters; the digest is finished by this call.
  std::string hexDigest();

 private:
  EVP_MD_CTX* ctx_;
};

// The lower-case hexadecimal SHA-256 of `bytes`.
std::string sha256Hex(std::string_view bytes);

}  // namespace tl
