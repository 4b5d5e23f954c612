#include "tools/kelbrin/pending_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tools/kelbrin/frame.h"
#include "tools/kelbrin/signals.h"

namespace kelbrin::tool {
namespace {

std::string directoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The file a symbolic link leads to, or `path` itself.
std::string linkTarget(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char resolved[PATH_MAX];
  // A dangling link is replaced, as any other name of no file would be.
  return ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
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

// A short, fixed name for a temporary file in `dir`, whatever the final
// name's length: any name the file system takes leaves room for it.
std::string hiddenName(const std::string& dir) {
  return dir + ".kb-XXXXXX";
}

}  // namespace

PendingFile::PendingFile(std::string finalPath, Mode mode)
    : final_(std::move(finalPath)), target_(linkTarget(final_)) {
  // Where the system can, the file has no name at all until it is complete,
  // so that nothing is left behind even by a run that is killed (SIGKILL,
  // a power cut). Writers that open it by name reach it through /proc.
  const std::string dir = directoryOf(target_);
  fd_ = ::open(dir.empty() ? "." : dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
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
  // mkstemp makes the file private; give it the permissions the file it
  // replaces has, or those a new file gets.
  struct stat existing {};
  const bool exists = ::stat(target_.c_str(), &existing) == 0;
  mode_t permissions;
  if (exists) {
    permissions = existing.st_mode & 07777;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    permissions = 0666 & ~mask;
  }
  if (::fchmod(fd_, permissions) != 0) fail("", errno);

  if (mode == Mode::kAppend && exists) {
    const int in = ::open(target_.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) fail("cannot read: ", errno);
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(in, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR && !stopRequested()) continue;
      if (n < 0) {
        const int error = errno;
        ::close(in);
        fail("cannot read: ", error);
      }
      if (n == 0) break;
      if (!writeAll(fd_, buffer, static_cast<size_t>(n))) {
        const int error = errno;
        ::close(in);
        fail("cannot write: ", error);
      }
    }
    ::close(in);
  }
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
  // A file without a name is closed once it has one (commit).
  if (anonymous_) return;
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

void PendingFile::commit() {
  finish();
  if (anonymous_) name();
  if (std::rename(temporary_.c_str(), target_.c_str()) != 0) fail("", errno);
  committed_ = true;
  forgetTemporaryFile(signalHandle_);
  // Make the new name itself durable; the content already is.
  const std::string dir = directoryOf(target_);
  const int dirFd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
}

}  // namespace kelbrin::tool
