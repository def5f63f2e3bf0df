// A whole device login's polling as the service's answers drive it: the
// start answer (its interval), then poll answers one per line (status byte,
// body), each decoded at the time the schedule has reached (an expiry in the
// past or the future), with slow_down lengthening the pace. Whatever the
// answers hold, every wait is at least a second and no longer than the time
// left, and the polling ends by the pairing's deadline.
#include <chrono>

#include "auth/device_login.h"
#include "auth/device_poll_schedule.h"
#include "fuzz_input.h"

namespace {

const int kStatuses[] = {200, 201, 400, 403, 404, 410, 429, 500};

tl::auth::DeviceAnswer answerFrom(std::string_view line) {
  tl::auth::DeviceAnswer answer;
  if (line.empty()) return answer;
  const auto first = static_cast<unsigned char>(line.front());
  answer.status = kStatuses[first % 8];
  answer.bodyReadFailed = (first & 0x80) != 0;
  answer.body = std::string(line.substr(1));
  return answer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace std::chrono;
  using tl::auth::DevicePollSchedule;
  std::string_view rest = tl::fuzz::text(data, size);
  const auto startLine = tl::fuzz::lines(rest, 2);
  tl::auth::DeviceAnswer startAnswer = answerFrom(startLine[0]);
  startAnswer.status = 201;
  auto started = tl::auth::decodeDeviceStartAnswer(startAnswer);
  if (!started) return 0;

  // Both clocks read the same instant here: the schedule's steady time and
  // the wall time that judges the token's expiry.
  const steady_clock::time_point start(milliseconds(1800000000000));
  steady_clock::time_point now = start;
  DevicePollSchedule schedule(started->interval, started->expiresIn, start);
  if (schedule.deadline() != start + seconds(started->expiresIn)) {
    tl::fuzz::broken("the deadline is not the pairing's lifetime");
  }
  std::string_view polls = startLine[1];
  size_t count = 0;
  while (const auto wait = schedule.nextWait(now)) {
    if (*wait < DevicePollSchedule::kShortestWait) tl::fuzz::broken("a wait shorter than a second");
    if (now + *wait > schedule.deadline()) tl::fuzz::broken("a wait past the deadline");
    now += *wait;
    if (++count > 601) tl::fuzz::broken("more polls than seconds in the pairing");
    // Polls beyond the input answer "pending", as a service would.
    std::string_view line = "\x02{\"status\":\"pending\"}";
    if (!polls.empty()) {
      const auto parts = tl::fuzz::lines(polls, 2);
      line = parts[0];
      polls = parts[1];
    }
    const tl::TimePoint wall(duration_cast<microseconds>(now.time_since_epoch()));
    auto polled = tl::auth::decodeDevicePollAnswer(answerFrom(line), wall);
    if (polled) {
      if (polled->token.empty()) tl::fuzz::broken("an empty token accepted");
      const int64_t nowMS = duration_cast<milliseconds>(now.time_since_epoch()).count();
      if (polled->expiresAt <= nowMS) tl::fuzz::broken("an expired token accepted");
      break;
    }
    if (polled.error().is(tl::auth::ErrDeviceSlowDown())) {
      schedule.slowDown();
    } else if (!polled.error().is(tl::auth::ErrAuthPending())) {
      break;
    }
  }
  return 0;
}
