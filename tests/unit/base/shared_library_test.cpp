/*
 * Loads shared libraries at run time and calls through a bound pointer, then checks that failures
 * name the function or library asked for. The second test covers the curl table that callers
 * share.
 */
#include "base/shared_library.h"

#include <gtest/gtest.h>

#include <cstring>

#include "base/curl_library.h"

namespace tl {
namespace {

TEST(SharedLibraryTest, BindsExportedFunctionsAndNamesWhatIsMissing) {
  auto libc = SharedLibrary::open("libc.so.6");
  ASSERT_TRUE(libc) << libc.error().message();
  // The pointer's type comes from the header's declaration, so the call matches the real
  // signature.
  decltype(&std::strlen) length = nullptr;
  ASSERT_TRUE(libc->bind("strlen", length));
  EXPECT_EQ(length("abc"), 3u);

  decltype(&std::strlen) missing = nullptr;
  auto unbound = libc->bind("tl_no_such_function", missing);
  ASSERT_FALSE(unbound);
  EXPECT_TRUE(unbound.error().message().starts_with("cannot bind tl_no_such_function: "))
      << unbound.error().message();
  EXPECT_EQ(missing, nullptr);

  auto absent = SharedLibrary::open("libtl-no-such-library.so.0");
  ASSERT_FALSE(absent);
  EXPECT_TRUE(absent.error().message().starts_with("cannot load libtl-no-such-library.so.0"))
      << absent.error().message();
}

TEST(SharedLibraryTest, CurlIsLoadedOnceForEveryCaller) {
  auto first = curlLibrary();
  ASSERT_TRUE(first) << first.error().message();
  auto second = curlLibrary();
  ASSERT_TRUE(second);
  // Equal pointers show that the second call returned the same table, not a fresh load.
  EXPECT_EQ(*first, *second);
  EXPECT_NE((*first)->easy_init, nullptr);
}

}  // namespace
}  // namespace tl
