/*
 * Feeds captured npm output to npmOutputSummary and compares the short text it makes for an error
 * message. The prefix npm puts before its lines is stripped, lines that carry no cause are
 * dropped, and what remains is joined with a semicolon.
 */
#include "piconfig/npm_output.h"

#include <gtest/gtest.h>

namespace tl::piconfig {
namespace {

// What npm 11 prints when its registry cannot be reached.
constexpr std::string_view unreachable =
    "npm error code ECONNREFUSED\n"
    "npm error syscall connect\n"
    "npm error errno ECONNREFUSED\n"
    "npm error FetchError: request to http://127.0.0.1:9/yocto-queue failed, reason: connect "
    "ECONNREFUSED 127.0.0.1:9\n"
    "npm error     at ClientRequest.<anonymous> (/usr/lib/node_modules/npm/node_modules/"
    "minipass-fetch/lib/index.js:130:14)\n"
    "npm error     at process.processTicksAndRejections "
    "(node:internal/process/task_queues:83:21) {\n"
    "npm error   code: 'ECONNREFUSED',\n"
    "npm error   port: 9,\n"
    "npm error }\n"
    "npm error\n"
    "npm error If you are behind a proxy, please make sure that the 'proxy' config is set "
    "properly.  See: 'npm help config'\n"
    "npm error A complete log of this run can be found in: /home/u/.npm/_logs/x-debug-0.log\n";

TEST(NpmOutputTest, KeepsTheLinesThatSayWhatWentWrong) {
  struct Case {
    std::string_view output;
    std::string summary;
  };
  // From the long sample two lines remain: the code, syscall and errno lines, the stack, the
  // dumped object, the blank line and the log path all go. The second case has the older ERR!
  // prefix and CRLF line ends. In the case with a warning alone, the unprefixed line is used too,
  // but the third line is cut, so the summary stops at two.
  const Case cases[] = {
      {unreachable,
       "FetchError: request to http://127.0.0.1:9/yocto-queue failed, reason: connect "
       "ECONNREFUSED 127.0.0.1:9; If you are behind a proxy, please make sure that the 'proxy' "
       "config is set properly.  See: 'npm help config'"},
      {"npm ERR! code EUSAGE\r\nnpm ERR!\r\nnpm ERR! `npm ci` can only install with an existing "
       "package-lock.json\r\n",
       "`npm ci` can only install with an existing package-lock.json"},
      // Warnings give way to the error.
      {"npm warn deprecated a@1\nnpm error 404 Not Found - GET x\n", "404 Not Found - GET x"},
      {"npm warn only a warning\nsomething else\nand more\n", "only a warning; something else"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(npmOutputSummary(c.output), c.summary) << c.output;
  }
}

}  // namespace
}  // namespace tl::piconfig
