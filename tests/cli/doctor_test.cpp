// tl doctor reads the setup and reports seven lines; it never fails.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "embedded/assets.h"
#include "support/run_process.h"
#include "support/scratch_dir.h"

namespace tl {
namespace {

using testing::ProcessResult;
using testing::runProcess;
using testing::ScratchDir;
using testing::tlBinary;

// Runs the built tl binary with doctor in a scratch home and compares its report line by line. A
// test puts files in that home or sets variables, doctor() starts a new process on them, and
// line() picks the line of one check out of the captured output. The home is kept for the whole
// test, so later expectations build on files written earlier, and the order of the writes matters.
class DoctorTest : public ::testing::Test {
 protected:
  ProcessResult doctor(const std::string& path = "/usr/bin:/bin",
                       const std::map<std::string, std::string>& extraEnv = {}) {
    std::map<std::string, std::string> env = {{"HOME", home_.path()},
                                              {"PATH", path},
                                              {"TL_AUTH_HOST", "http://127.0.0.1:9"},
                                              {"PI_CODING_AGENT_DIR", home_.file("agent")}};
    // insert keeps entries that are already there, so extraEnv can add variables but not replace
    // the four above; another PATH has to come through the first parameter.
    env.insert(extraEnv.begin(), extraEnv.end());
    return runProcess({tlBinary(), "doctor"}, {.env = env});
  }
  // Splits at newlines without the newline itself: "a\nb\n" gives a and b, with no empty line at
  // the end, while an empty line in the middle is kept.
  std::vector<std::string> lines(const std::string& out) {
    std::vector<std::string> result;
    size_t start = 0;
    while (start < out.size()) {
      size_t end = out.find('\n', start);
      // Output that ends without a newline still yields its last line; start then becomes size + 1
      // and the loop ends.
      if (end == std::string::npos) end = out.size();
      result.push_back(out.substr(start, end - start));
      start = end + 1;
    }
    return result;
  }
  // The space before the name is the one after the mark, as in "✗ Node: ...". The first line
  // holding the text wins, wherever in the line it stands. A missing line comes back as a marker,
  // so the comparison fails with the name in its message.
  std::string line(const ProcessResult& r, const std::string& name) {
    for (const auto& l : lines(r.out)) {
      if (l.find(" " + name + ": ") != std::string::npos) return l;
    }
    return "<missing " + name + ">";
  }
  // The launcher's own files with their dependency in place.
  void installOwnedSearchPackage() {
    const std::string dir = "agent/tarnline/pi-web-access-0.13.0-tarn.1/";
    // Taken from the embedded tree, not from invented contents, because doctor also notices files
    // that differ from the build's own.
    for (const auto& file : embedded::webAccessTree()) {
      home_.write(dir + std::string(file.path), file.bytes);
    }
    home_.write(dir + "node_modules/@mozilla/readability/package.json", "{}");
  }
  ScratchDir home_;
};

TEST_F(DoctorTest, FreshMachineFailsFourChecksAndStillSucceeds) {
  // This folder is never created, so the search finds no node even on a machine that has one.
  ProcessResult r = doctor(home_.file("no-node"));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(line(r, "Pi runtime").starts_with("✗ Pi runtime: ")) << r.out;
  EXPECT_EQ(line(r, "Node"),
            "✗ Node: Pi 0.87.1 needs Node 22.19.0 or newer, but there is no node on the PATH; "
            "install TL with its own Node: curl -fsSL http://127.0.0.1:9/tl/install.sh | sh");
  EXPECT_EQ(line(r, "authentication"), "✗ authentication: not logged in; run tl login");
  EXPECT_EQ(line(r, "TL bootstrap path"), "✓ TL bootstrap path: " + tlBinary());
  EXPECT_EQ(line(r, "managed extension"),
            "✗ managed extension: not installed; TL will install it on launch");
  EXPECT_EQ(line(r, "managed web search"),
            "✗ managed web search: not installed; TL will install it on launch");
  // The report is the only output, in this order, and nothing was written.
  EXPECT_LT(r.out.find("Pi runtime"), r.out.find("Node"));
  // find gives npos, the largest size_t, for absent text. A report without the certificates line
  // would pass here but fail in the next comparison, where npos stands on the left.
  EXPECT_LT(r.out.find("Node"), r.out.find("trusted certificates"));
  EXPECT_LT(r.out.find("trusted certificates"), r.out.find("authentication"));
  EXPECT_LT(r.out.find("TL bootstrap path"), r.out.find("managed extension"));
  EXPECT_LT(r.out.find("managed extension"), r.out.find("managed web search"));
  EXPECT_TRUE(home_.list().empty());
}

TEST_F(DoctorTest, TokenExtensionAndSearchPackageStates) {
  // A token file of nothing but whitespace counts as no login.
  home_.write(".tarnline/token", " \n\t", 0600);
  EXPECT_EQ(line(doctor(), "authentication"), "✗ authentication: not logged in; run tl login");
  // The made-up token is enough for a tick: the line speaks of presence and leaves the verdict to
  // tl status.
  home_.write(".tarnline/token", "tok", 0600);
  EXPECT_EQ(line(doctor(), "authentication"),
            "✓ authentication: token present (run tl status to verify)");

  const std::string ext = home_.file("agent/extensions/tarnline.ts");
  // The marker is accepted with a Windows line ending too.
  home_.write("agent/extensions/tarnline.ts",
              "// tarnline-managed-pi-extension:v1\r\nexport {};\n");
  EXPECT_EQ(line(doctor(), "managed extension"), "✓ managed extension: " + ext);
  // The marker counts on the first line; on the second, the file is taken as the user's own.
  home_.write("agent/extensions/tarnline.ts", "// mine\n// tarnline-managed-pi-extension:v1\n");
  EXPECT_EQ(line(doctor(), "managed extension"), "✗ managed extension: " + ext);
  // The text v10 begins with v1, so a plain prefix test would accept this file; the whole marker
  // has to match.
  home_.write("agent/extensions/tarnline.ts", "// tarnline-managed-pi-extension:v10\n");
  EXPECT_EQ(line(doctor(), "managed extension"), "✗ managed extension: " + ext);

  installOwnedSearchPackage();
  EXPECT_EQ(line(doctor(), "managed web search"),
            "✗ managed web search: package is not enabled in Pi settings");
  // The raw strings join to a packages array with one entry, the absolute path of the package
  // folder. The files alone were not enough for a tick.
  home_.write(
      "agent/settings.json",
      R"({"packages":[")" + home_.file("agent/tarnline/pi-web-access-0.13.0-tarn.1") + R"("]})");
  EXPECT_EQ(line(doctor(), "managed web search"), "✓ managed web search: installed");
  // The files of another build under the same version are replaced at launch.
  home_.write("agent/tarnline/pi-web-access-0.13.0-tarn.1/index.js", "// an earlier build\n");
  // The settings entry still stands, so the changed index.js alone turns the line.
  EXPECT_EQ(line(doctor(), "managed web search"),
            "✗ managed web search: not installed; TL will install it on launch");

  // index.js is still the changed one, so two complaints could apply; the foreign package is the
  // one reported.
  home_.write("agent/tarnline/pi-web-access-0.13.0-tarn.1/package.json",
              R"({"name":"pi-web-access"})");
  EXPECT_EQ(line(doctor(), "managed web search"),
            "✗ managed web search: foreign package at managed path");
}

TEST_F(DoctorTest, NodeFromTheSearchPathOrTheManagedTree) {
  ScratchDir bin;
  // PATH holds just this folder, which is enough: the script names its shell by full path and echo
  // is built into it.
  const std::string node = bin.write("node", "#!/bin/sh\necho v20.20.2\n", 0755);
  EXPECT_EQ(line(doctor(bin.path()), "Node"),
            "✗ Node: Pi 0.87.1 needs Node 22.19.0 or newer, but " + node +
                " is v20.20.2; install TL with its own Node: curl -fsSL "
                "http://127.0.0.1:9/tl/install.sh | sh");
  bin.write("node", "#!/bin/sh\necho v22.24.0\n", 0755);
  EXPECT_EQ(line(doctor(bin.path()), "Node"), "✓ Node: " + node + " v22.24.0");
  // Asking node for its version leaves no trace here, whereas a launch stores the verdict under
  // .tarnline.
  EXPECT_FALSE(std::filesystem::exists(home_.file(".tarnline")));

  // The empty file cannot state a version, so the line says managed instead, and it wins over the
  // good node on the PATH.
  const std::string managed = home_.write(".tarnline/runtime/node/bin/node", "", 0755);
  EXPECT_EQ(line(doctor(bin.path()), "Node"), "✓ Node: " + managed + " (managed)");
  std::filesystem::remove_all(home_.file(".tarnline/runtime/node"));
  // A manifest without its tree is an error, not a reason to fall back to the v22.24.0 still on
  // the PATH.
  home_.write(".tarnline/runtime/manifest.json", "{}");
  EXPECT_TRUE(line(doctor(bin.path()), "Node")
                  .starts_with("✗ Node: cannot resolve bundled Node: bundled Node runtime is "
                               "corrupt: "));
}

// The system's own places are tried in tests/cli/trust_store_test.cpp; here
// the variables, which replace them.
TEST_F(DoctorTest, TrustedCertificatesGivenByTheVariablesAreNamedWithThem) {
  ScratchDir given;
  // The contents are no real certificate: the check is about reading the file.
  const std::string file = given.write("ca.pem", "certificates");
  const std::string dir = given.file("");
  struct Case {
    std::map<std::string, std::string> env;
    std::string line;
  };
  // With both given, the line names both; with one unreadable, it names that one alone. The last
  // case puts a regular file where a directory is needed.
  const Case cases[] = {
      {{{"SSL_CERT_FILE", file}, {"SSL_CERT_DIR", dir}},
       "✓ trusted certificates: " + file + " (SSL_CERT_FILE), " + dir + " (SSL_CERT_DIR)"},
      {{{"SSL_CERT_FILE", "/nonexistent/ca.pem"}, {"SSL_CERT_DIR", dir}},
       "✗ trusted certificates: cannot read /nonexistent/ca.pem (SSL_CERT_FILE)"},
      {{{"SSL_CERT_FILE", file}, {"SSL_CERT_DIR", file}},
       "✗ trusted certificates: cannot read " + file + " (SSL_CERT_DIR)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(line(doctor("/usr/bin:/bin", c.env), "trusted certificates"), c.line);
  }
}

// Files in the way that are no files: the report is there at once, where a
// FIFO held it and /dev/zero was read until tl aborted.
TEST_F(DoctorTest, FIFOsAndDevicesInPlaceOfFilesNeitherHoldNorEndTheReport) {
  // Without the package the web search line would say not installed, and the settings link would
  // not show in the report.
  installOwnedSearchPackage();
  ASSERT_TRUE(std::filesystem::create_directories(home_.file(".tarnline")));
  // Opening a FIFO for reading normally waits for a writer, and none comes. The assertion matters
  // because a missing token gives the same report line.
  ASSERT_EQ(::mkfifo(home_.file(".tarnline/token").c_str(), 0600), 0);
  ASSERT_TRUE(std::filesystem::create_directories(home_.file("agent/extensions")));
  ASSERT_EQ(::mkfifo(home_.file("agent/extensions/tarnline.ts").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", home_.file("agent/settings.json"));

  ProcessResult r = doctor("/usr/bin:/bin", {{"SSL_CERT_FILE", "/dev/zero"}});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(line(r, "authentication"), "✗ authentication: not logged in; run tl login");
  EXPECT_EQ(line(r, "managed extension"),
            "✗ managed extension: not installed; TL will install it on launch");
  EXPECT_EQ(line(r, "managed web search"),
            "✗ managed web search: package is not enabled in Pi settings");
  // /dev/zero has no end, so reading it whole cannot finish; the line names it as unreadable.
  EXPECT_EQ(line(r, "trusted certificates"),
            "✗ trusted certificates: cannot read /dev/zero (SSL_CERT_FILE)");
}

}  // namespace
}  // namespace tl
