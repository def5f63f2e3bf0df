/*
 * Compares a light reading of PEM bundles with OpenSSL's full decoding, then feeds it hand-made
 * input. The path under test has two steps: certificateBlocks cuts a bundle into base64 texts, or
 * gives nullopt for the whole bundle, and certificateSubject finds the subject's DER inside one
 * decoded certificate. The two helpers return lists of the same form, so one comparison covers
 * count, order and bytes.
 */
#include "base/certificate_bundle.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

#include "base/files.h"
#include "support/test_certificates.h"

namespace tl {
namespace {

// What OpenSSL's full decoder says: each certificate's subject, DER-encoded.
std::vector<std::string> subjectsByOpenSsl(const std::string& pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), int(pem.size())),
                                                BIO_free);
  std::vector<std::string> subjects;
  // A null result ends the loop, at the end of the input or at a certificate that OpenSSL cannot
  // decode.
  while (X509* x = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    // A null pointer makes i2d_X509_NAME allocate the buffer itself, hence the OPENSSL_free below.
    // The name belongs to x, so x is freed last.
    unsigned char* der = nullptr;
    const int size = i2d_X509_NAME(X509_get_subject_name(x), &der);
    subjects.emplace_back(reinterpret_cast<char*>(der), size_t(size));
    OPENSSL_free(der);
    X509_free(x);
  }
  return subjects;
}

std::vector<std::string> subjectsByIndex(const std::string& pem) {
  std::vector<std::string> subjects;
  auto blocks = certificateBlocks(pem);
  if (!blocks) return {"not indexable"};
  for (const std::string& block : *blocks) {
    unsigned char der[16384];
    const int size = EVP_DecodeBlock(der, reinterpret_cast<const unsigned char*>(block.data()),
                                     int(block.size()));
    // EVP_DecodeBlock counts padding as zero bytes: "QQ==" decodes to size 3 with one real byte,
    // so 2 is taken off.
    const size_t padding = block.ends_with("==") ? 2 : block.ends_with("=") ? 1 : 0;
    auto subject =
        certificateSubject(std::string_view(reinterpret_cast<char*>(der), size_t(size) - padding));
    subjects.emplace_back(subject ? std::string(*subject) : "no subject");
  }
  return subjects;
}

TEST(CertificateBundleTest, SubjectsMatchOpenSslsOwnDecoding) {
  const auto& certs = testing::testCertificates();
  std::vector<std::string> bundles = {*readFile(certs.caFile) + *readFile(certs.certFile)};
  // The system's bundle, where there is one: RSA and EC roots, old and new.
  if (auto system = readFile("/etc/ssl/certs/ca-certificates.crt")) bundles.push_back(*system);
  for (const std::string& pem : bundles) {
    const auto expected = subjectsByOpenSsl(pem);
    // Without this, two empty lists would compare equal and prove nothing.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(subjectsByIndex(pem), expected);
  }
}

TEST(CertificateBundleTest, BundlesThatAreNotPlainCertificatesAreLeftToOpenSsl) {
  const std::string cert = "-----BEGIN CERTIFICATE-----\nQUJD\nREVG\n-----END CERTIFICATE-----\n";
  struct Case {
    std::string pem;
    std::optional<std::vector<std::string>> expected;
  };
  // An empty bundle gives an empty list, not nullopt. A single block of another kind, or an
  // unfinished one, turns down the whole bundle, even beside a good certificate.
  const Case cases[] = {
      {"", std::vector<std::string>{}},
      {"# comment\n" + cert + "text between\r\n" + cert,
       std::vector<std::string>{"QUJDREVG", "QUJDREVG"}},
      {cert + "-----BEGIN TRUSTED CERTIFICATE-----\nQUJD\n-----END TRUSTED CERTIFICATE-----\n",
       std::nullopt},
      {"-----BEGIN X509 CRL-----\nQUJD\n-----END X509 CRL-----\n" + cert, std::nullopt},
      {"-----BEGIN CERTIFICATE-----\nProc-Type: 4,ENCRYPTED\n\nQUJD\n-----END CERTIFICATE-----\n",
       std::nullopt},
      {"-----BEGIN CERTIFICATE-----\nQUJD\n", std::nullopt},
      {"-----BEGIN CERTIFICATE-----\nQUJD\n-----END PUBLIC KEY-----\n", std::nullopt},
      {"-----BEGIN CERTIFICATE", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pem);
    EXPECT_EQ(certificateBlocks(c.pem), c.expected);
  }
}

TEST(CertificateBundleTest, DerThatIsNotACertificateHasNoSubject) {
  using namespace std::string_literals;
  // A minimal shape: certificate { tbs { serial, algorithm, issuer, validity, subject } }.
  const std::string tbs =
      "\x02\x01\x01"s + "\x30\x00"s + "\x30\x00"s + "\x30\x00"s + "\x30\x02\x31\x00"s;
  // The lengths nest: tbs is 3+2+2+2+4 = 13 bytes (0x0d), and its two-byte header makes 15 (0x0f)
  // for the outer SEQUENCE.
  const std::string good = "\x30\x0f\x30\x0d"s + tbs;
  // The subject comes back with its own tag and length, as i2d_X509_NAME writes it.
  ASSERT_EQ(certificateSubject(good), "\x30\x02\x31\x00"s);
  const std::string cases[] = {
      "",
      "\x30"s,
      good.substr(0, good.size() - 1),                   // cut short
      "\x31\x0f"s + good.substr(2),                      // not a SEQUENCE
      "\x30\x0f\x31\x0d"s + tbs,                         // the tbs not a SEQUENCE
      "\x30\x85\x00\x00\x00\x00\x0f"s + good.substr(2),  // a five-byte length
      "\x30\x80"s + good.substr(2),                      // an indefinite length
      "\x30\x84\xff\xff\xff\xff"s + good.substr(2),      // longer than the input
      "\x30\x0b\x30\x09"s + tbs.substr(0, 9),            // no subject
      "\x3f\x0f"s + good.substr(2),                      // a multi-byte tag
  };
  for (const std::string& der : cases) {
    SCOPED_TRACE(::testing::PrintToString(der));
    EXPECT_EQ(certificateSubject(der), std::nullopt);
  }
}

}  // namespace
}  // namespace tl
