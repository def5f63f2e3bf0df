// Launch timing: how many milliseconds after the welcome gate opened each
// launch phase finished, printed as one line per phase just before Pi takes
// over the terminal. Off unless the configuration turns it on.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/text_sink.h"

namespace tl::launch {

// Phases (launchPhase).
inline constexpr std::string_view phaseLocalStateLoad = "local_state_load";
inline constexpr std::string_view phaseAuthComplete = "auth_complete";
inline constexpr std::string_view phaseUpdateComplete = "update_complete";
inline constexpr std::string_view phaseProvidersComplete = "providers_complete";
inline constexpr std::string_view phaseSelection = "selection";
inline constexpr std::string_view phaseFirstRender = "first_render";
inline constexpr std::string_view phaseSpawnHandoff = "spawn_handoff";

// Outcomes (launchOutcome).
inline constexpr std::string_view outcomeComplete = "complete";
inline constexpr std::string_view outcomeRejected = "rejected";

// Sources (launchSource).
inline constexpr std::string_view sourceFresh = "fresh";
inline constexpr std::string_view sourceLocal = "local";
inline constexpr std::string_view sourceStale = "stale";
inline constexpr std::string_view sourceTransient = "transient";
inline constexpr std::string_view sourceRejected = "rejected";

struct LaunchDiagnosticRecord {
  std::string phase;
  std::string outcome;
  std::string source;
  int64_t durationMS = 0;
};

// True for a known phase, outcome and source where the outcome is "rejected"
// exactly when the source is.
bool validLaunchRecord(std::string_view phase, std::string_view outcome, std::string_view source);

// "tl-launch phase=... outcome=... source=... duration_ms=N\n"
std::string formatLaunchRecord(const LaunchDiagnosticRecord& record);

class LaunchDiagnostics {
 public:
  // Durations are read from `clock`'s steady time.
  LaunchDiagnostics(bool enabled, Clock clock, TextSink out);

  bool enabled() const { return enabled_; }

  // Only the first record of a phase counts; invalid combinations and
  // records after the flush are dropped silently.
  void record(std::string_view phase, std::string_view outcome, std::string_view source);
  // Prints the pending lines once; later calls do nothing.
  void flush();

 private:
  const bool enabled_;
  const Clock clock_;
  const TextSink out_;
  const std::chrono::steady_clock::time_point started_;
  std::mutex mu_;
  std::set<std::string, std::less<>> seen_;
  std::vector<LaunchDiagnosticRecord> pending_;
  bool flushed_ = false;
};

// Records on a recorder that may be absent.
void recordLaunch(const std::shared_ptr<LaunchDiagnostics>& diagnostics, std::string_view phase,
                  std::string_view outcome, std::string_view source);

}  // namespace tl::launch
