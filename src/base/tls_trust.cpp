#include "base/tls_trust.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/certificate_bundle.h"
#include "base/files.h"

namespace tl {

namespace {

// A system bundle is about 200 KB; a trust file larger than this is not one.
constexpr size_t kTrustFileLimit = 8 * 1024 * 1024;

bool isHashName(const std::string& name) {
  // Eight hexadecimal digits, a dot, a decimal sequence number.
  if (name.size() < 10 || name[8] != '.') return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (i < 8 && !std::isxdigit(c)) return false;
    if (i > 8 && !std::isdigit(c)) return false;
  }
  return true;
}

// A file that can be read as a bundle: a bundle that is missing, empty or
// unreadable is passed over for the next place a system may keep one.
bool isReadableBundle(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0 &&
         ::access(path.c_str(), R_OK) == 0;
}

// A bundle's certificates by the hash of their subject name (the hash that
// names the files of a hashed folder), each decoded when a chain first asks
// for its subject.
struct BundleIndex {
  struct Entry {
    unsigned long subjectHash = 0;
    std::string der;
    X509* certificate = nullptr;  // once decoded; kept, as the store keeps it
    bool unusable = false;
  };
  std::mutex mutex;
  std::vector<Entry> entries;
};

// The index of a bundle's text, or nothing when it cannot be read that way
// (another kind of PEM block, a malformed certificate): then OpenSSL decodes
// it whole, with its own errors.
std::unique_ptr<BundleIndex> indexBundle(std::string_view text) {
  auto blocks = certificateBlocks(text);
  if (!blocks || blocks->empty()) return nullptr;
  auto index = std::make_unique<BundleIndex>();
  for (const std::string& block : *blocks) {
    if (block.empty() || block.size() % 4 != 0) return nullptr;
    std::string der(block.size() / 4 * 3, '\0');
    const int decoded = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(der.data()),
                                        reinterpret_cast<const unsigned char*>(block.data()),
                                        static_cast<int>(block.size()));
    if (decoded < 0) return nullptr;
    // The decoder counts the padding as zero bytes.
    const size_t padding = block.ends_with("==") ? 2 : block.ends_with("=") ? 1 : 0;
    der.resize(static_cast<size_t>(decoded) - padding);
    auto subject = certificateSubject(der);
    if (!subject) return nullptr;
    const auto* p = reinterpret_cast<const unsigned char*>(subject->data());
    X509_NAME* name = d2i_X509_NAME(nullptr, &p, static_cast<long>(subject->size()));
    if (name == nullptr) {
      ERR_clear_error();
      return nullptr;
    }
    int hashed = 0;
    const unsigned long hash = X509_NAME_hash_ex(name, nullptr, nullptr, &hashed);
    X509_NAME_free(name);
    if (!hashed) {
      ERR_clear_error();
      return nullptr;
    }
    index->entries.push_back({hash, std::move(der)});
  }
  return index;
}

// What one of our lookup callbacks is asked: a certificate of a subject,
// whose hash names it, for a store; nothing when that cannot be answered.
template <typename MethodData>
struct SubjectLookup {
  MethodData* data;
  X509_STORE* store;
  unsigned long hash;
};

template <typename MethodData>
std::optional<SubjectLookup<MethodData>> subjectLookup(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type,
                                                       const X509_NAME* name) {
  if (type != X509_LU_X509) return std::nullopt;
  auto* data = static_cast<MethodData*>(X509_LOOKUP_get_method_data(lookup));
  X509_STORE* store = X509_LOOKUP_get_store(lookup);
  int hashed = 0;
  const unsigned long hash = X509_NAME_hash_ex(name, nullptr, nullptr, &hashed);
  if (data == nullptr || store == nullptr || !hashed) return std::nullopt;
  return SubjectLookup<MethodData>{data, store, hash};
}

// OpenSSL's lookup callback: adds every bundle certificate whose subject is
// `name` to the store and hands back one of them.
int findInBundle(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name,
                 X509_OBJECT* ret) {
  const auto asked = subjectLookup<BundleIndex>(lookup, type, name);
  if (!asked) return 0;
  BundleIndex* index = asked->data;
  X509_STORE* store = asked->store;
  const unsigned long hash = asked->hash;
  std::lock_guard lock(index->mutex);
  X509* found = nullptr;
  for (BundleIndex::Entry& entry : index->entries) {
    if (entry.subjectHash != hash || entry.unusable) continue;
    if (entry.certificate == nullptr) {
      const auto* p = reinterpret_cast<const unsigned char*>(entry.der.data());
      entry.certificate = d2i_X509(nullptr, &p, static_cast<long>(entry.der.size()));
      if (entry.certificate == nullptr || X509_STORE_add_cert(store, entry.certificate) != 1) {
        entry.unusable = true;
        ERR_clear_error();
        continue;
      }
    }
    if (X509_NAME_cmp(X509_get_subject_name(entry.certificate), name) == 0 && found == nullptr) {
      found = entry.certificate;
    }
  }
  if (found == nullptr || X509_OBJECT_set1_X509(ret, found) != 1) return 0;
  // The caller takes its own reference from `ret`, as with OpenSSL's own
  // lookups, which lend the store's certificate: drop the one set1 took.
  X509_free(found);
  return 1;
}

