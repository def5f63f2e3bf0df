#include "base/sha256.h"

#include <gtest/gtest.h>

namespace tl {
namespace {

TEST(Sha256Test, HexDigestInPiecesMatchesWhole) {
  EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  Sha256 pieces;
  pieces.update("ab");
  pieces.update("c");
  EXPECT_EQ(pieces.hexDigest(), sha256Hex("abc"));
  EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace tl
