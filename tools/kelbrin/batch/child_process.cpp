#include "tools/kelbrin/batch/child_process.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <system_error>

#include "tools/kelbrin/base/tool_error.h"
#include "tools/kelbrin/media/thread_budget.h"

extern char** environ;

namespace kelbrin::tool {
namespace {

// A summary is a few lines; a run that prints more is cut, not believed.
constexpr size_t kMostOutput = 1u << 20;
// Of standard error the end is kept: the error, last.
constexpr size_t kMostError = 64u << 10;

struct Pipe {
  int read = -1, write = -1;
};

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

Pipe makePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category());
  return {fds[0], fds[1]};
}

// The environment of a run: this one's, with the batch's settings in place
// of any of the same name.
std::vector<std::string> runEnvironment(int threads) {
  std::vector<std::string> env;
  const std::string ours[] = {std::string(kThreadsVariable) + "=",
                              std::string(kBatchChildVariable) + "="};
  for (char** e = environ; e && *e; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const std::string& prefix : ours) replaced |= entry.rfind(prefix, 0) == 0;
    if (!replaced) env.push_back(entry);
  }
  env.push_back(ours[0] + std::to_string(threads));
  env.push_back(ours[1] + std::to_string(kProgressDescriptor));
  return env;
}

}  // namespace

ChildRun::ChildRun(const std::vector<std::string>& args, int threads, const std::string& subject)
    : threads_(threads) {
  std::vector<std::string> env = runEnvironment(threads);
  std::vector<char*> argv, envp;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  Pipe out, err, progress, status;
  try {
    out = makePipe();
    err = makePipe();
    progress = makePipe();
    status = makePipe();
  } catch (const std::system_error& e) {
    for (Pipe* p : {&out, &err, &progress, &status}) {
      closeFd(p->read);
      closeFd(p->write);
    }
    throw ToolError(subject,
                    std::string("cannot start its run: ") + std::strerror(e.code().value()));
  }
  const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const pid_t parent = ::getpid();
  const pid_t pid = null < 0 ? -1 : ::fork();
  if (pid == 0) {
    // Only what is safe between fork and exec from here on.
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127);  // the batch ended before the line above
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Every pipe's descriptor is above 2 (0 to 2 are always open here), so
    // these never overwrite one another.
    if (::dup2(null, 0) < 0 || ::dup2(out.write, 1) < 0 || ::dup2(err.write, 2) < 0) ::_exit(127);
    if (progress.write == kProgressDescriptor) {
      ::fcntl(kProgressDescriptor, F_SETFD, 0);
    } else if (::dup2(progress.write, kProgressDescriptor) < 0) {
      ::_exit(127);
    }
    ::execve("/proc/self/exe", argv.data(), envp.data());
    const int error = errno;
    ssize_t written = ::write(status.write, &error, sizeof error);
    static_cast<void>(written);
    ::_exit(127);
  }
  const int forkError = errno;
  if (null >= 0) ::close(null);
  closeFd(out.write);
  closeFd(err.write);
  closeFd(progress.write);
  closeFd(status.write);
  if (pid < 0) {
    for (int* fd : {&out.read, &err.read, &progress.read, &status.read}) closeFd(*fd);
    throw ToolError(subject, std::string("cannot start its run: ") + std::strerror(forkError));
  }
  pid_ = pid;
  outFd_ = out.read;
  errFd_ = err.read;
  progressFd_ = progress.read;
  // The status pipe closes at exec: anything read from it is exec's error.
  int execError = 0;
  ssize_t n;
  do {
    n = ::read(status.read, &execError, sizeof execError);
  } while (n < 0 && errno == EINTR);
  closeFd(status.read);
  for (const int fd : {outFd_, errFd_, progressFd_}) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  if (n == static_cast<ssize_t>(sizeof execError)) {
    int ignored;
    while (::waitpid(pid_, &ignored, 0) < 0 && errno == EINTR) {
    }
    ended_ = true;
    throw ToolError(subject, std::string("cannot start its run: ") + std::strerror(execError));
  }
}

ChildRun::~ChildRun() {
  if (pid_ > 0 && !ended_) {
    ::kill(pid_, SIGKILL);
    int status;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  closeFd(outFd_);
  closeFd(errFd_);
  closeFd(progressFd_);
}

std::vector<int> ChildRun::descriptors() const {
  std::vector<int> fds;
  for (const int fd : {outFd_, errFd_, progressFd_}) {
    if (fd >= 0) fds.push_back(fd);
  }
  return fds;
}

void ChildRun::readOne(int& fd, std::string& into, size_t most) {
  if (fd < 0) return;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      into.append(buffer, static_cast<size_t>(n));
      if (into.size() > most) into.erase(0, into.size() - most);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    closeFd(fd);  // its end, or an error no later read mends
    return;
  }
}

void ChildRun::read() {
  // Standard output keeps its beginning: a run that floods it is cut there.
  if (outFd_ >= 0) {
    std::string more;
    readOne(outFd_, more, kMostOutput);
    out_.append(more, 0, kMostOutput - std::min(kMostOutput, out_.size()));
  }
  readOne(errFd_, err_, kMostError);
  readOne(progressFd_, progressText_, 4096);
  ProgressReport report;
  if (takeProgress(progressText_, report)) progress_ = report;
}

bool ChildRun::reap() {
  if (ended_) return true;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return false;
  ended_ = true;
  // A process that cannot be waited for (it cannot be) counts as failed.
  status_ = r == pid_ ? status : W_EXITCODE(127, 0);
  return true;
}

void ChildRun::signal(int sig) const {
  if (pid_ > 0 && !ended_) ::kill(pid_, sig);
}

}  // namespace kelbrin::tool