// Adds the certificates and revocation lists of PEM text to the store, as
// OpenSSL's own file lookup does with a file; the number added.
int addPemObjects(X509_STORE* store, std::string_view pem) {
  if (pem.size() > static_cast<size_t>(INT_MAX)) return 0;
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  if (!bio) return 0;
  STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio.get(), nullptr, nullptr, nullptr);
  if (infos == nullptr) return 0;
  int added = 0;
  for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
    const X509_INFO* info = sk_X509_INFO_value(infos, i);
    if (info->x509 != nullptr && X509_STORE_add_cert(store, info->x509) == 1) ++added;
    if (info->crl != nullptr && X509_STORE_add_crl(store, info->crl) == 1) ++added;
  }
  sk_X509_INFO_pop_free(infos, X509_INFO_free);
  return added;
}

// The folders of SSL_CERT_DIR (a list separated by ":", as OpenSSL reads it),
// whose files are named by the subject hash of the certificates they hold.
struct CertificateFolders {
  std::vector<std::string> dirs;
};

// OpenSSL's lookup callback for hashed folders: reads "<hash>.0", "<hash>.1",
// ... of each folder through the bounded reader (a FIFO or a device placed
// there fails that one file, where OpenSSL's own folder lookup would wait on
// it or read it without end), adds their certificates to the store and hands
// back the one of that subject.
int findInFolders(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name,
                  X509_OBJECT* ret) {
  const auto asked = subjectLookup<CertificateFolders>(lookup, type, name);
  if (!asked) return 0;
  X509_STORE* store = asked->store;
  bool addedAny = false;
  for (const std::string& dir : asked->data->dirs) {
    for (int sequence = 0;; ++sequence) {
      char fileName[32];
      std::snprintf(fileName, sizeof fileName, "%08lx.%d", asked->hash, sequence);
      auto text = readFile(joinPath(dir, fileName), kTrustFileLimit);
      if (!text) break;
      if (addPemObjects(store, *text) == 0) break;
      addedAny = true;
    }
  }
  ERR_clear_error();
  if (!addedAny) return 0;
  int found = 0;
  X509_STORE_lock(store);
  X509_OBJECT* object =
      X509_OBJECT_retrieve_by_subject(X509_STORE_get0_objects(store), X509_LU_X509, name);
  X509* certificate = object != nullptr ? X509_OBJECT_get0_X509(object) : nullptr;
  if (certificate != nullptr && X509_OBJECT_set1_X509(ret, certificate) == 1) {
    // Lent, as by OpenSSL's own lookups: the caller takes its own reference.
    X509_free(certificate);
    found = 1;
  }
  X509_STORE_unlock(store);
  return found;
}

Result<void> addFolderLookup(X509_STORE* store, std::string_view dirList) {
  static X509_LOOKUP_METHOD* const method = [] {
    X509_LOOKUP_METHOD* m = X509_LOOKUP_meth_new("tl hashed folders");
    if (m != nullptr) X509_LOOKUP_meth_set_get_by_subject(m, findInFolders);
    return m;
  }();
  if (method == nullptr) return fail("cannot create a certificate lookup");
  auto folders = std::make_unique<CertificateFolders>();
  for (std::string_view rest = dirList; !rest.empty();) {
    const size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    if (!dir.empty()) folders->dirs.emplace_back(dir);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  }
  X509_LOOKUP* lookup = X509_STORE_add_lookup(store, method);
  if (lookup == nullptr || X509_LOOKUP_set_method_data(lookup, folders.get()) != 1) {
    return fail("cannot add a certificate lookup");
  }
  folders.release();  // lives as long as the store, the life of the process
  return {};
}

