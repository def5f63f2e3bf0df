// Real pseudo-terminals for tests of interactive screens: a pair used in the
// test's own process, or a program started on a new terminal of its own.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tl::testing {

// A pseudo-terminal pair; the test plays the user on the master side.
class PtyPair {
 public:
  PtyPair();
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  int master() const { return master_; }
  int slave() const { return slave_; }
  void send(std::string_view bytes) const;
  // Everything readable from the master right now, without waiting.
  std::string drain() const;
  // Appends what the master reads to `seen` until `text` shows up in it.
  // The limit only guards against a hung test; it is generous on purpose.
  bool readUntil(std::string& seen, std::string_view text,
                 std::chrono::seconds limit = std::chrono::seconds(30)) const;

 private:
  int master_ = -1;
  int slave_ = -1;
};

// A program running on a new pseudo-terminal, with standard input, output
// and error on it: as the session leader, or (`Job`) as a shell with job
// control runs it, in a foreground process group of its own under a
// session leader that waits for it, so that it can be stopped.
class PtyProcess {
 public:
  enum class Group { SessionLeader, Job };
  // `env` replaces the environment when given. Stderr may go to a file
  // instead (`stderrPath`), so that it can be read apart from the screen.
  PtyProcess(const std::vector<std::string>& argv,
             const std::optional<std::map<std::string, std::string>>& env,
             const std::string& stderrPath = "", Group group = Group::SessionLeader);
  ~PtyProcess();
  PtyProcess(const PtyProcess&) = delete;
  PtyProcess& operator=(const PtyProcess&) = delete;

  void send(std::string_view bytes);
  // Reads output until `text` appears after the read position of the last
  // successful wait, or until the process ends or `limit` passes. The
  // limit only guards against a hung test; it is generous on purpose.
  bool waitFor(std::string_view text, std::chrono::seconds limit = std::chrono::seconds(30));
  // All output so far, escape sequences included.
  const std::string& output() const { return output_; }
  // Waits for the end, reading the rest of the output; the exit status, or
  // -1 when a signal ended it.
  int wait();
  // As wait(), but gives up (empty) when the program has not ended in time.
  std::optional<int> waitWithin(std::chrono::seconds limit);
  int signalled() const { return signal_; }
  // Whether the program is stopped (job control) right now.
  bool stopped() const;
  pid_t pid() const { return pid_; }
  // Closes the terminal's master side: the program loses its terminal.
  void hangUp();
  // The terminal's current settings, as the program left them.
  termios settings() const;
  // Changes the terminal's size; the program is told by SIGWINCH.
  void resize(int columns, int rows);

 private:
  bool readSome(int timeoutMS);
  int master_ = -1;
  pid_t pid_ = -1;
  pid_t leader_ = -1;  // the waiting session leader of a Job, else pid_
  std::string output_;
  size_t mark_ = 0;
  bool exited_ = false;
  int status_ = 0;
  int signal_ = 0;
};

// The screen text with escape sequences removed and carriage returns dropped.
std::string stripEscapes(std::string_view text);

}  // namespace tl::testing
