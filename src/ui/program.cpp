#include "ui/program.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "base/os.h"
#include "base/text.h"
#include "ui/frame_renderer.h"
#include "ui/raw_terminal.h"
#include "ui/screen_signals.h"

namespace tl::ui {

namespace {

constexpr std::string_view hideCursor = "\x1b[?25l";
constexpr std::string_view showCursor = "\x1b[?25h";
constexpr std::string_view suspendKey = "ctrl+z";

// Messages from background commands. Shared with the command threads, which
// may outlive the loop; the wake pipe lets the loop's wait see a new message.
struct Inbox {
  explicit Inbox(os::Pipe pipe) : wake(std::move(pipe)) {}
  std::mutex mu;
  std::deque<Message> messages;
  os::Pipe wake;

  int wakeRead() const { return wake.readEnd.get(); }
  void post(Message message) {
    {
      std::lock_guard lock(mu);
      messages.push_back(std::move(message));
    }
    char byte = 1;
    std::ignore = ::write(wake.writeEnd.get(), &byte, 1);
  }
  std::deque<Message> take() {
    char drain[64];
    while (::read(wakeRead(), drain, sizeof drain) > 0) {
    }
    std::lock_guard lock(mu);
    return std::exchange(messages, {});
  }
};

Result<std::shared_ptr<Inbox>> newInbox() {
  return std::make_shared<Inbox>(TL_TRY(os::makePipe(os::PipeMode::NonBlocking)));
}

// Carries out the model's commands and remembers whether it asked to quit. Both modes route
// messages through here.
class Loop {
 public:
  Loop(Model& model, std::shared_ptr<Inbox> inbox) : model_(model), inbox_(std::move(inbox)) {}

  void apply(const Command& command) {
    if (command.quit) {
      quit_ = true;
    } else if (command.run) {
      ++running_;
      // The thread holds its own copies of the inbox pointer and the function, nothing of the
      // Loop, because it may still run after the Loop is gone. Whatever the function itself refers
      // to must live that long as well.
      std::thread([inbox = inbox_, run = command.run] {
        if (auto message = run()) inbox->post(std::move(*message));
      }).detach();
    }
  }
  void deliver(const Message& message) {
    // Once the model has quit, later messages are dropped, including the rest of a batch from the
    // inbox.
    if (!quit_) apply(model_.update(message));
  }
  bool quitting() const { return quit_; }
  bool commandsStarted() const { return running_ > 0; }

