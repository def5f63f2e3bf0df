/*
 * Runs the program loop on a worker thread at the slave end of a pseudo-terminal, while the test
 * plays the user at the master end, sending keys and reading what is drawn. The model records the
 * messages it gets, and its frame shows the number of keys, so waiting for "keys 1" proves that
 * one key was handled. The model's fields are read after done.get(), when the worker no longer
 * touches them. The last test calls the loop directly on a pipe.
 */
#include "ui/program.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/ioctl.h>

#include <future>
#include <thread>

#include "support/pty.h"

namespace tl::ui {
namespace {

using namespace std::chrono_literals;

// Counts keys, shows a late greeting, quits on "q".
class CounterModel : public Model {
 public:
  std::vector<std::string> keys;
  std::vector<WindowSize> sizes;
  std::string greeting = "waiting";
  // Makes the last frame empty, so the loop erases the menu before it ends.
  bool quitting = false;
  std::function<std::optional<Message>()> background;

  Command init() override { return background ? Command::background(background) : Command::none(); }
  Command update(const Message& message) override {
    // A pointer any_cast gives null unless the stored type matches exactly, so a greeting must be
    // sent as std::string; a bare literal would be passed over.
    if (auto* key = std::any_cast<KeyMsg>(&message)) {
      keys.push_back(key->key);
      if (key->key == "q") {
        quitting = true;
        return Command::quitProgram();
      }
    } else if (auto* text = std::any_cast<std::string>(&message)) {
      greeting = *text;
    } else if (auto* size = std::any_cast<WindowSize>(&message)) {
      sizes.push_back(*size);
    }
    return Command::none();
  }
  std::string view() const override {
    if (quitting) return "";
    return "keys " + std::to_string(keys.size()) + "\n" + greeting + "\n";
  }
};

struct ScreenRun {
  // Declared before the future, so it is destroyed after it: the destructor of a std::async future
  // waits for the worker, which still uses this terminal.
  tl::testing::PtyPair pty;
  std::future<Result<void>> done;

  // The model is captured by reference and has to outlive the worker.
  void start(Model& model, std::chrono::milliseconds escapeTimeout = 50ms, bool lineMode = false) {
    int fd = pty.slave();
    done = std::async(std::launch::async, [&model, fd, escapeTimeout, lineMode] {
      return runProgram(model, {.inputFD = fd,
                                .output = [fd](std::string_view s) -> Result<void> {
                                  std::ignore = ::write(fd, s.data(), s.size());
                                  return {};
                                },
                                .escapeTimeout = escapeTimeout,
                                .lineMode = lineMode});
    });
  }
};

TEST(ProgramTest, KeysReachTheModelAndTheTerminalIsRestored) {
  ScreenRun run;
  termios before{};
  ::tcgetattr(run.pty.slave(), &before);
  CounterModel model;
  run.start(model);
  std::string seen;
  // Wait for the first frame: before it, the terminal may not be switched over yet.
  run.pty.readUntil(seen, "keys 0");
  termios during{};
  ::tcgetattr(run.pty.slave(), &during);
  // Off, so that keys arrive without Enter, are not echoed into the frame, and Ctrl+C comes as a
  // byte, not as a signal.
  EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG), 0u);

  run.pty.send("j\x1b[A \rq");
  ASSERT_TRUE(run.done.get());
  EXPECT_EQ(model.keys, (std::vector<std::string>{"j", "up", "space", "enter", "q"}));
  termios after{};
  ::tcgetattr(run.pty.slave(), &after);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);

  seen += run.pty.drain();
  // Hidden cursor while up, shown again at the end; the last frame (empty)
  // erased the menu in place.
  EXPECT_NE(seen.find("\x1b[?25l"), std::string::npos);
  EXPECT_TRUE(seen.ends_with("\x1b[2K\x1b[1A\x1b[?25h")) << ::testing::PrintToString(seen);
}

TEST(ProgramTest, BackgroundMessageReachesTheLoop) {
  ScreenRun run;
  CounterModel model;
  // Holds the background message back until the first frame with "waiting" has been seen.
  std::promise<void> release;
  // Shared because std::function needs a copyable callable and a plain future can only be moved.
  auto released = release.get_future().share();
  model.background = [released]() -> std::optional<Message> {
    released.wait();
    return std::string("hello");
  };
  run.start(model);
  std::string seen;
  run.pty.readUntil(seen, "waiting");
  release.set_value();
  run.pty.readUntil(seen, "hello");
  EXPECT_NE(seen.find("hello"), std::string::npos);
  run.pty.send("q");
  ASSERT_TRUE(run.done.get());
  EXPECT_EQ(model.greeting, "hello");
}

