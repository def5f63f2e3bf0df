#include "ui/program.h"

#include <fcntl.h>
#include <poll.h>

#include <cerrno>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "ui/raw_terminal.h"

namespace tl::ui {

namespace {

constexpr std::string_view hideCursor = "\x1b[?25l";
constexpr std::string_view showCursor = "\x1b[?25h";
constexpr std::string_view eraseLineRest = "\x1b[K";
constexpr std::string_view eraseBelow = "\x1b[J";

// Messages from background commands. Shared with the command threads, which
// may outlive the loop; the wake pipe lets poll() see a new message.
struct Inbox {
  std::mutex mu;
  std::deque<Message> messages;
  int wake_read = -1;
  int wake_write = -1;

  ~Inbox() {
    if (wake_read >= 0) ::close(wake_read);
    if (wake_write >= 0) ::close(wake_write);
  }
  void post(Message message) {
    {
      std::lock_guard lock(mu);
      messages.push_back(std::move(message));
    }
    char byte = 1;
    std::ignore = ::write(wake_write, &byte, 1);
  }
  std::deque<Message> take() {
    char drain[64];
    while (::read(wake_read, drain, sizeof drain) > 0) {
    }
    std::lock_guard lock(mu);
    return std::exchange(messages, {});
  }
};

Result<std::shared_ptr<Inbox>> newInbox() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return fail(systemError("pipe", "", errno));
  auto inbox = std::make_shared<Inbox>();
  inbox->wake_read = fds[0];
  inbox->wake_write = fds[1];
  return inbox;
}

size_t countLines(std::string_view text) {
  size_t n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

class Loop {
 public:
  Loop(Model& model, std::shared_ptr<Inbox> inbox) : model_(model), inbox_(std::move(inbox)) {}

  void apply(const Command& command) {
    if (command.quit) {
      quit_ = true;
    } else if (command.run) {
      std::thread([inbox = inbox_, run = command.run] {
        if (auto message = run()) inbox->post(std::move(*message));
      }).detach();
    }
  }
  void deliver(const Message& message) {
    if (!quit_) apply(model_.update(message));
  }
  bool quitting() const { return quit_; }

 private:
  Model& model_;
  std::shared_ptr<Inbox> inbox_;
  bool quit_ = false;
};

}  // namespace

void FrameRenderer::draw(const std::string& frame) {
  if (drawn_ && frame == shown_) return;
  std::string out;
  if (drawn_) {
    size_t up = countLines(shown_);
    out += '\r';
    if (up > 0) out += "\x1b[" + std::to_string(up) + "A";
  }
  size_t start = 0;
  while (start < frame.size()) {
    size_t end = frame.find('\n', start);
    if (end == std::string::npos) {
      out.append(frame, start);
      out += eraseLineRest;
      break;
    }
    out.append(frame, start, end - start);
    out += eraseLineRest;
    out += '\n';
    start = end + 1;
  }
  out += eraseBelow;
  out_(out);
  shown_ = frame;
  drawn_ = true;
}

Result<void> runProgram(Model& model, const ProgramOptions& options) {
  auto raw = TL_TRY(RawTerminal::enter(options.input_fd));
  auto inbox = TL_TRY(newInbox());
  FrameRenderer renderer(options.output);
  Loop loop(model, inbox);

  options.output(hideCursor);
  loop.apply(model.init());
  renderer.draw(model.view());

  std::string pending;
  while (!loop.quitting()) {
    pollfd fds[2] = {{options.input_fd, POLLIN, 0}, {inbox->wake_read, POLLIN, 0}};
    int timeout = pendingEscape(pending) ? static_cast<int>(options.escape_timeout.count()) : -1;
    int ready = ::poll(fds, 2, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    bool input_ended = false;
    if (ready == 0) {
      for (auto& key : decodeKeys(pending, true)) loop.deliver(key);
    }
    if (fds[0].revents != 0) {
      char buf[256];
      ssize_t n = ::read(options.input_fd, buf, sizeof buf);
      if (n > 0) {
        pending.append(buf, static_cast<size_t>(n));
        for (auto& key : decodeKeys(pending, false)) loop.deliver(key);
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        // The terminal went away or input ended: close without a choice.
        input_ended = true;
      }
    }
    if (fds[1].revents != 0) {
      for (auto& message : inbox->take()) loop.deliver(message);
    }
    renderer.draw(model.view());
    if (input_ended) break;
  }
  renderer.draw(model.view());
  options.output(showCursor);
  return {};
}

}  // namespace tl::ui
