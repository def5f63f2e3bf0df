// The access-request envelope of the account service.
#include "auth/access_request.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::ignore = tl::auth::parseAccessRequestEnvelope(tl::fuzz::text(data, size));
  return 0;
}