TEST(ProgramTest, SplitEscapeSequenceAndLoneEscape) {
  ScreenRun run;
  CounterModel model;
  // A long escape wait: the two halves are joined however the reads fall.
  run.start(model, 30s);
  std::string seen;
  run.pty.readUntil(seen, "keys 0");
  run.pty.send("\x1b");
  std::this_thread::sleep_for(20ms);  // lets the loop read the escape alone
  run.pty.send("[B");
  run.pty.readUntil(seen, "keys 1");
  run.pty.send("q");
  ASSERT_TRUE(run.done.get());
  EXPECT_EQ(model.keys, (std::vector<std::string>{"down", "q"}));

  ScreenRun lone;
  CounterModel loneModel;
  lone.start(loneModel, 1ms);
  std::string loneSeen;
  lone.pty.readUntil(loneSeen, "keys 0");
  lone.pty.send("\x1b");
  // Wait until the lone escape has become a key; sent right behind it, "q" would be read as alt+q.
  lone.pty.readUntil(loneSeen, "keys 1");
  lone.pty.send("q");
  ASSERT_TRUE(lone.done.get());
  EXPECT_EQ(loneModel.keys, (std::vector<std::string>{"esc", "q"}));
}

TEST(ProgramTest, NewWindowSizeReachesTheModelAndTheFrameIsRedrawn) {
  ScreenRun run;
  CounterModel model;
  run.start(model);
  std::string seen;
  ASSERT_TRUE(run.pty.readUntil(seen, "keys 0"));
  winsize narrow{};
  narrow.ws_col = 60;
  narrow.ws_row = 20;
  ASSERT_EQ(::ioctl(run.pty.master(), TIOCSWINSZ, &narrow), 0);
  // The terminal signals the foreground of its own session; this test is
  // not in it, so it signals itself.
  ::kill(::getpid(), SIGWINCH);
  // The key brings a frame to wait for, so the test knows the loop was still running after the
  // signal.
  run.pty.send("j");
  ASSERT_TRUE(run.pty.readUntil(seen, "keys 1"));
  run.pty.send("q");
  ASSERT_TRUE(run.done.get());
  // The first size comes at the start, without a signal; the second is the one set above.
  ASSERT_EQ(model.sizes.size(), 2u);
  EXPECT_EQ(model.sizes[0], (WindowSize{.columns = 100, .rows = 40}));
  EXPECT_EQ(model.sizes[1], (WindowSize{.columns = 60, .rows = 20}));
}

// Line mode: no escape sequence goes out, each typed line is one key, and a
// line that changes nothing gets the last line of the frame again.
TEST(ProgramTest, LineModeReadsLinesAndPrintsPlainFrames) {
  ScreenRun run;
  CounterModel model;
  model.background = []() -> std::optional<Message> { return std::string("hello"); };
  run.start(model, 50ms, true);
  std::string seen;
  // The first frame waited for the quick first message.
  ASSERT_TRUE(run.pty.readUntil(seen, "keys 0\r\nhello"));
  // An empty line counts as enter, and the blanks around "j" are stripped.
  run.pty.send("\n j \nq\n");
  ASSERT_TRUE(run.done.get());
  seen += run.pty.drain();
  EXPECT_EQ(model.keys, (std::vector<std::string>{"enter", "j", "q"}));
  EXPECT_EQ(seen.find('\x1b'), std::string::npos) << ::testing::PrintToString(seen);
  // The greeting had arrived before anything was printed, so its placeholder must never appear.
  EXPECT_EQ(seen.find("waiting"), std::string::npos);
  EXPECT_NE(seen.find("keys 2"), std::string::npos);
  EXPECT_TRUE(model.sizes.empty());
}

TEST(ProgramTest, FailsWithoutATerminal) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  CounterModel model;
  std::string out;
  // A pipe is no terminal: both modes have to fail before they write anything.
  for (bool lineMode : {false, true}) {
    auto r =
        runProgram(model, {.inputFD = fds[0], .output = appendingTo(out), .lineMode = lineMode});
    EXPECT_FALSE(r);
    EXPECT_EQ(out, "");
  }
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace tl::ui
