// Reading a PEM bundle of trusted certificates without decoding each one.
// Decoding a certificate (its public key above all) costs OpenSSL 3 about
// 0.2 ms, so a 145-certificate system bundle read whole costs tens of
// milliseconds per process. A TLS handshake needs one or two of them: the
// bundle is indexed by subject and the rest are never decoded.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tl {

// The base64 text (whitespace removed) of each "CERTIFICATE" block in `pem`,
// in order. Nothing when the text holds a block of another kind (a trusted
// certificate with its trust settings, a revocation list, a key) or a block
// without its end line: such a bundle is left to OpenSSL's own reader.
std::optional<std::vector<std::string>> certificateBlocks(std::string_view pem);

// The DER encoding of the subject name of the DER certificate `der` (the
// whole SEQUENCE, tag and length included), or nothing when `der` is not
// shaped as an X.509 certificate.
std::optional<std::string_view> certificateSubject(std::string_view der);

}  // namespace tl
