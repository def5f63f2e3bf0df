// The account service's answers: tl/me, tl/providers and tl/web-session,
// each decoded from the same bytes as a 200 answer's body.
#include "auth/account_client.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto body = tl::fuzz::text(data, size);
  std::ignore = tl::auth::decodeMeBody(body);
  std::ignore = tl::auth::decodeProvidersBody(body);
  std::ignore = tl::auth::decodeWebSessionBody(body);
  return 0;
}
