// A throw-away certificate authority and a server certificate for 127.0.0.1
// signed by it, made with the openssl tool (tests/support/make-test-certs)
// once per test program.
#pragma once

#include <string>

namespace tl::testing {

struct TestCertificates {
  std::string caFile;    // the authority's certificate: what clients trust
  std::string certFile;  // the server's certificate
  std::string keyFile;   // the server's private key
};

const TestCertificates& testCertificates();

}  // namespace tl::testing
