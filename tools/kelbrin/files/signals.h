#pragma once
// SIGINT, SIGTERM and SIGHUP stop a run: the first one sets a flag that the
// frame loop and FFmpeg's interrupt callback read, so the run unwinds and
// removes its temporary files; a second one removes them from the handler and
// exits at once. Either way the process exits with 128 + the signal's number.

#include <csignal>
#include <string>

namespace kelbrin::tool {

// Installs the handlers (without SA_RESTART, so a read or open blocked on a
// pipe or FIFO returns with EINTR and FFmpeg consults the interrupt callback).
void installStopHandlers();

bool stopRequested();
int stopSignal();    // the first stop signal received, 0 while none
int stopExitCode();  // 128 + stopSignal()

// For AVIOInterruptCB: non-zero once a stop is requested.
int interruptCallback(void* unused);

std::string stopMessage();  // "interrupted (SIGINT)"
// Throws ToolError("", stopMessage()) once a stop is requested.
void throwIfStopped();

// While one exists, the thread that made it is woken (its blocking system
// call returns with EINTR) when a stop signal is delivered to another thread.
// Make one in every thread that reads input, not only the main thread.
class StopWakeScope {
 public:
  StopWakeScope();
  ~StopWakeScope();
  StopWakeScope(const StopWakeScope&) = delete;
  StopWakeScope& operator=(const StopWakeScope&) = delete;

 private:
  int slot_;
};

// Temporary files the second signal removes before exiting. `path` is
// copied; returns a handle for forgetTemporaryFile, or -1 when the table is
// full (the file is then only removed by normal unwinding).
int rememberTemporaryFile(const char* path);
void forgetTemporaryFile(int handle);

}  // namespace kelbrin::tool
