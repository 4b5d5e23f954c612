#include "tools/kelbrin/files/pending_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tools/kelbrin/base/tool_error.h"
#include "tools/kelbrin/files/output_paths.h"
#include "tools/kelbrin/files/signals.h"

namespace kelbrin::tool {
namespace {

std::string directoryOf(const std::string& path) {
  return splitPath(path).folder;
}

bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR && !stopRequested()) continue;
    if (n == 0) errno = EIO;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// What makes this process's temporary files its own on this machine: the
// boot, the process-ID namespace and the process ID, as ".kb-HHHHHHHH-PID-".
// A file of that form whose process is gone was left by a run that could not
// remove it (killed where the system gives files no name before their end).
std::string machineTag() {
  char buffer[128];
  std::string seed;
  const int boot = ::open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
  if (boot >= 0) {
    const ssize_t n = ::read(boot, buffer, sizeof buffer);
    if (n > 0) seed.append(buffer, static_cast<size_t>(n));
    ::close(boot);
  }
  const ssize_t n = ::readlink("/proc/self/ns/pid", buffer, sizeof buffer);
  if (n > 0) seed.append(buffer, static_cast<size_t>(n));
  uint32_t hash = 2166136261u;  // FNV-1a
  for (const char c : seed) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  char tag[16];
  std::snprintf(tag, sizeof tag, "%08x", hash);
  return tag;
}

const std::string& ownPrefix() {
  static const std::string prefix =
      temporaryNamePrefix() + std::to_string(static_cast<long>(::getpid())) + "-";
  return prefix;
}

// A short name for a temporary file in `dir`, whatever the final name's
// length: any name the file system takes leaves room for it.
std::string hiddenName(const std::string& dir) {
  return dir + ownPrefix() + "XXXXXX";
}

// Removes what runs of this machine left in `dir` before they ended: files
// of the temporary names whose process is gone, owned by this user.
void removeStaleFiles(const std::string& dir) {
  static const std::string tag = temporaryNamePrefix();
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name.rfind(tag, 0) != 0) continue;
    const size_t dash = name.find('-', tag.size());
    if (dash == std::string::npos || name.size() != dash + 7) continue;
    char* end = nullptr;
    const long pid = std::strtol(name.c_str() + tag.size(), &end, 10);
    if (end != name.c_str() + dash || pid <= 0 || pid == ::getpid()) continue;
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    struct stat st {};
    const std::string path = dir + name;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
      continue;
    }
    ::unlink(path.c_str());
  }
  ::closedir(d);
}

// Copies the extended attributes of the file replaced (its ACL,
// system.posix_acl_access, and the user's own attributes) onto the new file,
// as cp --preserve does; `list` and `get` read them from the old file.
// Attributes the system keeps for itself (security.*, trusted.*) are
// given by the system and left to it. Returns 0, or the error and the
// attribute that could not be kept.
template <class List, class Get>
int copyAttributes(int to, const List& list, const Get& get, std::string& failed) {
  std::vector<char> names;
  for (;;) {
    const ssize_t size = list(nullptr, 0);
    if (size < 0) return errno == ENOTSUP ? 0 : errno;
    if (size == 0) return 0;
    names.resize(static_cast<size_t>(size));
    const ssize_t got = list(names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<size_t>(got));
      break;
    }
    if (errno != ERANGE) return errno;
  }
  std::vector<char> value;
  for (size_t at = 0; at < names.size(); at += std::strlen(&names[at]) + 1) {
    const std::string name = &names[at];
    const bool ours = name.rfind("user.", 0) == 0 || name.rfind("system.posix_acl_", 0) == 0;
    ssize_t size = get(name.c_str(), nullptr, 0);
    if (size >= 0) {
      value.resize(static_cast<size_t>(size));
      size = get(name.c_str(), value.data(), value.size());
    }
    const bool copied =
        size >= 0 && ::fsetxattr(to, name.c_str(), value.data(), static_cast<size_t>(size), 0) == 0;
    if (!copied && ours) {
      failed = name;
      return errno;
    }
  }
  return 0;
}

}  // namespace

std::string temporaryNamePrefix() {
  static const std::string prefix = ".kb-" + machineTag() + "-";
  return prefix;
}

std::string temporaryNameFor(const std::string& target) {
  return hiddenName(directoryOf(target));
}