 private:
  Model& model_;
  std::shared_ptr<Inbox> inbox_;
  bool quit_ = false;
  // Counts commands started and is not lowered when one finishes.
  int running_ = 0;
};

enum class InputState { Open, Ended };

// Reads what the terminal has; Ended when it went away or input ended.
InputState readInput(int fd, std::string& pending) {
  // One read per wake is enough: bytes beyond 256 stay in the terminal and make the next poll()
  // return at once.
  char buf[256];
  ssize_t n = ::read(fd, buf, sizeof buf);
  if (n > 0) {
    pending.append(buf, static_cast<size_t>(n));
    return InputState::Open;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return InputState::Open;
  return InputState::Ended;
}

class ScreenLoop {
 public:
  ScreenLoop(Model& model, const ProgramOptions& options, std::unique_ptr<RawTerminal> raw,
             std::unique_ptr<ScreenSignals> signals, std::shared_ptr<Inbox> inbox)
      : model_(model),
        options_(options),
        raw_(std::move(raw)),
        signals_(std::move(signals)),
        inbox_(inbox),
        loop_(model, std::move(inbox)),
        renderer_(options.output) {}

  void run() {
    write(hideCursor);
    loop_.apply(model_.init());
    measure();
    draw();
    std::string pending;
    while (!loop_.quitting()) {
      const int fds[] = {options_.inputFD, inbox_->wakeRead(), signals_->fd()};
      const auto timeout =
          pendingEscape(pending) ? std::optional(options_.escapeTimeout) : std::nullopt;
      const auto ready = os::waitReadable(fds, timeout);
      if (!ready) break;
      if (ready->has(2)) onSignals();
      bool inputEnded = false;
      if (ready->none()) deliverKeys(decodeKeys(pending, true));
      if (ready->has(0)) {
        inputEnded = readInput(options_.inputFD, pending) == InputState::Ended;
        deliverKeys(decodeKeys(pending, false));
      }
      if (ready->has(1)) {
        for (auto& message : inbox_->take()) loop_.deliver(message);
      }
      draw();
      if (inputEnded) break;
    }
    draw();
    write(showCursor);
  }

 private:
  void write(std::string_view text) { std::ignore = options_.output(text); }
  void measure() {
    size_ = windowSizeOf(options_.inputFD);
    loop_.deliver(size_);
  }
  void draw() { renderer_.draw(model_.view(), size_); }

  void deliverKeys(const std::vector<KeyMsg>& keys) {
    for (const auto& key : keys) {
      // A key may have made the model quit; the keys typed after it are dropped, and a ctrl+z
      // among them no longer stops the process.
      if (loop_.quitting()) return;
      // Raw input turns the terminal's stop key into a plain byte: act as
      // the terminal would have.
      if (key.key == suspendKey) {
        suspend();
      } else {
        loop_.deliver(key);
      }
    }
  }

  void onSignals() {
    bool resized = false;
    for (int signo : signals_->take()) {
      if (signo == SIGTSTP) {
        suspend();
      } else if (signo == SIGCONT) {
        // Continued after a stop that did not come through here (SIGSTOP):
        // whoever had the terminal meanwhile may have changed its settings.
        raw_->reenter();
        write(hideCursor);
        renderer_.invalidate();
      } else if (signo == SIGWINCH) {
        resized = true;
      }
    }
    // Several resizes in one batch need one measurement, as it reads the current size.
    if (resized) measure();
  }

  // The terminal goes back as it was, without the frame, while the process
  // is stopped; the frame comes back where the cursor is then.
  void suspend() {
    // The order matters: the frame is erased and the cursor shown before the settings go back, and
    // all of that precedes the stop, since nothing here can run during it.
    renderer_.clear(size_);
    write(showCursor);
    raw_->leave();
    signals_->stopProcess();
    raw_->reenter();
    write(hideCursor);
    // Signals gathered around the stop are discarded: raw input is already on again, and measure()
    // below picks up a resize.
    std::ignore = signals_->take();
    renderer_.forget();
    measure();
    draw();
  }

  Model& model_;
  const ProgramOptions& options_;
  std::unique_ptr<RawTerminal> raw_;
  std::unique_ptr<ScreenSignals> signals_;
  std::shared_ptr<Inbox> inbox_;
  Loop loop_;
  FrameRenderer renderer_;
  WindowSize size_{};
};

// Line mode: each frame is printed whole, after the previous one, and only
// when it changed; a line typed that changes nothing gets the frame's last
// line (the prompt) again.
class LineLoop {
 public:
  LineLoop(Model& model, const ProgramOptions& options, std::shared_ptr<Inbox> inbox)
      : model_(model), options_(options), inbox_(inbox), loop_(model, std::move(inbox)) {}

  void run() {
    loop_.apply(model_.init());
    if (loop_.commandsStarted()) awaitFirstMessage();
    print(model_.view());
    std::string pending;
    while (!loop_.quitting()) {
      const int fds[] = {options_.inputFD, inbox_->wakeRead()};
      const auto ready = os::waitReadable(fds, std::nullopt);
      if (!ready) break;
      if (ready->has(1)) {
        for (auto& message : inbox_->take()) loop_.deliver(message);
        print(model_.view());
      }
      if (ready->has(0)) {
        const bool ended = readInput(options_.inputFD, pending) == InputState::Ended;
        deliverLines(pending);
        if (ended) break;
      }
    }
    // The next output of the launcher starts on a line of its own.
    if (atPrompt_) write("\n");
  }

 private:
  void write(std::string_view text) { std::ignore = options_.output(text); }
  void awaitFirstMessage() {
    const int fds[] = {inbox_->wakeRead()};
    const auto ready = os::waitReadable(fds, options_.firstMessageWait);
    if (!ready || ready->none()) return;
    for (auto& message : inbox_->take()) loop_.deliver(message);
  }

  void deliverLines(std::string& pending) {
    size_t end;
    // Text after the last line feed stays in pending until a later read completes the line.
    while (!loop_.quitting() && (end = pending.find('\n')) != std::string::npos) {
      std::string line(trimSpace(std::string_view(pending).substr(0, end)));
      pending.erase(0, end + 1);
      atPrompt_ = false;  // the terminal echoed the line and its line feed
      loop_.deliver(KeyMsg{line.empty() ? "enter" : line});
      const std::string frame = model_.view();
      if (frame != shown_) {
        print(frame);
      } else if (!loop_.quitting()) {
        // For the frame "Menu\n> " this repeats just "> ". A frame that ends in a line feed has an
        // empty last line, so nothing visible is written and the cursor is not at a prompt.
        const size_t last = frame.rfind('\n');
        write(last == std::string::npos ? frame : frame.substr(last + 1));
        atPrompt_ = !frame.ends_with('\n');
      }
    }
  }

  void print(const std::string& frame) {
    if (frame == shown_ || frame.empty()) return;
    // The cursor still stands behind the prompt when a background message changes the frame; the
    // line feed keeps the new frame off that line.
    if (atPrompt_) write("\n");
    write(frame);
    shown_ = frame;
    atPrompt_ = !frame.ends_with('\n');
  }

  Model& model_;
  const ProgramOptions& options_;
  std::shared_ptr<Inbox> inbox_;
  Loop loop_;
  std::string shown_;
  bool atPrompt_ = false;
};

}  // namespace

Result<void> runProgram(Model& model, const ProgramOptions& options) {
  if (options.lineMode) {
    if (::isatty(options.inputFD) != 1) return fail("line input: not a terminal");
    auto inbox = TL_TRY(newInbox());
    LineLoop(model, options, std::move(inbox)).run();
    return {};
  }
  // Entered first, so input that is not a terminal fails before anything is set up. If a later
  // step fails, the destructor puts the settings back.
  auto raw = TL_TRY(RawTerminal::enter(options.inputFD));
  auto inbox = TL_TRY(newInbox());
  auto signals = TL_TRY(ScreenSignals::install());
  // The temporary loop owns the raw terminal and is destroyed at the end of this statement, so the
  // old settings are back before the function returns.
  ScreenLoop(model, options, std::move(raw), std::move(signals), std::move(inbox)).run();
  return {};
}

}  // namespace tl::ui
