#pragma once
// The run of one file of a batch: this program started again (fork and exec,
// with an argument vector, so no name is ever read by a shell) with the
// file's command line, in a process group of its own (a stop reaches it from
// the batch, once), ended by the system when the batch ends (PR_SET_PDEATHSIG),
// its standard output, standard error and progress read through pipes.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tools/kelbrin/batch/child_link.h"

namespace kelbrin::tool {

class ChildRun {
 public:
  // Starts the program this process runs with `args` (the program's name
  // first), its FFmpeg threads limited to `threads`. Throws ToolError naming
  // `subject` when it cannot be started.
  ChildRun(const std::vector<std::string>& args, int threads, const std::string& subject);
  ~ChildRun();  // an unfinished run is stopped (SIGKILL) and waited for
  ChildRun(const ChildRun&) = delete;
  ChildRun& operator=(const ChildRun&) = delete;

  pid_t pid() const { return pid_; }
  int threads() const { return threads_; }
  // The pipes still open, for poll().
  std::vector<int> descriptors() const;
  // Reads what the pipes hold without waiting; closes those at their end.
  void read();
  // Once every pipe has ended: reaps the process if it has ended too
  // (without waiting). True once it has.
  bool reap();
  bool ended() const { return ended_; }
  int waitStatus() const { return status_; }

  void signal(int sig) const;

  const std::string& standardOutput() const { return out_; }
  const std::string& standardError() const { return err_; }
  const ProgressReport& progress() const { return progress_; }

 private:
  void readOne(int& fd, std::string& into, size_t most);

  pid_t pid_ = -1;
  int threads_;
  int outFd_ = -1, errFd_ = -1, progressFd_ = -1;
  std::string out_, err_, progressText_;
  ProgressReport progress_;
  bool ended_ = false;
  int status_ = 0;
};

}  // namespace kelbrin::tool