PendingFile::PendingFile(std::string finalPath, Mode mode)
    : final_(std::move(finalPath)), target_(writtenFileOf(final_)) {
  // Where the system can, the file has no name at all until it is complete,
  // so that nothing is left behind even by a run that is killed (SIGKILL,
  // a power cut). Writers that open it by name reach it through /proc.
  const std::string dir = directoryOf(target_);
  removeStaleFiles(dir);
  fd_ = ::open(dir.empty() ? "." : dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd_ >= 0) {
    temporary_ = "/proc/self/fd/" + std::to_string(fd_);
    anonymous_ = ::access(temporary_.c_str(), W_OK) == 0;
    if (!anonymous_) ::close(fd_);
  }
  if (!anonymous_) {
    std::string pattern = hiddenName(dir);
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0) fail("", errno);
    temporary_ = name.data();
    signalHandle_ = rememberTemporaryFile(temporary_.c_str());
  }
  try {
    prepare(mode);
  } catch (...) {
    // No destructor runs for an object whose constructor throws.
    discard();
    throw;
  }
}

void PendingFile::prepare(Mode mode) {
  mode_ = mode;
  struct stat existing {};
  const bool exists = ::stat(target_.c_str(), &existing) == 0;
  if (exists) {
    otherLinks_ = existing.st_nlink > 1 ? static_cast<int64_t>(existing.st_nlink) - 1 : 0;
    // What the file holds is added to at the end, under a lock; that it can
    // be read is known now.
    if (mode == Mode::kAppend && ::access(target_.c_str(), R_OK) != 0) fail("cannot read: ", errno);
  }
  takeModeOf(exists ? &existing : nullptr);
  if (exists) {
    // What may read the file stays as it was, from the first byte written.
    const std::string& target = target_;
    std::string failed;
    const int error = copyAttributes(
        fd_, [&](char* list, size_t size) { return ::listxattr(target.c_str(), list, size); },
        [&](const char* name, void* value, size_t size) {
          return ::getxattr(target.c_str(), name, value, size);
        },
        failed);
    if (error != 0) keepingFailed(failed, error);
  }
}

void PendingFile::keepingFailed(const std::string& attribute, int error) const {
  const std::string what = attribute.empty() ? "its extended attributes (unreadable)"
                           : attribute.rfind("system.posix_acl_", 0) == 0
                               ? "its ACL"
                               : "its extended attribute " + attribute;
  fail("is not replaced: " + what + " cannot be kept on the new file: ", error);
}

void PendingFile::takeModeOf(const struct stat* existing) {
  // mkstemp makes the file private; give it the permissions the file it
  // replaces has, or those a new file gets. Never set-user-ID, set-group-ID
  // or sticky: the file is new, written by this process, whatever the old one
  // was allowed to do (a root run must not leave a setuid file behind).
  mode_t permissions;
  if (existing) {
    permissions = existing->st_mode & 0777;
    // The owner and group stay where this process may keep them (root may;
    // anyone may keep a group they belong to); elsewhere the new file is this
    // process's own.
    if (::fchown(fd_, existing->st_uid, existing->st_gid) != 0) {
      const int groupKept = ::fchown(fd_, static_cast<uid_t>(-1), existing->st_gid);
      static_cast<void>(groupKept);
    }
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    permissions = 0666 & ~mask;
  }
  if (::fchmod(fd_, permissions) != 0) fail("", errno);
}

PendingFile::~PendingFile() {
  if (!committed_) discard();
}

void PendingFile::discard() {
  if (stream_) std::fclose(stream_);
  stream_ = nullptr;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!anonymous_) ::unlink(temporary_.c_str());
  forgetTemporaryFile(signalHandle_);
  signalHandle_ = -1;
}

void PendingFile::fail(const std::string& what, int error) const {
  throw ToolError(final_, what + std::strerror(error));
}

std::FILE* PendingFile::stream() {
  if (!stream_) {
    const int fd = ::dup(fd_);
    if (fd < 0) fail("cannot write: ", errno);
    ::lseek(fd, 0, SEEK_END);
    stream_ = ::fdopen(fd, "a");
    if (!stream_) {
      const int error = errno;
      ::close(fd);
      fail("cannot write: ", error);
    }
  }
  return stream_;
}

void PendingFile::finish() {
  if (fd_ < 0 || finished_) return;
  if (stream_) {
    std::FILE* stream = stream_;
    stream_ = nullptr;
    // A write that failed earlier leaves only the error indicator.
    errno = 0;
    int error = 0;
    if (std::fflush(stream) != 0 || std::ferror(stream)) error = errno ? errno : EIO;
    errno = 0;
    if (std::fclose(stream) != 0 && error == 0) error = errno ? errno : EIO;
    if (error != 0) fail("cannot write: ", error);
  }
  if (::fsync(fd_) != 0) fail("cannot write: ", errno);
  finished_ = true;
  // A file without a name is closed once it has one (commit); one added to
  // the final file's content is read again then.
  if (anonymous_ || mode_ == Mode::kAppend) return;
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) fail("cannot write: ", errno);
}

