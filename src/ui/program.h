// A small terminal program loop: a model with init, update and view, driven
// by key messages and by messages that background commands deliver, drawn
// in place in the normal screen buffer through a given writer.
#pragma once

#include <unistd.h>

#include <any>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "ui/keys.h"

namespace tl::ui {

// A KeyMsg from the keyboard, or whatever a background command delivers.
using Message = std::any;

// Work for the loop to do after an update: nothing, quit, or run a function
// on a background task and hand its one message (if any) to the model.
struct Command {
  std::function<std::optional<Message>()> run{};
  bool quit = false;

  static Command none() { return {}; }
  static Command quitProgram() { return {.run = {}, .quit = true}; }
  static Command background(std::function<std::optional<Message>()> fn) {
    return {.run = std::move(fn), .quit = false};
  }
};

class Model {
 public:
  virtual ~Model() = default;
  virtual Command init() { return Command::none(); }
  virtual Command update(const Message& message) = 0;
  virtual std::string view() const = 0;
};

using Writer = std::function<void(std::string_view)>;

struct ProgramOptions {
  int input_fd = STDIN_FILENO;
  Writer output{};
  // How long a lone escape byte waits for the rest of a key sequence.
  std::chrono::milliseconds escape_timeout{50};
};

// Runs until the model asks to quit or the input ends. Fails before
// drawing anything when the input is not a terminal. Background commands
// still running at the end are left to finish on their own.
[[nodiscard]] Result<void> runProgram(Model& model, const ProgramOptions& options);

// Draws successive frames over the previous one.
class FrameRenderer {
 public:
  explicit FrameRenderer(Writer out) : out_(std::move(out)) {}
  // Writes the frame when it differs from the one on screen.
  void draw(const std::string& frame);

 private:
  Writer out_;
  std::string shown_;
  bool drawn_ = false;
};

}  // namespace tl::ui
