// A small terminal program loop: a model with init, update and view, driven
// by key messages and by messages that background commands deliver.
//
// On a terminal that can take cursor movement the frame is drawn in place
// in the normal screen buffer, fitted to the window and redrawn when the
// window changes size; the screen gives the terminal back while the process
// is stopped (SIGTSTP, or ctrl+z) and takes it again when continued. In line
// mode, for terminals that should get no escape sequences at all, frames
// are printed one after another and each line typed is one key message.
#pragma once

#include <unistd.h>

#include <any>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/text_sink.h"
#include "ui/keys.h"
#include "ui/window_size.h"

namespace tl::ui {

// A KeyMsg from the keyboard, a WindowSize when the window is measured, or
// whatever a background command delivers.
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

struct ProgramOptions {
  int inputFD = STDIN_FILENO;
  TextSink output{};  // a failed write is not the screen's to report
  // How long a lone escape byte waits for the rest of a key sequence.
  std::chrono::milliseconds escapeTimeout{50};
  // Frames one after another, no escape sequences, input by lines.
  bool lineMode = false;
  // Line mode only: how long the first frame waits for the message of the
  // model's first background command, since a printed frame stays.
  std::chrono::milliseconds firstMessageWait{1500};
};

// Runs until the model asks to quit or the input ends. Fails before
// drawing anything when the input is not a terminal. Background commands
// still running at the end are left to finish on their own.
[[nodiscard]] Result<void> runProgram(Model& model, const ProgramOptions& options);

}  // namespace tl::ui
