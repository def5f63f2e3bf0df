/*
 * Compares the one-call digest with known SHA-256 values, and with a digest fed in pieces, which
 * must not depend on where the input was split.
 */
#include "base/sha256.h"

#include <gtest/gtest.h>

namespace tl {
namespace {

TEST(Sha256Test, HexDigestInPiecesMatchesWhole) {
  EXPECT_EQ(sha256Hex("").value(),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  auto pieces = Sha256::start();
  ASSERT_TRUE(pieces) << pieces.error().message();
  pieces->update("ab");
  pieces->update("c");
  EXPECT_EQ(pieces->hexDigest().value(), sha256Hex("abc").value());
  EXPECT_EQ(sha256Hex("abc").value(),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace tl
