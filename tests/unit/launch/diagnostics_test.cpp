/*
 * Checks the recorder that times the phases of a launch. Records are collected as they come,
 * measured from the recorder's creation, and written as one line per phase when flush is called.
 * The timing tests use a Recorder whose clock they move by hand, which makes the durations exact;
 * others use a default Clock and look only at which lines appear.
 */
#include "launch/diagnostics.h"

#include <gtest/gtest.h>

#include <thread>

namespace tl::launch {
namespace {

using namespace std::chrono_literals;

// A clock the test moves by hand.
struct ManualClock {
  // Starts an hour above zero, which leaves room to move the clock back below the recorder's start
  // time.
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point{} + 1h;
  // The returned Clock reads now through this object at each call, so later changes are seen, but
  // the object must not move or die before the Clock does.
  Clock fn() {
    return Clock{.steady = [this] { return now; }};
  }
};

struct Recorder {
  ManualClock clock;
  std::string out;
  // Must come last: its initialiser takes the clock and a sink that appends to out, and both have
  // to exist by then.
  LaunchDiagnostics diag{true, clock.fn(), appendingTo(out)};
};

TEST(LaunchDiagnosticsTest, PrintsAcceptedRecordsInOrderOnlyAtFlush) {
  Recorder r;
  r.clock.now += 3ms;
  r.diag.record(phaseLocalStateLoad, outcomeComplete, sourceLocal);
  // The total is now 4.5 ms and prints as 4, so durations are cut down to whole milliseconds. They
  // count from the start and not from the previous record: 40 ms later the line says 44.
  r.clock.now += 1500us;
  r.diag.record(phaseFirstRender, outcomeComplete, sourceLocal);
  r.clock.now += 40ms;
  r.diag.record(phaseAuthComplete, outcomeRejected, sourceRejected);
  EXPECT_EQ(r.out, "");
  r.diag.flush();
  EXPECT_EQ(r.out,
            "tl-launch phase=local_state_load outcome=complete source=local duration_ms=3\n"
            "tl-launch phase=first_render outcome=complete source=local duration_ms=4\n"
            "tl-launch phase=auth_complete outcome=rejected source=rejected duration_ms=44\n");
}

TEST(LaunchDiagnosticsTest, FirstRecordOfAPhaseWins) {
  Recorder r;
  r.clock.now += 2ms;
  r.diag.record(phaseSelection, outcomeComplete, sourceLocal);
  r.clock.now += 10ms;
  // Dropped whole at 12 ms: neither its source nor its time replaces the first record.
  r.diag.record(phaseSelection, outcomeComplete, sourceFresh);
  r.diag.flush();
  EXPECT_EQ(r.out, "tl-launch phase=selection outcome=complete source=local duration_ms=2\n");
}

TEST(LaunchDiagnosticsTest, InvalidCombinationsAreDroppedAndDoNotMarkThePhase) {
  struct Case {
    std::string_view phase, outcome, source;
    bool valid;
  };
  // A rejected outcome and a rejected source are valid only together in these rows, and an unknown
  // phase, outcome or source is refused.
  const Case cases[] = {
      {phaseAuthComplete, outcomeRejected, sourceFresh, false},
      {phaseAuthComplete, outcomeComplete, sourceRejected, false},
      {"warmup", outcomeComplete, sourceLocal, false},
      {phaseAuthComplete, "done", sourceLocal, false},
      {phaseAuthComplete, outcomeComplete, "cache", false},
      {phaseProvidersComplete, outcomeComplete, sourceStale, true},
      {phaseAuthComplete, outcomeComplete, sourceTransient, true},
      {phaseSpawnHandoff, outcomeRejected, sourceRejected, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(validLaunchRecord(c.phase, c.outcome, c.source), c.valid)
        << c.phase << " " << c.outcome << " " << c.source;
  }
  Recorder r;
  // Refused as invalid, so the phase stays free and the valid record on the next line is still
  // accepted.
  r.diag.record(phaseAuthComplete, outcomeRejected, sourceFresh);
  r.diag.record(phaseAuthComplete, outcomeComplete, sourceFresh);
  r.diag.flush();
  EXPECT_EQ(r.out, "tl-launch phase=auth_complete outcome=complete source=fresh duration_ms=0\n");
}

TEST(LaunchDiagnosticsTest, FlushesOnceAndDropsLaterRecords) {
  Recorder r;
  r.diag.record(phaseLocalStateLoad, outcomeComplete, sourceLocal);
  r.diag.flush();
  // Arrives after the flush, so it is lost; the second flush must not print it.
  r.diag.record(phaseSpawnHandoff, outcomeComplete, sourceLocal);
  std::string first = r.out;
  r.diag.flush();
  EXPECT_EQ(r.out, first);
  EXPECT_EQ(first,
            "tl-launch phase=local_state_load outcome=complete source=local duration_ms=0\n");
}

TEST(LaunchDiagnosticsTest, ClockGoingBackwardsGivesZero) {
  Recorder r;
  // The record is 5 ms older than the start, and the duration is held at 0 instead of going
  // negative.
  r.clock.now -= 5ms;
  r.diag.record(phaseSelection, outcomeComplete, sourceLocal);
  r.diag.flush();
  EXPECT_EQ(r.out, "tl-launch phase=selection outcome=complete source=local duration_ms=0\n");
}

TEST(LaunchDiagnosticsTest, AbsentAndDisabledRecordersDoNothing) {
  // A null recorder must be accepted, which spares callers a check at each phase.
  recordLaunch(nullptr, phaseSelection, outcomeComplete, sourceLocal);
  std::string out;
  auto disabled = std::make_shared<LaunchDiagnostics>(false, Clock{}, appendingTo(out));
  EXPECT_FALSE(disabled->enabled());
  recordLaunch(disabled, phaseSelection, outcomeComplete, sourceLocal);
  disabled->flush();
  EXPECT_EQ(out, "");
}

// Eight threads make 1600 records for two phases, and two lines must remain. The flush waits for
// every join, because records made after it would be dropped.
TEST(LaunchDiagnosticsTest, ConcurrentRecordsKeepOneLinePerPhase) {
  std::string out;
  LaunchDiagnostics diag(true, Clock{}, appendingTo(out));
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 100; ++j) {
        diag.record(phaseAuthComplete, outcomeComplete, sourceFresh);
        diag.record(phaseUpdateComplete, outcomeComplete, sourceLocal);
      }
    });
  }
  for (auto& t : threads) t.join();
  diag.flush();
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2);
}

}  // namespace
}  // namespace tl::launch
