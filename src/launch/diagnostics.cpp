#include "launch/diagnostics.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "base/env.h"

namespace tl::launch {

namespace {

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

std::mutex currentMutex;

std::shared_ptr<launchDiagnostics>& currentSlot() {
  static std::shared_ptr<launchDiagnostics> slot = std::make_shared<launchDiagnostics>(
      false, [] { return std::chrono::steady_clock::now(); },
      [](std::string_view) -> Result<void> { return {}; });
  return slot;
}

}  // namespace

bool validLaunchRecord(std::string_view phase, std::string_view outcome, std::string_view source) {
  if (!contains(knownPhases, phase) || !contains(knownOutcomes, outcome) ||
      !contains(knownSources, source)) {
    return false;
  }
  return (outcome == outcomeRejected) == (source == sourceRejected);
}

std::string formatLaunchRecord(const launchDiagnosticRecord& record) {
  return fmt::format("tl-launch phase={} outcome={} source={} duration_ms={}\n", record.phase,
                     record.outcome, record.source, record.durationMS);
}

launchDiagnostics::launchDiagnostics(bool enabled, DiagnosticsClock now, TextSink out)
    : enabled_(enabled), now_(std::move(now)), out_(std::move(out)), started_(now_()) {}

void launchDiagnostics::record(std::string_view phase, std::string_view outcome,
                               std::string_view source) {
  if (!enabled_ || !validLaunchRecord(phase, outcome, source)) return;
  std::lock_guard lock(mu_);
  if (seen_.contains(phase)) return;
  seen_.emplace(phase);
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now_() - started_).count();
  if (flushed_) return;
  pending_.push_back(launchDiagnosticRecord{std::string(phase), std::string(outcome),
                                            std::string(source), std::max<int64_t>(elapsed, 0)});
}

void launchDiagnostics::flush() {
  if (!enabled_) return;
  std::lock_guard lock(mu_);
  if (flushed_) return;
  flushed_ = true;
  for (const auto& record : pending_) std::ignore = out_(formatLaunchRecord(record));
  pending_.clear();
}

std::shared_ptr<launchDiagnostics> newLaunchDiagnosticsFromEnv(DiagnosticsClock now, TextSink out) {
  return std::make_shared<launchDiagnostics>(getEnv("TL_LAUNCH_DIAGNOSTICS") == "1", std::move(now),
                                             std::move(out));
}

void recordLaunch(const std::shared_ptr<launchDiagnostics>& diagnostics, std::string_view phase,
                  std::string_view outcome, std::string_view source) {
  if (diagnostics) diagnostics->record(phase, outcome, source);
}

std::shared_ptr<launchDiagnostics> currentLaunchDiagnostics() {
  std::lock_guard lock(currentMutex);
  return currentSlot();
}

void setCurrentLaunchDiagnostics(std::shared_ptr<launchDiagnostics> diagnostics) {
  std::lock_guard lock(currentMutex);
  currentSlot() = std::move(diagnostics);
}

}  // namespace tl::launch
