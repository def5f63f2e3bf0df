/*
 * Checks how errors are chained, searched and passed up. Wrapping puts a new message in front and
 * keeps the earlier error as the cause, so identity and payloads can still be found from the
 * outermost error. Comparison goes by identity, not by text.
 */
#include "base/error.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace tl {
namespace {

// The static gives each call the same object, which the identity checks rely on.
const Error& sentinel() {
  static const Error e("the sentinel");
  return e;
}

Result<int> failsWith(const Error& e) { return fail(e); }
Result<int> passesThrough(const Error& e) {
  // On failure TL_TRY returns the error from this function, so the addition runs only with a
  // value.
  int v = TL_TRY(failsWith(e));
  return v + 1;
}

TEST(ErrorTest, WrapChainsKeepTheCauseAndSentinelsMatchByIdentity) {
  Error inner = wrap(sentinel(), "reading");
  Error outer = wrap(inner, "loading config");
  EXPECT_EQ(outer.message(), "loading config: reading: the sentinel");
  EXPECT_TRUE(outer.is(sentinel()));
  EXPECT_TRUE(outer.is(inner));
  // Same text, different identity: never equal.
  EXPECT_FALSE(Error("the sentinel").is(sentinel()));
  // A %v-style copy of the text drops the chain.
  EXPECT_FALSE(Error(outer.message()).is(sentinel()));
  ASSERT_TRUE(outer.cause().has_value());
  EXPECT_EQ(outer.cause()->message(), "reading: the sentinel");
}

TEST(ErrorTest, PayloadsAreFoundInTheChainButOwnOnlyOnTheNode) {
  Error code = errorWithExitCode("exit status 3", 3);
  Error wrapped = wrap(code, "launch");
  ASSERT_NE(wrapped.find<ExitCodePayload>(), nullptr);
  EXPECT_EQ(wrapped.find<ExitCodePayload>()->code, 3);
  // own looks at the outer node alone, while find walks down to the wrapped one.
  EXPECT_EQ(wrapped.own<ExitCodePayload>(), nullptr);
  EXPECT_NE(code.own<ExitCodePayload>(), nullptr);

  Error missing = wrap(systemError("open", "/x", ENOENT), "cannot read");
  EXPECT_TRUE(isNotFound(missing));
  EXPECT_EQ(missing.message(), "cannot read: open /x: no such file or directory");
  EXPECT_FALSE(isNotFound(systemError("open", "/x", EACCES)));
}

TEST(ErrorTest, TryPropagatesTheSameError) {
  auto r = passesThrough(sentinel());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error() == sentinel());
}

}  // namespace
}  // namespace tl