void PendingFile::name() {
  // A hidden name beside the target first: linkat cannot replace a file.
  const std::string dir = directoryOf(target_);
  for (int attempt = 0;; ++attempt) {
    std::string pattern = hiddenName(dir);
    std::vector<char> reserved(pattern.begin(), pattern.end());
    reserved.push_back('\0');
    const int fd = ::mkostemp(reserved.data(), O_CLOEXEC);
    if (fd < 0) fail("", errno);
    ::close(fd);
    ::unlink(reserved.data());
    if (::linkat(AT_FDCWD, temporary_.c_str(), AT_FDCWD, reserved.data(), AT_SYMLINK_FOLLOW) == 0) {
      temporary_ = reserved.data();
      break;
    }
    // Another process took the name meanwhile: take another.
    if (errno != EEXIST || attempt == 100) fail("", errno);
  }
  signalHandle_ = rememberTemporaryFile(temporary_.c_str());
  anonymous_ = false;
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) fail("cannot write: ", errno);
}

void PendingFile::appendUnderLock() {
  // The file as it is when the lock is held: another run appending at the
  // same time either finished before (its lines are read now) or waits for
  // this one. A run that locked a file since renamed over retries on the
  // new one.
  int locked = -1;
  struct stat held {};
  for (int attempt = 0; locked < 0; ++attempt) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    const int fd = ::open(target_.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666 & ~mask);
    if (fd < 0) fail("cannot read: ", errno);
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno != EINTR || stopRequested()) {
        const int error = errno;
        ::close(fd);
        fail("cannot lock: ", error);
      }
    }
    struct stat now {};
    if (::fstat(fd, &held) == 0 && ::stat(target_.c_str(), &now) == 0 &&
        held.st_dev == now.st_dev && held.st_ino == now.st_ino) {
      locked = fd;
    } else {
      ::close(fd);
      if (attempt == 100) fail("cannot lock: ", EAGAIN);
    }
  }
  try {
    // This run's lines, then the file's content followed by them.
    std::string lines;
    char buffer[65536];
    for (off_t at = 0;;) {
      const ssize_t n = ::pread(fd_, buffer, sizeof buffer, at);
      if (n < 0 && errno == EINTR && !stopRequested()) continue;
      if (n < 0) fail("cannot read: ", errno);
      if (n == 0) break;
      lines.append(buffer, static_cast<size_t>(n));
      at += n;
    }
    if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) fail("cannot write: ", errno);
    for (;;) {
      const ssize_t n = ::read(locked, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR && !stopRequested()) continue;
      if (n < 0) fail("cannot read: ", errno);
      if (n == 0) break;
      if (!writeAll(fd_, buffer, static_cast<size_t>(n))) fail("cannot write: ", errno);
    }
    if (!writeAll(fd_, lines.data(), lines.size())) fail("cannot write: ", errno);
    takeModeOf(&held);
    std::string failed;
    const int error = copyAttributes(
        fd_, [&](char* list, size_t size) { return ::flistxattr(locked, list, size); },
        [&](const char* name, void* value, size_t size) {
          return ::fgetxattr(locked, name, value, size);
        },
        failed);
    if (error != 0) keepingFailed(failed, error);
    if (::fsync(fd_) != 0) fail("cannot write: ", errno);
    if (anonymous_) {
      name();
    } else {
      const int fd = fd_;
      fd_ = -1;
      if (::close(fd) != 0) fail("cannot write: ", errno);
    }
    if (std::rename(temporary_.c_str(), target_.c_str()) != 0) fail("", errno);
  } catch (...) {
    ::close(locked);
    throw;
  }
  ::close(locked);
}

void PendingFile::ready() {
  finish();
  if (anonymous_ && mode_ == Mode::kReplace) name();
}

void PendingFile::publish() {
  ready();
  if (mode_ == Mode::kAppend) {
    appendUnderLock();
  } else if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
    fail("", errno);
  }
  committed_ = true;
  forgetTemporaryFile(signalHandle_);
}

void PendingFile::syncName() const {
  const std::string dir = directoryOf(target_);
  const int dirFd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
}

}  // namespace kelbrin::tool
