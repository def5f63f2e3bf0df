// `tl update` whose own file is replaced while it runs: the system then names
// the running program "…/tl (deleted)", and the update must say so instead of
// writing a new file of that name and reporting success.
#include <gtest/gtest.h>

#include "base/files.h"
#include "base/platform.h"
#include "base/sha256.h"
#include "support/emulator.h"
#include "support/http_server.h"
#include "support/run_process.h"
#include "support/scratch_dir.h"

namespace tl {
namespace {

using testing::ScratchDir;
using testing::TestHttpServer;

TEST(UpdateCommandTest, ABinaryReplacedWhileItRunsIsNotUpdatedUnderAnotherName) {
  if (const std::string emulator = testing::testEmulator(); !emulator.empty()) {
    GTEST_SKIP() << emulator
                 << " answers readlink(/proc/self/exe) itself with the path the program was "
                    "started from, so a replaced binary never reads as \"(deleted)\"";
  }
  ScratchDir dir;
  // The test build's tl, with its debugging sections, is larger than the
  // files the launcher itself reads.
  const std::string binary =
      dir.write("bin/tl", readFile(testing::tlBinary(), size_t{1} << 30).value(), 0755);
  const std::string replacement = "#!/bin/sh\necho 'tl v9.9.9'\n";
  const std::string download = "#!/bin/sh\necho 'tl v99.0.0'\n";
  const std::string key = std::string(platform::goos()) + "/" + std::string(platform::goarch());

  TestHttpServer host;
  host.server().Get("/tl/version.json", [&](const auto&, auto& res) {
    res.set_content(R"({"version":"99.0.0","artifacts":{")" + key + R"(":"bin/tl-next"}})",
                    "application/json");
  });
  host.server().Get("/tl/SHA256SUMS", [&](const auto&, auto& res) {
    res.set_content(sha256Hex(download).value() + "  tl-next\n", "text/plain");
  });
  host.server().Get("/tl/bin/tl-next", [&](const auto&, auto& res) {
    // Someone else puts another launcher in place meanwhile.
    const std::string other = dir.write("other-tl", replacement, 0755);
    ASSERT_TRUE(renamePath(other, binary));
    res.set_content(download, "application/octet-stream");
  });
  host.start();

  auto r = testing::runProcess(
      {binary, "update"},
      {.env = std::map<std::string, std::string>{
           {"HOME", dir.path()}, {"PATH", "/usr/bin:/bin"}, {"TL_AUTH_HOST", host.url()}}});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("Error: update check failed: resolve binary path: the running tl (" +
                       binary + ") was replaced or removed after it started"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(dir.list("bin"), std::vector<std::string>{"tl"});
  EXPECT_EQ(dir.read("bin/tl"), replacement);
}

}  // namespace
}  // namespace tl
