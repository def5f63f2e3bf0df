// A small program that runs one of the launcher's file replacements (or runs
// it forever, for the crash tests), so that the reliability tests can fault
// its system calls through a preloaded library or kill it at any moment.
//
//   tl-fault-helper save TOKEN              the token replacement
//   tl-fault-helper save-loop A B           alternates A and B forever
//   tl-fault-helper swap DEST SOURCE        the self-update swap
//   tl-fault-helper swap-loop DEST A B      alternates the two files forever
//   tl-fault-helper settings-key KEY [MS]   adds KEY to Pi's settings under the lock,
//                                           waiting MS milliseconds for it (else 5 s)
//   tl-fault-helper settings-loop           rewrites Pi's settings forever
//   tl-fault-helper extension               reconciles the managed provider extension
//   tl-fault-helper web-search              publishes the web-search package
//   tl-fault-helper web-search-slow FIFO    the same, its dependency step a child
//                                           process, as npm is, that prints "ready"
//                                           when it starts and ends when the FIFO's
//                                           writers have closed it
//   tl-fault-helper reconcile KEY           the launch's Pi configuration at once:
//                                           a settings key, the extension, the package
//   tl-fault-helper runtime ARCHIVE         installs a Pi runtime archive
//   tl-fault-helper runtime-loop A B        installs the two archives in turn forever
//
//   tl-fault-helper serve                   runs any of the above per request, each
//                                           in a process forked from this one
//
// The web-search package's dependencies are stood in for by one file: npm is
// not what these tests are about.
//
// Prints "ready" on standard output after the first loop round. Exit 0 on
// success; 1 with the error on standard error.
//
// Serving spares the suites a program start per case (thousands of them, and
// under the sanitizers most of their time): each request is run in a fresh
// child forked before anything ran, with the request's environment set before
// the replacement starts, as a started program would have it. A request is
// lines on standard input, ended by an empty one:
//   env NAME=VALUE     set in the child (any number)
//   arg VALUE          the mode and its arguments, in order
//   err PATH           the child's standard error (else discarded)
// Answered on standard output by "pid N", then whatever the child prints
// ("ready"), then "exit N" or "signal N" when it ends.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "auth/credential_store.h"
#include "base/files.h"
#include "base/process.h"
#include "base/sha256.h"
#include "config/config.h"
#include "piconfig/agent_dir.h"
#include "piconfig/extension_files.h"
#include "piconfig/settings_file.h"
#include "piconfig/web_search_package.h"
#include "runtime/runtime_install.h"
#include "runtime/self_update.h"

