#include "tools/kelbrin/files/signals.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>

#include "tools/kelbrin/base/tool_error.h"

namespace kelbrin::tool {
namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
// Sent by the handler to the threads that read input; its own handler does
// nothing, its only effect is the EINTR. SIGURG is ignored by default and
// nothing in the tool uses out-of-band socket data.
constexpr int kWakeSignal = SIGURG;

std::atomic<int> firstSignal{0};
// Handlers between their start and their end; a slot is reused only when no
// handler can still be reading it.
std::atomic<int> handlersRunning{0};

// Slot states.
constexpr int kFree = 0, kClaimed = 1, kArmed = 2;

struct WakeSlot {
  std::atomic<int> state{kFree};
  pthread_t thread{};
};
WakeSlot wakeSlots[32];

struct TemporarySlot {
  std::atomic<int> state{kFree};
  char path[PATH_MAX] = {};
};
TemporarySlot temporarySlots[16];

static_assert(std::atomic<int>::is_always_lock_free,
              "the handler may only touch lock-free atomics");

template <typename Slot, size_t N>
int claim(Slot (&slots)[N]) {
  for (size_t i = 0; i < N; ++i) {
    int expected = kFree;
    if (slots[i].state.compare_exchange_strong(expected, kClaimed)) return static_cast<int>(i);
  }
  return -1;
}

template <typename Slot, size_t N>
void release(Slot (&slots)[N], int index) {
  if (index < 0 || static_cast<size_t>(index) >= N) return;
  slots[index].state.store(kFree);
  while (handlersRunning.load() != 0) sched_yield();
}

void onWake(int) {}

void onStop(int sig) {
  const int savedErrno = errno;
  handlersRunning.fetch_add(1);
  int expected = 0;
  if (!firstSignal.compare_exchange_strong(expected, sig)) {
    // A second stop: the run did not unwind in time (or the user will not
    // wait for it). Remove what the run was writing and leave now.
    for (TemporarySlot& slot : temporarySlots) {
      if (slot.state.load() == kArmed) ::unlink(slot.path);
    }
    ::_exit(128 + expected);
  }
  const pthread_t self = pthread_self();
  for (WakeSlot& slot : wakeSlots) {
    if (slot.state.load() == kArmed && !pthread_equal(slot.thread, self)) {
      pthread_kill(slot.thread, kWakeSignal);
    }
  }
  handlersRunning.fetch_sub(1);
  errno = savedErrno;
}

const char* signalName(int sig) {
  switch (sig) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
  }
  return "a signal";
}

}  // namespace

void installStopHandlers() {
  // A file that outgrows the limit set on the process (ulimit -f) fails the
  // write, and the run ends as on any failed write, removing what it wrote,
  // instead of being killed.
  std::signal(SIGXFSZ, SIG_IGN);
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: blocked reads must return
  action.sa_handler = onWake;
  sigaction(kWakeSignal, &action, nullptr);

  action.sa_handler = onStop;
  for (const int sig : kStopSignals) sigaddset(&action.sa_mask, sig);
  for (const int sig : kStopSignals) {
    // A signal ignored when the tool starts (nohup, a background job of a
    // script) stays ignored, as the caller asked.
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(sig, &action, nullptr);
  }
}

bool stopRequested() {
  return firstSignal.load() != 0;
}

int stopSignal() {
  return firstSignal.load();
}

int stopExitCode() {
  return 128 + firstSignal.load();
}

int interruptCallback(void*) {
  return stopRequested() ? 1 : 0;
}

std::string stopMessage() {
  return std::string("interrupted (") + signalName(stopSignal()) + ")";
}

void throwIfStopped() {
  if (stopRequested()) throw ToolError("", stopMessage());
}

StopWakeScope::StopWakeScope() : slot_(claim(wakeSlots)) {
  if (slot_ < 0) return;
  wakeSlots[slot_].thread = pthread_self();
  wakeSlots[slot_].state.store(kArmed);
}

StopWakeScope::~StopWakeScope() {
  release(wakeSlots, slot_);
}

int rememberTemporaryFile(const char* path) {
  if (std::strlen(path) >= PATH_MAX) return -1;
  const int index = claim(temporarySlots);
  if (index < 0) return -1;
  std::strcpy(temporarySlots[index].path, path);
  temporarySlots[index].state.store(kArmed);
  return index;
}

void forgetTemporaryFile(int handle) {
  release(temporarySlots, handle);
}

}  // namespace kelbrin::tool
