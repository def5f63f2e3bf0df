// The identity service's device answers: the start answer and the poll
// answer, under each status that the flow tells apart. The first byte picks
// the status, the rest is the body.
#include <chrono>

#include "auth/device_login.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const int statuses[] = {200, 201, 400, 403, 404, 410, 429, 500};
  tl::auth::DeviceAnswer answer;
  answer.status = statuses[data[0] % 8];
  answer.body = std::string(tl::fuzz::text(data + 1, size - 1));
  answer.bodyReadFailed = (data[0] & 0x80) != 0;
  std::ignore = tl::auth::decodeDeviceStartAnswer(answer);
  const tl::TimePoint fixed(std::chrono::milliseconds(1800000000000));
  std::ignore = tl::auth::decodeDevicePollAnswer(answer, fixed);
  std::ignore = tl::auth::decodeOne(answer.body);
  return 0;
}
