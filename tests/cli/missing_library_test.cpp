// The launcher on a machine without libcurl or libcrypto: each missing
// library is an error that names it, never a wrong verdict or a crash.
#include <gtest/gtest.h>

#include "support/http_server.h"
#include "support/run_process.h"
#include "support/scratch_dir.h"

namespace tl {
namespace {

using testing::ProcessResult;
using testing::runProcess;
using testing::ScratchDir;
using testing::tlBinary;

ProcessResult tlWithout(const std::string& library, std::vector<std::string> args,
                        std::map<std::string, std::string> env) {
  args.insert(args.begin(), tlBinary());
  env["PATH"] = "/usr/bin:/bin";
  env["LD_PRELOAD"] = TL_HIDE_LIBRARY_SHIM;
  env["TL_HIDE_LIBRARIES"] = library;
  // The sanitizer build's runtime would otherwise insist on being loaded first.
  env["ASAN_OPTIONS"] = "verify_asan_link_order=0:detect_leaks=0";
  return runProcess(args, {.env = env});
}

TEST(MissingLibraryTest, LoginWithoutLibcurlSaysSoInsteadOfBlamingTheUrl) {
  ScratchDir home;
  for (std::vector<std::string> args :
       {std::vector<std::string>{"login"}, std::vector<std::string>{"login", "--json"}}) {
    SCOPED_TRACE(args.back());
    auto r = tlWithout("libcurl.so.4", args,
                       {{"HOME", home.path()}, {"TL_AUTH_HOST", "http://127.0.0.1:9"}});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("cannot load /nonexistent/libcurl.so.4: "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("invalid identity service URL"), std::string::npos) << r.err;
  }
}

TEST(MissingLibraryTest, BootstrapWithoutLibcryptoStillAnswersInsteadOfAborting) {
  ScratchDir home;
  home.write(".tarnline/token", "tok", 0600);
  testing::TestHttpServer identity;
  identity.server().Get("/v1/tl/providers", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"providers":[]})", "application/json");
  });
  identity.start();
  // The answer cache clean-up needs SHA-256; without libcrypto it is skipped.
  auto r = tlWithout("libcrypto.so.3", {"pi-bootstrap"},
                     {{"HOME", home.path()},
                      {"TL_AUTH_HOST", identity.url()},
                      {"TL_RELAY_HOST", "http://127.0.0.1:9/relay"}});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("\"providers\":[]"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace tl
