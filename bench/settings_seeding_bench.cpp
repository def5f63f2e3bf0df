// What a launch costs when Pi's settings and the managed files are already
// current: each settings seeding and reconciliation step on a settings file
// of a real size, the extension files, and the whole launch sequence on that
// file and on a 1 MiB one. Each case prepares a private home once, runs the
// step repeatedly, and fails when the step wrote anything.

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "base/files.h"
#include "base/json.h"
#include "config/config.h"
#include "embedded/assets.h"
#include "launch/session.h"
#include "piconfig/agent_dir.h"
#include "piconfig/extension_files.h"
#include "piconfig/model_catalog.h"
#include "piconfig/package_setting.h"
#include "piconfig/settings_seeding.h"
#include "piconfig/web_search_package.h"

namespace {

using namespace tl;

constexpr size_t kKiB = 1024;
constexpr size_t kMiB = 1024 * kKiB;

// A temporary home and Pi agent folder in the environment while alive.
class ScratchHome {
 public:
  ScratchHome() {
    const char* tmp = std::getenv("TMPDIR");
    auto dir = createUniqueDir(tmp && *tmp ? tmp : "/tmp", "tl-bench-*", 0700);
    if (!dir) {
      fmt::print(stderr, "cannot create a scratch folder: {}\n", dir.error().message());
      std::abort();
    }
    root_ = *dir;
    ::setenv("HOME", joinPath(root_, "home").c_str(), 1);
    ::setenv("PI_CODING_AGENT_DIR", joinPath(root_, "agent").c_str(), 1);
    for (const char* name :
         {"TL_PI_MANAGED_PROVIDER", "TL_PI_COMPACT_UI", "TL_PI_MANAGED_WEB_SEARCH"}) {
      ::unsetenv(name);
    }
  }
  ~ScratchHome() { std::ignore = removeAll(root_); }
  ScratchHome(const ScratchHome&) = delete;
  ScratchHome& operator=(const ScratchHome&) = delete;

 private:
  std::string root_;
};

// Everything a rewrite would change: the bytes, the inode (a rename puts a
// new one in place) and the modification time.
struct FileState {
  std::string bytes;
  ino_t inode = 0;
  timespec modified{};

  bool operator==(const FileState& other) const {
    return bytes == other.bytes && inode == other.inode &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
  }
};

std::optional<FileState> fileState(const std::string& path) {
  auto bytes = readFile(path);
  auto info = statPath(path);
  if (!bytes || !info) return std::nullopt;
  return FileState{std::move(*bytes), info->st_ino, info->st_mtim};
}

// Files watched for writes over one benchmark run.
class WriteWatch {
 public:
  void add(const std::string& path) {
    // An old time, so a rewrite within the same clock tick still shows.
    const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    watched_.push_back({path, fileState(path)});
  }

  // Empty when nothing changed, else which file did.
  std::string changed() const {
    for (const auto& [path, before] : watched_) {
      if (!before) return path + " (missing before the run)";
      if (fileState(path) != before) return path;
    }
    return {};
  }