namespace {

int failed(const tl::Error& err) {
  std::fprintf(stderr, "%s\n", err.message().c_str());
  return 1;
}

void ready() {
  std::fputs("ready\n", stdout);
  std::fflush(stdout);
}

tl::Result<void> fakeDependencies(const tl::piconfig::NpmCommand&, const std::string& staged) {
  const std::string dir = tl::joinPath(staged, "node_modules/@mozilla/readability");
  TL_TRY(tl::makeDirs(dir, 0700));
  return tl::writeFileAtomic(tl::joinPath(dir, "package.json"), "{\"name\":\"readability\"}", 0600,
                             ".dep-*", tl::SyncFolder::No);
}

// The launcher's folders and Pi's, resolved from this case's environment as
// the launcher's command layer does.
tl::config::LauncherHome launcher() {
  return tl::config::resolveConfigFromEnvironment().launcher;
}
tl::piconfig::PiFolders piFolders() {
  return tl::piconfig::piFolders(tl::config::resolveConfigFromEnvironment());
}
// The home as given, as the tests lay it out.
tl::config::LauncherLayout givenLayout() {
  return tl::config::LauncherLayout(tl::config::resolveConfigFromEnvironment().system.home);
}

tl::Result<void> addKey(const std::string& key,
                        std::chrono::milliseconds lockWait = tl::piconfig::kPiSettingsLockWait) {
  return tl::piconfig::updatePiSettings(
      piFolders(),
      [&](tl::Json& settings) -> tl::Result<bool> {
        if (settings.contains(key)) return false;
        settings[key] = true;
        return true;
      },
      lockWait);
}

// The two files a loop alternates between.
tl::Result<std::array<std::string, 2>> readPair(const std::string& first,
                                                const std::string& second) {
  return std::array<std::string, 2>{TL_TRY(tl::readFile(first)), TL_TRY(tl::readFile(second))};
}

tl::Result<tl::UniqueFd> openArchive(const std::string& path) {
  tl::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return tl::fail(tl::systemError("open", path, errno));
  return fd;
}

int runMode(const std::vector<std::string>& args) {
  const std::string mode = args.empty() ? std::string() : args[0];
  if (mode == "save" && args.size() == 2) {
    auto r = tl::auth::saveToken(launcher(), args[1]);
    return r ? 0 : failed(r.error());
  }
  if (mode == "save-loop" && args.size() == 3) {
    const tl::config::LauncherHome home = launcher();
    for (size_t round = 0;; ++round) {
      auto r = tl::auth::saveToken(home, args[1 + round % 2]);
      if (!r) return failed(r.error());
      if (round == 1) ready();
    }
  }
  if (mode == "swap" && args.size() == 3) {
    auto data = tl::readFile(args[2]);
    if (!data) return failed(data.error());
    auto r = tl::runtime::atomicReplace(args[1], *data);
    return r ? 0 : failed(r.error());
  }
  if (mode == "swap-loop" && args.size() == 4) {
    auto contents = readPair(args[2], args[3]);
    if (!contents) return failed(contents.error());
    for (size_t round = 0;; ++round) {
      auto r = tl::runtime::atomicReplace(args[1], (*contents)[round % 2]);
      if (!r) return failed(r.error());
      if (round == 1) ready();
    }
  }
  if (mode == "settings-key" && (args.size() == 2 || args.size() == 3)) {
    const auto lockWait = args.size() == 3 ? std::chrono::milliseconds(std::stoi(args[2]))
                                           : tl::piconfig::kPiSettingsLockWait;
    auto r = addKey(args[1], lockWait);
    return r ? 0 : failed(r.error());
  }
  if (mode == "settings-loop" && args.size() == 1) {
    const tl::piconfig::PiFolders folders = piFolders();
    for (size_t round = 0;; ++round) {
      auto r = tl::piconfig::updatePiSettings(folders, [&](tl::Json& settings) -> tl::Result<bool> {
        settings["round"] = round % 2 == 0 ? std::string(3000, 'e') : std::string("odd");
        return true;
      });
      if (!r) return failed(r.error());
      if (round == 1) ready();
    }
  }
  if (mode == "extension" && args.size() == 1) {
    auto r = tl::piconfig::reconcileManagedPiExtension(
        piFolders().agentDir, tl::config::resolveConfigFromEnvironment().managedProvider);
    return r ? 0 : failed(r.error());
  }
  if (mode == "web-search" && args.size() == 1) {
    auto r = tl::piconfig::installManagedWebSearchPackage(
        launcher(), tl::piconfig::managedWebSearchPackagePath(piFolders().agentDir),
        {.npm = tl::piconfig::searchPathNpm(
             tl::config::resolveConfigFromEnvironment().system.searchPath),
         .installDependencies = fakeDependencies});
    return r ? 0 : failed(r.error());
  }
  if (mode == "web-search-slow" && args.size() == 2) {
    auto slowDependencies = [fifo = args[1]](const tl::piconfig::NpmCommand& npm,
                                             const std::string& staged) -> tl::Result<void> {
      TL_TRY(fakeDependencies(npm, staged));
      // "ready" comes from the child once it runs and has the FIFO open, on
      // this program's output: a signal sent then finds the step under way,
      // which lasts until the test closes the FIFO.
      std::ignore = tl::runCapturingOutput(
          {.program = "/bin/sh",
           .args = {"-c", "exec 3<\"$0\"; echo ready >/proc/$PPID/fd/1; exec cat <&3 >/dev/null",
                    fifo}});
      return tl::Result<void>{};
    };
    auto r = tl::piconfig::installManagedWebSearchPackage(
        launcher(), tl::piconfig::managedWebSearchPackagePath(piFolders().agentDir),
        {.npm = tl::piconfig::searchPathNpm(
             tl::config::resolveConfigFromEnvironment().system.searchPath),
         .installDependencies = slowDependencies});
    return r ? 0 : failed(r.error());
  }
  if (mode == "reconcile" && args.size() == 2) {
    if (auto r = addKey(args[1]); !r) return failed(r.error());
    const tl::config::Config config = tl::config::resolveConfigFromEnvironment();
    const tl::piconfig::PiFolders folders = tl::piconfig::piFolders(config);
    if (auto r =
            tl::piconfig::reconcileManagedPiExtension(folders.agentDir, config.managedProvider);
        !r) {
      return failed(r.error());
    }
    if (auto r = tl::piconfig::reconcileManagedWebSearch(
            folders, config.managedWebSearch, true,
            {.npm = tl::piconfig::searchPathNpm(
                 tl::config::resolveConfigFromEnvironment().system.searchPath),
             .installDependencies = fakeDependencies});
        !r) {
      return failed(r.error());
    }
    return 0;
  }
  if (mode == "runtime" && args.size() == 2) {
    auto archive = openArchive(args[1]);
    if (!archive) return failed(archive.error());
    auto r = tl::runtime::install(givenLayout(), archive->get());
    return r ? 0 : failed(r.error());
  }
  if (mode == "runtime-loop" && args.size() == 3) {
    auto first = openArchive(args[1]);
    if (!first) return failed(first.error());
    auto second = openArchive(args[2]);
    if (!second) return failed(second.error());
    const int archives[] = {first->get(), second->get()};
    const tl::config::LauncherLayout layout = givenLayout();
    for (size_t round = 0;; ++round) {
      auto r = tl::runtime::install(layout, archives[round % 2]);
      if (!r) return failed(r.error());
      if (round == 1) ready();
    }
  }
  std::fputs("usage: tl-fault-helper save|save-loop|swap|swap-loop ...\n", stderr);
  return 2;
}

// One request's child: its environment and standard error, then the mode.
[[noreturn]] void serveChild(const std::vector<std::string>& env,
                             const std::vector<std::string>& args, const std::string& err) {
  // Ends with the helper, should a failed test leave it behind.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  ::dup2(null, 0);
  const int errFd =
      err.empty() ? null : ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ::dup2(errFd < 0 ? null : errFd, 2);
  for (const auto& entry : env) {
    const auto eq = entry.find('=');
    ::setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 1);
  }
  // Told by the child itself: before anything it prints, such as "ready".
  std::printf("pid %d\n", static_cast<int>(::getpid()));
  std::fflush(stdout);
  const int code = runMode(args);
  std::fflush(nullptr);
  // The preloaded library reports its counts from its teardown at exit; any
  // other run skips the teardown of every module, which under the sanitizers
  // is much of a case's time and has no part in the replacement.
  if (std::getenv("TL_FAULT_COUNT") != nullptr) std::exit(code);
  ::_exit(code);
}

int serve() {
  // What every child would otherwise set up afresh is set up once here and
  // inherited: the crypto library's digests (the replacements hash what
  // they write).
  std::ignore = tl::sha256Hex("");
  std::vector<std::string> env, args;
  std::string err, line;
  while (std::getline(std::cin, line)) {
    if (line.starts_with("env ")) {
      env.push_back(line.substr(4));
    } else if (line.starts_with("arg ")) {
      args.push_back(line.substr(4));
    } else if (line.starts_with("err ")) {
      err = line.substr(4);
    } else if (line.empty()) {
      std::fflush(stdout);
      const pid_t pid = ::fork();
      if (pid < 0) return 1;
      if (pid == 0) serveChild(env, args, err);
      int status = 0;
      ::waitpid(pid, &status, 0);
      if (WIFEXITED(status)) {
        std::printf("exit %d\n", WEXITSTATUS(status));
      } else {
        std::printf("signal %d\n", WIFSIGNALED(status) ? WTERMSIG(status) : 0);
      }
      std::fflush(stdout);
      env.clear();
      args.clear();
      err.clear();
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "serve") return serve();
  return runMode(std::vector<std::string>(argv + 1, argv + argc));
}
