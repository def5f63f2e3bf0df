// Real processes racing on one settings file through the settings lock.
#include <unistd.h>

#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/json.h"
#include "base/os.h"
#include "base/process.h"
#include "piconfig/settings_lock.h"
#include "support/run_process.h"
#include "unit/piconfig/pi_env.h"

namespace tl::piconfig {
namespace {

using ::testing::ElementsAre;
using testing::PiEnv;
using testing::ProcessResult;

// The helper program is expected in the same folder as the running test binary, so the build has
// to put both there.
std::string writerBinary() {
  return joinPath(dirName(*os::executablePath()), "pi_settings_writer");
}

// Home and agent folder match what env.folders() gives, so the children and the test agree on the
// settings file and on its lock.
std::map<std::string, std::string> childEnv(const PiEnv& env) {
  return {{"HOME", env.scratch.file("home")},
          {"PI_CODING_AGENT_DIR", env.agent()},
          {"PATH", "/usr/bin:/bin"}};
}

// Writers use separate key prefixes, p0-0 to p0-14 for the first, so a lost update shows as a
// missing key. Two writers must leave 2 * 15 + 1 = 31 keys and eight must leave 121, counting
// "keep".
void raceWriters(int processes) {
  PiEnv env;
  env.writeSettings(R"({"keep": 1.50})");
  constexpr int kKeysEach = 15;
  // Sized up front so that each thread fills its own element without a lock and the vector never
  // reallocates.
  std::vector<ProcessResult> results(static_cast<size_t>(processes));
  std::vector<std::thread> threads;
  for (int p = 0; p < processes; ++p) {
    threads.emplace_back([&, p] {
      results[static_cast<size_t>(p)] = testing::runProcess(
          {writerBinary(), "keys", fmt::format("p{}", p), std::to_string(kKeysEach)},
          {.env = childEnv(env)});
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& r : results) ASSERT_EQ(r.exitCode, 0) << r.err;

  auto settings = parseSingleJsonValue(env.readSettings());
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->size(), static_cast<size_t>(processes * kKeysEach + 1));
  for (int p = 0; p < processes; ++p) {
    for (int i = 0; i < kKeysEach; ++i) {
      EXPECT_EQ((*settings)[fmt::format("p{}-{}", p, i)], i);
    }
  }
  EXPECT_NE(env.readSettings().find("\"keep\": 1.50"), std::string::npos);
  EXPECT_THAT(env.scratch.list("agent"), ElementsAre("settings.json"));
}

TEST(PiSettingsProcessesTest, TwoWritersLoseNoKey) {
  raceWriters(2);
}

TEST(PiSettingsProcessesTest, EightWritersLoseNoKey) {
  raceWriters(8);
}

TEST(PiSettingsProcessesTest, SeedingGivesUpAtItsLockTimeOutWhileAnotherProcessHoldsTheLock) {
  PiEnv env;
  const std::string ready = env.scratch.file("ready");
  const std::string release = env.scratch.file("release");
  ProcessResult holder;
  std::thread hold([&] {
    holder = testing::runProcess({writerBinary(), "hold", ready, release}, {.env = childEnv(env)});
  });
  // The holder creates this file only after it has the lock, so seeing it proves the lock is held.
  // The wait ends after 60000 sleeps of a millisecond, about a minute.
  for (int i = 0; i < 60000 && !pathExists(ready); ++i) ::usleep(1000);
  ASSERT_TRUE(pathExists(ready)) << "the holder never took the lock";

  ProcessResult seeder =
      testing::runProcess({writerBinary(), "seed", "100"}, {.env = childEnv(env)});
  // Written only after the seeder has ended, so the lock was held for its whole wait. It must come
  // before the join, or the holder would keep polling until its own limit.
  std::ignore = writeFile(release, "", 0600);
  hold.join();

  ASSERT_EQ(holder.exitCode, 0) << holder.err;
  EXPECT_EQ(seeder.exitCode, 1);
  EXPECT_EQ(seeder.err, "another process is writing Pi settings (waited 100ms for " +
                            *piSettingsLockPath(env.launcher(), env.settingsPath()) + ")\n");
  EXPECT_FALSE(pathExists(env.settingsPath()));
}

}  // namespace
}  // namespace tl::piconfig