Result<void> addBundleLookup(X509_STORE* store, std::unique_ptr<BundleIndex> index) {
  static X509_LOOKUP_METHOD* const method = [] {
    X509_LOOKUP_METHOD* m = X509_LOOKUP_meth_new("tl bundle index");
    if (m != nullptr) X509_LOOKUP_meth_set_get_by_subject(m, findInBundle);
    return m;
  }();
  if (method == nullptr) return fail("cannot create a certificate lookup");
  X509_LOOKUP* lookup = X509_STORE_add_lookup(store, method);
  if (lookup == nullptr || X509_LOOKUP_set_method_data(lookup, index.get()) != 1) {
    return fail("cannot add a certificate lookup");
  }
  index.release();  // lives as long as the store, the life of the process
  return {};
}

Result<X509_STORE*> buildStore(const TrustSources& sources) {
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr) return fail("cannot create a certificate store");
  auto discard = [&](std::string message) {
    X509_STORE_free(store);
    // Leave no failure behind for the TLS code that runs next on this thread.
    ERR_clear_error();
    return fail(std::move(message));
  };
  if (!sources.file.empty()) {
    auto text = readFile(sources.file, kTrustFileLimit);
    if (!text) return discard("cannot read the trusted certificates: " + text.error().message());
    if (auto index = indexBundle(*text)) {
      if (auto added = addBundleLookup(store, std::move(index)); !added) {
        return discard(added.error().message());
      }
    } else if (addPemObjects(store, *text) == 0) {
      return discard("cannot read the trusted certificates in " + sources.file);
    }
  }
  if (!sources.dir.empty()) {
    if (auto added = addFolderLookup(store, sources.dir); !added) {
      return discard(added.error().message());
    }
  }
  // As libcurl sets up its own stores: the trusted certificates are tried
  // first when a chain is built, and a trusted intermediate is an anchor.
  X509_STORE_set_flags(store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
  return store;
}

}  // namespace

bool isHashedCertificateFolder(const std::string& dir) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    // A name left behind by a certificate since removed points nowhere.
    std::error_code typeError;
    if (isHashName(it->path().filename().string()) && it->is_regular_file(typeError)) return true;
  }
  return false;
}

const TrustLocations& systemTrustLocations() {
  static const TrustLocations locations{
      .folders = {"/etc/ssl/certs", "/etc/pki/tls/certs"},
      .bundles =
          {
              "/etc/ssl/certs/ca-certificates.crt",                 // Debian, Ubuntu
              "/etc/pki/tls/certs/ca-bundle.crt",                   // Fedora, RHEL
              "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",  // Fedora, RHEL
              "/etc/ssl/ca-bundle.pem",                             // openSUSE
              "/etc/pki/tls/cacert.pem",
              "/etc/ssl/cert.pem",  // Alpine and alike
          },
  };
  return locations;
}

TrustSources chooseTrustSources(std::string_view envFile, std::string_view envDir,
                                const TrustLocations& system) {
  TrustSources sources{std::string(envFile), std::string(envDir)};
  if (sources.dir.empty()) {
    auto hashed = std::ranges::find_if(system.folders, isHashedCertificateFolder);
    if (hashed != system.folders.end()) sources.dir = *hashed;
  }
  if (sources.file.empty() && sources.dir.empty()) {
    auto bundle = std::ranges::find_if(system.bundles, isReadableBundle);
    if (bundle != system.bundles.end()) sources.file = *bundle;
  }
  return sources;
}

Result<void*> sharedTrustStore(std::string_view envFile, std::string_view envDir) {
  using Key = std::pair<std::string, std::string>;
  static std::mutex mutex;
  // Never freed: connections on any thread may use them until the process ends.
  static auto& stores = *new std::map<Key, X509_STORE*>();
  Key key{std::string(envFile), std::string(envDir)};
  std::lock_guard lock(mutex);
  if (auto found = stores.find(key); found != stores.end()) return found->second;
  const TrustSources sources = chooseTrustSources(envFile, envDir, systemTrustLocations());
  if (sources.file.empty() && sources.dir.empty()) {
    return fail("no trusted certificates found where this system keeps them; " +
                std::string(kNoTrustedCertificatesAdvice));
  }
  X509_STORE* store = TL_TRY(buildStore(sources));
  stores.emplace(std::move(key), store);
  return store;
}

std::string_view systemTrustNote(std::string_view goos) {
  if (goos == "darwin") {
    return "certificates only in the macOS Keychain are not used: export them to a PEM file and "
           "set SSL_CERT_FILE to it";
  }
  return {};
}

void useTrustStore(void* sslCtx, void* store) {
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(sslCtx), static_cast<X509_STORE*>(store));
}

}  // namespace tl
