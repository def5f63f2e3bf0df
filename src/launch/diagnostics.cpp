/*
 * Collects at most one timing line per launch phase and holds the lines back until flush, so
 * recording itself prints nothing. Durations count from the recorder's construction, not from the
 * previous phase. record and flush share one mutex, which guards the seen phases, the pending
 * lines and the flushed flag.
 */
#include "launch/diagnostics.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace tl::launch {

namespace {

// A phase constant added to the header must be added here too, or its records are dropped.
constexpr std::array knownPhases = {phaseLocalStateLoad,    phaseAuthComplete, phaseUpdateComplete,
                                    phaseProvidersComplete, phaseSelection,    phaseFirstRender,
                                    phaseSpawnHandoff};
constexpr std::array knownOutcomes = {outcomeComplete, outcomeRejected};
constexpr std::array knownSources = {sourceFresh, sourceLocal, sourceStale, sourceTransient,
                                     sourceRejected};

template <typename List>
bool contains(const List& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

bool validLaunchRecord(std::string_view phase, std::string_view outcome, std::string_view source) {
  if (!contains(knownPhases, phase) || !contains(knownOutcomes, outcome) ||
      !contains(knownSources, source)) {
    return false;
  }
  // Both sides must agree: complete with stale passes as false == false, complete with rejected
  // fails as false == true.
  return (outcome == outcomeRejected) == (source == sourceRejected);
}

std::string formatLaunchRecord(const LaunchDiagnosticRecord& record) {
  return fmt::format("tl-launch phase={} outcome={} source={} duration_ms={}\n", record.phase,
                     record.outcome, record.source, record.durationMS);
}

// started_ reads the member clock_, since the parameter has been moved from by then; clock_ must
// stay declared before started_.
LaunchDiagnostics::LaunchDiagnostics(bool enabled, Clock clock, TextSink out)
    : enabled_(enabled),
      clock_(std::move(clock)),
      out_(std::move(out)),
      started_(clock_.steady()) {}

void LaunchDiagnostics::record(std::string_view phase, std::string_view outcome,
                               std::string_view source) {
  // An invalid record returns before its phase is marked as seen, so a later valid one still
  // counts.
  if (!enabled_ || !validLaunchRecord(phase, outcome, source)) return;
  std::lock_guard lock(mu_);
  if (seen_.contains(phase)) return;
  seen_.emplace(phase);
  auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock_.steady() - started_).count();
  if (flushed_) return;
  pending_.push_back(LaunchDiagnosticRecord{std::string(phase), std::string(outcome),
                                            std::string(source), std::max<int64_t>(elapsed, 0)});
}

void LaunchDiagnostics::flush() {
  if (!enabled_) return;
  std::lock_guard lock(mu_);
  if (flushed_) return;
  flushed_ = true;
  // The sink is called with the mutex held, so it must not call back into this recorder. A failed
  // write is ignored and the remaining lines are still tried.
  for (const auto& record : pending_) std::ignore = out_(formatLaunchRecord(record));
  pending_.clear();
}

void recordLaunch(const std::shared_ptr<LaunchDiagnostics>& diagnostics, std::string_view phase,
                  std::string_view outcome, std::string_view source) {
  if (diagnostics) diagnostics->record(phase, outcome, source);
}

}  // namespace tl::launch