 private:
  std::vector<std::pair<std::string, std::optional<FileState>>> watched_;
};

// Pi's agent folder of the scratch home, resolved as the command layer does
// from Pi's own variable; only that one variable is read, since the timed
// steps call this.
std::string agentDir() {
  const char* configured = std::getenv("PI_CODING_AGENT_DIR");
  return piconfig::piAgentDir(configured ? configured : "", "");
}

// The agent folder with the scratch home's launcher folders, from the two
// variables alone: the timed steps call this too, so no links are resolved
// (nothing here uses the canonical form).
piconfig::PiFolders folders() {
  const char* home = std::getenv("HOME");
  return {.agentDir = agentDir(),
          .launcher = {.asGiven = config::LauncherLayout(home ? home : "")}};
}

std::string jsonString(std::string_view text) {
  return dumpHtmlSafe(Json(std::string(text)));
}

// The keys the launcher seeds, already current, as the launcher writes them.
std::string currentKeys() {
  return fmt::format(
      "  \"defaultModel\": {},\n"
      "  \"defaultProvider\": \"tarn-codex\",\n"
      "  \"hideThinkingBlock\": false,\n"
      "  \"packages\": [\n"
      "    {}\n"
      "  ],\n",
      jsonString(piconfig::piTarnCodexModels[0]),
      jsonString(piconfig::managedWebSearchPackagePath(agentDir())));
}

// A settings file as a person's Pi grows it over time: Pi's own keys, the
// launcher's, per-model thinking levels and compaction limits, resource
// lists and installed packages (some with filters), about `size` bytes.
std::string realisticSettings(size_t size) {
  const std::string model = std::string(piconfig::piTarnCodexModels[0]);
  Json settings = {
      {"defaultProvider", "tarn-codex"},
      {"defaultModel", model},
      {"defaultThinkingLevel", "medium"},
      {"hideThinkingBlock", false},
      {"tuiMode", "fullscreen"},
      {"theme", "dark"},
      {"quietStartup", true},
      {"collapseChangelog", true},
      {"lastChangelogVersion", "0.87.1"},
      {"enableInstallTelemetry", false},
      {"steeringMode", "one-at-a-time"},
      {"followUpMode", "all"},
      {"doubleEscapeAction", "tree"},
      {"externalEditor", "code --wait"},
      {"shellPath", "/bin/zsh"},
      {"defaultTools", {"read", "bash", "edit", "write", "grep", "find", "ls"}},
      {"thinkingBudgets", {{"minimal", 1024}, {"low", 4096}, {"medium", 10240}, {"high", 32768}}},
      {"retry", {{"enabled", true}, {"maxRetries", 3}, {"baseDelayMs", 2000}}},
      {"terminal", {{"showImages", true}, {"imageWidthCells", 60}, {"hyperlinks", "auto"}}},
      {"images", {{"autoResize", true}, {"blockImages", false}}},
      {"markdown", {{"codeBlockIndent", "  "}, {"mermaid", "final"}}},
      {"packages", {piconfig::managedWebSearchPackagePath(agentDir())}},
  };
  const char* providers[] = {"tarn-codex", "anthropic", "openai", "google", "openrouter"};
  Json& packages = settings["packages"];
  for (int i = 0; dumpHtmlSafe(settings, 2).size() < size; ++i) {
    const std::string id = fmt::format("{}/model-{:02}", providers[i % 5], i);
    settings["enabledModels"].push_back(id);
    settings["modelThinkingLevels"][id] = i % 3 == 0 ? "high" : "low";
    settings["compaction"]["modelOverrides"][id] = {{"reserveTokens", 16384 + 1024 * i},
                                                    {"keepRecentTokens", 20000}};
    settings["skills"].push_back(fmt::format("~/work/skills/skill-{:02}/SKILL.md", i));
    settings["prompts"].push_back(fmt::format("~/.pi/prompts/review-{:02}.md", i));
    if (i % 3 == 0) {
      packages.push_back(fmt::format("npm:@example/pi-tools-{:02}@1.{}.0", i, i));
    } else if (i % 3 == 1) {
      packages.push_back(fmt::format("git:github.com/example/pi-skills-{:02}@v{}", i, i));
    } else {
      packages.push_back({{"source", fmt::format("npm:pi-extras-{:02}", i)},
                          {"extensions", {"extensions/main.ts", "!extensions/legacy/*"}},
                          {"skills", Json::array()}});
    }
  }
  return dumpHtmlSafe(settings, 2) + "\n";
}

// The current keys and one string value of about `size` bytes.
// The current keys and one string value of about `size` bytes.
std::string paddedSettings(size_t size) {
  std::string padding;
  padding.reserve(size);
  const std::string_view line = "Notes kept by the person: caf\u00e9 \u2014 r\u00e9sum\u00e9 ";
  while (padding.size() + line.size() < size) padding += line;
  return "{\n" + currentKeys() + "  \"notes\": " + jsonString(padding) +
         ",\n  \"tuiMode\": \"fullscreen\"\n}\n";
}

// The current keys and many small members (numbers, arrays, nested objects)
// up to about `size` bytes.
std::string manyKeysSettings(size_t size) {
  std::string body = "{\n" + currentKeys() + "  \"projects\": {\n";
  for (int i = 0; body.size() < size; ++i) {
    if (i > 0) body += ",\n";
    body += fmt::format(
        "    \"project-{:06}\": {{\n"
        "      \"enabled\": {},\n"
        "      \"limits\": [\n        {},\n        {}.50,\n        1e{}\n      ],\n"
        "      \"name\": \"Project number {}\"\n"
        "    }}",
        i, i % 2 == 0 ? "true" : "false", i, i, i % 9, i);
  }
  return body + "\n  },\n  \"tuiMode\": \"fullscreen\"\n}\n";
}

std::string settingsPath() {
  return piconfig::piSettingsPath(agentDir());
}

void writeSettings(const std::string& text) {
  if (auto made = makeDirs(dirName(settingsPath()), 0700); !made) std::abort();
  if (auto written = writeFile(settingsPath(), text, 0600); !written) std::abort();
}

// The managed web-search package in place and current, its dependencies
// stood in by the one file the inspection looks for.
bool installCurrentWebSearchPackage() {
  auto markerOnly = [](const piconfig::NpmCommand&, const std::string& staged) -> Result<void> {
    const std::string marker = joinPath(staged, "node_modules/@mozilla/readability/package.json");
    TL_TRY(makeDirs(dirName(marker), 0700));
    return writeFile(marker, "{}\n", 0600);
  };
  const std::string path = piconfig::managedWebSearchPackagePath(agentDir());
  auto installed = piconfig::installManagedWebSearchPackage(
      folders().launcher, path,
      {.npm = piconfig::searchPathNpm(""), .installDependencies = markerOnly});
  if (!installed) return false;
  auto inspected = piconfig::inspectManagedWebSearchPackage(path);
  return inspected && inspected->current;
}

template <typename T>
bool succeeded(benchmark::State& state, const Result<T>& result, std::string_view step) {
  if (result) return true;
  state.SkipWithError(fmt::format("{} failed: {}", step, result.error().message()).c_str());
  return false;
}

// Runs `step` repeatedly over a prepared home; the step must leave every
// watched file exactly as it was.
void runUnchanged(benchmark::State& state, const WriteWatch& watch,
                  const std::function<Result<void>()>& step, std::string_view name) {
  if (!succeeded(state, step(), name)) return;
  for (auto _ : state) {
    auto result = step();
    if (!result) {
      state.SkipWithError(fmt::format("{} failed: {}", name, result.error().message()).c_str());
      break;
    }
  }
  if (const std::string changed = watch.changed(); !changed.empty()) {
    state.SkipWithError(
        fmt::format("{} wrote {} although everything was current", name, changed).c_str());
  }
}

enum class Shape { Realistic, OneLargeString, ManySmallMembers };

std::string settingsFor(Shape shape) {
  switch (shape) {
    case Shape::OneLargeString:
      return paddedSettings(kMiB);
    case Shape::ManySmallMembers:
      return manyKeysSettings(kMiB);
    case Shape::Realistic:
      break;
  }
  return realisticSettings(16 * kKiB);
}

// The settings file's size, next to the figures.
void labelShape(benchmark::State& state) {
  state.SetLabel(fmt::format("{} bytes", readFile(settingsPath()).value_or("").size()));
}

void BM_SettingsSeeding(benchmark::State& state, Shape shape) {
  ScratchHome home;
  writeSettings(settingsFor(shape));
  WriteWatch watch;
  watch.add(settingsPath());
  const auto catalog = piconfig::builtinPiModelCatalog();
  runUnchanged(
      state, watch, [&] { return piconfig::ensurePiDefaultModelFrom(folders(), catalog); },
      "default-model seeding");
  labelShape(state);
}

void BM_UIDefaults(benchmark::State& state, Shape shape) {
  ScratchHome home;
  writeSettings(settingsFor(shape));
  WriteWatch watch;
  watch.add(settingsPath());
  runUnchanged(
      state, watch, [] { return piconfig::ensurePiDesktopUIDefaults(folders()); },
      "UI default seeding");
  labelShape(state);
}

void BM_WebSearchSetting(benchmark::State& state, Shape shape) {
  ScratchHome home;
  writeSettings(settingsFor(shape));
  WriteWatch watch;
  watch.add(settingsPath());
  const std::string path = piconfig::managedWebSearchPackagePath(agentDir());
  runUnchanged(
      state, watch, [&] { return piconfig::reconcileManagedPackageSetting(folders(), path, true); },
      "web-search package entry");
  labelShape(state);
}

void BM_WebSearchReconcile(benchmark::State& state, Shape shape) {
  ScratchHome home;
  writeSettings(settingsFor(shape));
  if (!installCurrentWebSearchPackage()) {
    state.SkipWithError("cannot install the managed web-search package for the run");
    return;
  }
  WriteWatch watch;
  watch.add(settingsPath());
  watch.add(joinPath(piconfig::managedWebSearchPackagePath(agentDir()), "package.json"));
  runUnchanged(
      state, watch,
      []() -> Result<void> {
        // The package is current: npm is never run, nor looked for.
        TL_TRY(piconfig::reconcileManagedWebSearch(folders(), true, true,
                                                   {.npm = piconfig::searchPathNpm("")}));
        return {};
      },
      "web-search reconcile");
  labelShape(state);
}

// The extension files in place: one run installs them, later runs find them
// current.
template <typename Reconcile>
void extensionCase(benchmark::State& state, Reconcile reconcile, std::string_view name) {
  ScratchHome home;
  auto installed = reconcile();
  if (!succeeded(state, installed, name)) return;
  WriteWatch watch;
  watch.add(*installed);
  runUnchanged(
      state, watch,
      [&]() -> Result<void> {
        TL_TRY(reconcile());
        return {};
      },
      name);
}

void BM_ProviderExtension(benchmark::State& state) {
  extensionCase(
      state, [] { return piconfig::reconcileManagedPiExtension(agentDir(), true); },
      "provider extension");
}
void BM_UIExtension(benchmark::State& state) {
  extensionCase(
      state, [] { return piconfig::reconcileManagedPiUIExtension(agentDir(), true); },
      "compact UI extension");
}
void BM_PrivateProviderCopy(benchmark::State& state) {
  extensionCase(
      state, [] { return piconfig::ensurePiTarnCodexExtension(folders().launcher); },
      "private provider copy");
}

// The steps a desktop launch takes between admission and spawning Pi, in
// its order, through the launch's own dependencies.
void BM_LaunchSequence(benchmark::State& state, Shape shape) {
  ScratchHome home;
  writeSettings(settingsFor(shape));
  if (!installCurrentWebSearchPackage()) {
    state.SkipWithError("cannot install the managed web-search package for the run");
    return;
  }
  // No account: the built-in catalog, never the network.
  config::Config config{};
  config.system.piAgentDir = agentDir();
  config.launcher = config::resolveLauncherHome(folders().launcher.asGiven->home());
  const launch::LaunchContext launch{.config = config, .token = ""};
  const launch::SessionDeps deps = launch::defaultSessionDeps(launch);
  auto sequence = [&]() -> Result<void> {
    const std::string provider = TL_TRY(deps.reconcilePi());
    if (provider.empty()) TL_TRY(deps.writeEmbeddedPi());
    TL_TRY(deps.reconcileSearch(true, launch::SessionRuntime{}));
    const std::string ui = TL_TRY(deps.reconcileUI());
    if (!ui.empty()) TL_TRY(deps.seedUIDefaults());
    return deps.seedDefaultModel();
  };
  if (!succeeded(state, sequence(), "launch sequence")) return;
  WriteWatch watch;
  watch.add(settingsPath());
  watch.add(joinPath(piconfig::managedWebSearchPackagePath(agentDir()), "package.json"));
  watch.add(joinPath(joinPath(agentDir(), "extensions"), "tarnline.ts"));
  watch.add(joinPath(joinPath(agentDir(), "extensions"), "tarnline-ui.ts"));
  runUnchanged(state, watch, sequence, "launch sequence");
  labelShape(state);
}

}  // namespace

