/*
 * Checks how an address is handed to a browser opener and what happens when none works. Small
 * shell scripts in a scratch folder act as openers and record their arguments, while a string
 * collects what is written out for the user. An empty string therefore means the opener succeeded,
 * and the indented Profile line means it did not.
 */
#include "auth/browser.h"

#include <gtest/gtest.h>

#include "support/scratch_dir.h"

namespace tl::auth {
namespace {

using testing::ScratchDir;

// The & and ? would be special to a shell, so finding the address whole in a record shows it
// arrived as one argument.
const std::string kUrl = "https://id.example/device?x=1&y=2";

TEST(BrowserTest, OpenerFollowsTheOperatingSystem) {
  EXPECT_EQ(browserCommandFor("darwin"), std::vector<std::string>{"open"});
  EXPECT_EQ(browserCommandFor("linux"), std::vector<std::string>{"xdg-open"});
  // The extra parentheses keep the commas inside the braces from splitting the macro arguments.
  EXPECT_EQ(browserCommandFor("windows"), (std::vector<std::string>{"cmd", "/c", "start"}));
  EXPECT_EQ(browserCommandFor("freebsd"), std::nullopt);
}

TEST(BrowserTest, TheAddressIsTheLastArgumentOfTheOpener) {
  ScratchDir dir;
  const std::string record = dir.file("args");
  const std::string opener = dir.write(
      "opener", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + record + "'; done\n",
      0755);
  std::string written;
  openURLWithCommand({opener, "/c", "start"}, kUrl, "", appendingTo(written));
  EXPECT_EQ(written, "");
  // The opener was waited for, so its record is complete.
  EXPECT_EQ(dir.read("args"), "/c\nstart\n" + kUrl + "\n");
}

// A bare opener name is looked up in the search path it is given, the one
// the configuration read, and nowhere else.
TEST(BrowserTest, ABareOpenerIsFoundOnTheGivenSearchPath) {
  ScratchDir dir;
  const std::string record = dir.file("args");
  dir.write("bin/tl-test-opener", "#!/bin/sh\nprintf '%s\\n' \"$1\" > '" + record + "'\n", 0755);
  std::string written;
  // The missing first folder has to be passed over for the script in the second one to be found.
  openURLWithCommand({"tl-test-opener"}, kUrl, "/nonexistent:" + dir.file("bin"),
                     appendingTo(written));
  EXPECT_EQ(written, "");
  EXPECT_EQ(dir.read("args"), kUrl + "\n");

  openURLWithCommand({"tl-test-opener"}, kUrl, "", appendingTo(written));
  EXPECT_EQ(written, "\n  Profile: " + kUrl + "\n");
}

TEST(BrowserTest, WithoutAWorkingOpenerTheAddressIsWrittenOut) {
  const std::string fallback = "\n  Profile: " + kUrl + "\n";
  const std::vector<std::vector<std::string>> failing = {
      {"/bin/false"},
      {"/nonexistent/opener"},
      {"tl-no-such-browser-opener"},
      {},
  };
  for (const auto& command : failing) {
    std::string written;
    openURLWithCommand(command, kUrl, "/usr/bin:/bin", appendingTo(written));
    // front() on the empty command would be undefined, hence the separate label.
    EXPECT_EQ(written, fallback) << (command.empty() ? "<empty>" : command.front());
  }
  std::string written;
  openURLWithGOOS("plan9", kUrl, "/usr/bin:/bin", appendingTo(written));
  EXPECT_EQ(written, fallback);
  written.clear();
  // An opener that fails after a while is still waited for.
  openURLWithCommand({"/bin/sh", "-c", "sleep 0.2; exit 4", "opener"}, kUrl, "",
                     appendingTo(written));
  EXPECT_EQ(written, fallback);
  // The fallback from the failing opener has to go, or the empty string expected below could not
  // hold.
  written.clear();
  openURLWithCommand({"/bin/true"}, kUrl, "", appendingTo(written));
  EXPECT_EQ(written, "");
}

}  // namespace
}  // namespace tl::auth
