#include "support/test_certificates.h"

#include <stdexcept>

#include "support/run_process.h"
#include "support/scratch_dir.h"

namespace tl::testing {

const TestCertificates& testCertificates() {
  // Kept for the whole test program and removed at its end.
  static const ScratchDir folder;
  static const TestCertificates made = [] {
    const ProcessResult r = runProcess({TL_MAKE_TEST_CERTS, folder.path()});
    if (r.exitCode != 0) throw std::runtime_error("make-test-certs failed: " + r.err);
    return TestCertificates{folder.file("ca.pem"), folder.file("server.pem"),
                            folder.file("server.key")};
  }();
  return made;
}

}  // namespace tl::testing
