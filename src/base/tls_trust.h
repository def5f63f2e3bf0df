// The certificate authorities that the process's TLS connections trust, read
// once and shared by every connection. Left to itself, libcurl parses the
// whole system bundle again for each new connection (milliseconds of CPU
// each); one store, handed to each connection's OpenSSL context, costs that
// once per process, or less when issuers are looked up in a hashed folder.
//
// The system's certificates are looked for where distributions keep them,
// not at the paths built into libcurl and OpenSSL: those name the places of
// the system the libraries were built on, which may not be this one's.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tl {

struct TrustSources {
  std::string file;  // a PEM bundle read whole; empty: none
  std::string dir;   // a hashed folder whose certificates are read as needed; empty: none

  bool operator==(const TrustSources&) const = default;
};

// Places where a system may keep its trusted certificates, each list in the
// order it is tried.
struct TrustLocations {
  std::vector<std::string> folders;  // hashed certificate folders
  std::vector<std::string> bundles;  // PEM bundles
};

// Those of Debian and Ubuntu, Fedora and RHEL, openSUSE, and Alpine and the
// systems laid out like it.
const TrustLocations& systemTrustLocations();

// Where trust comes from. SSL_CERT_FILE (`envFile`) and SSL_CERT_DIR
// (`envDir`) keep OpenSSL's meaning: each replaces its system counterpart.
// Without SSL_CERT_DIR the first hashed folder of `system` is searched; a
// system bundle is read only when there is neither such a folder nor
// SSL_CERT_FILE, since the folder holds the same certificates (one file each,
// named by hash) and only those a chain asks for are read from it. Both
// sources empty: there are no trusted certificates to be had.
TrustSources chooseTrustSources(std::string_view envFile, std::string_view envDir,
                                const TrustLocations& system);

// True when `dir` holds at least one certificate named by its subject hash
// ("5e98733a.0"), as OpenSSL's folder lookup needs.
bool isHashedCertificateFolder(const std::string& dir);

// What a user without trusted certificates is told to do, in the failing
// request's error and in the doctor's line alike.
inline constexpr std::string_view kNoTrustedCertificatesAdvice =
    "set SSL_CERT_FILE to a file of trusted certificates (PEM)";

// What a user of `goos` is told beside the system's certificates, in the
// doctor's line and when a server's certificate is not trusted; empty where
// the system's files hold every root it trusts. macOS's /etc/ssl/cert.pem
// holds the roots Apple ships, not those added to the Keychain since (a
// company proxy's).
std::string_view systemTrustNote(std::string_view goos);

// The store for the sources chooseTrustSources picks for these variables and
// the system's locations, built on the first call that names them and kept
// for the life of the process; later calls with the same arguments return
// it. An OpenSSL X509_STORE, typed void here so that callers need no OpenSSL
// header. When no trusted certificates are found the error says how to name
// them (SSL_CERT_FILE).
[[nodiscard]] Result<void*> sharedTrustStore(std::string_view envFile, std::string_view envDir);

// Makes an OpenSSL SSL_CTX trust `store` (both as void pointers, as libcurl's
// context callback passes them).
void useTrustStore(void* sslCtx, void* store);

}  // namespace tl
