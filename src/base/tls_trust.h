// The certificate authorities that the process's TLS connections trust, read
// once and shared by every connection. Left to itself, libcurl parses the
// whole system bundle again for each new connection (milliseconds of CPU
// each); one store, handed to each connection's OpenSSL context, costs that
// once per process, or less when issuers are looked up in a hashed folder.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace tl {

struct TrustSources {
  std::string file;  // a PEM bundle read whole; empty: none
  std::string dir;   // a hashed folder whose certificates are read as needed; empty: none

  bool operator==(const TrustSources&) const = default;
};

// Where trust comes from, following OpenSSL's variables: SSL_CERT_FILE and
// SSL_CERT_DIR each replace their built-in counterpart. The built-in bundle
// is read only when there is no usable folder to look issuers up in, since
// the folder holds the same certificates (one file each, named by hash).
TrustSources chooseTrustSources(std::string_view envFile, std::string_view envDir,
                                std::string_view builtinFile, std::string_view builtinDir);

// True when `dir` holds at least one certificate named by its subject hash
// ("5e98733a.0"), as OpenSSL's folder lookup needs.
bool isHashedCertificateFolder(const std::string& dir);

// The store for the sources chooseTrustSources picks from these, built on
// the first call that names them and kept for the life of the process; later
// calls with the same arguments return it. An OpenSSL X509_STORE, typed void
// here so that callers need no OpenSSL header.
[[nodiscard]] Result<void*> sharedTrustStore(std::string_view envFile, std::string_view envDir,
                                             std::string_view builtinFile,
                                             std::string_view builtinDir);

// Makes an OpenSSL SSL_CTX trust `store` (both as void pointers, as libcurl's
// context callback passes them).
void useTrustStore(void* sslCtx, void* store);

}  // namespace tl
