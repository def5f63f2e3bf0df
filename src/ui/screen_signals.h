// The job-control and window signals a screen has to answer: a resized
// window (SIGWINCH), a request to stop (SIGTSTP) and a continue after a stop
// (SIGCONT). The handlers only note the signal on a pipe; the screen's loop
// reads the pipe and does the work, outside the handler.
#pragma once

#include <memory>
#include <vector>

#include "base/error.h"
#include "base/os.h"

namespace tl::ui {

class ScreenSignals {
 public:
  // One set of handlers per process at a time; the previous ones come back
  // when the object goes away.
  [[nodiscard]] static Result<std::unique_ptr<ScreenSignals>> install();
  ~ScreenSignals();
  ScreenSignals(const ScreenSignals&) = delete;
  ScreenSignals& operator=(const ScreenSignals&) = delete;

  // Readable when a signal has been noted.
  int fd() const { return notes_.readEnd.get(); }
  // The signals noted since the last call, in arrival order.
  std::vector<int> take();
  // Stops the process as SIGTSTP would by default, and returns once it is
  // continued. Where job control cannot stop it (an orphaned process group)
  // it returns at once.
  void stopProcess();

 private:
  explicit ScreenSignals(os::Pipe notes) : notes_(std::move(notes)) {}
  os::Pipe notes_;
};

}  // namespace tl::ui