int main(int argc, char** argv) {
  struct SettingsCase {
    const char* name;
    void (*run)(benchmark::State&, Shape);
    Shape shape;
  };
  const SettingsCase settingsCases[] = {
      // Each step on a settings file of a real size.
      {"settings_seeding/16KiB", BM_SettingsSeeding, Shape::Realistic},
      {"ui_defaults/16KiB", BM_UIDefaults, Shape::Realistic},
      {"web_search_setting/16KiB", BM_WebSearchSetting, Shape::Realistic},
      {"web_search_reconcile/16KiB", BM_WebSearchReconcile, Shape::Realistic},
      // The whole sequence, on that file and on far larger ones.
      {"launch_sequence/16KiB", BM_LaunchSequence, Shape::Realistic},
      {"launch_sequence/1MiB", BM_LaunchSequence, Shape::OneLargeString},
      {"launch_sequence/1MiB_many_keys", BM_LaunchSequence, Shape::ManySmallMembers},
  };
  for (const auto& c : settingsCases) {
    benchmark::RegisterBenchmark(c.name, c.run, c.shape)->Unit(benchmark::kMicrosecond);
  }
  benchmark::RegisterBenchmark("extensions/provider", BM_ProviderExtension)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("extensions/compact_ui", BM_UIExtension)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("extensions/private_copy", BM_PrivateProviderCopy)
      ->Unit(benchmark::kMicrosecond);

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
