#include "tools/kelbrin/batch/child_link.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kelbrin::tool {
namespace {

// The progress pipe, or -1: the variable must name it and it must be a pipe,
// so that a stray setting never writes into a file.
int progressDescriptor() {
  static const int fd = [] {
    const char* text = std::getenv(kBatchChildVariable);
    if (!text || std::strcmp(text, "3") != 0) return -1;
    struct stat st {};
    if (::fstat(kProgressDescriptor, &st) != 0 || !S_ISFIFO(st.st_mode)) return -1;
    // A batch that reads slowly loses reports, never frames.
    const int flags = ::fcntl(kProgressDescriptor, F_GETFL);
    if (flags < 0 || ::fcntl(kProgressDescriptor, F_SETFL, flags | O_NONBLOCK) != 0) return -1;
    return kProgressDescriptor;
  }();
  return fd;
}

bool parseCount(const char* begin, const char* end, int64_t& value) {
  if (begin == end || end - begin > 18) return false;
  int64_t v = 0;
  for (const char* p = begin; p < end; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + (*p - '0');
  }
  value = v;
  return true;
}

}  // namespace

bool startedByBatch() {
  static const bool started = std::getenv(kBatchChildVariable) != nullptr;
  return started;
}

void reportProgressToBatch(int64_t done, int64_t total) {
  using Clock = std::chrono::steady_clock;
  static Clock::time_point last{};
  const int fd = progressDescriptor();
  if (fd < 0) return;
  const Clock::time_point now = Clock::now();
  if (last != Clock::time_point{} && now - last < std::chrono::milliseconds(250)) return;
  last = now;
  char line[64];
  const int n = std::snprintf(line, sizeof line, "%" PRId64 " %" PRId64 "\n", done, total);
  // A report is short enough to be written whole or not at all.
  if (n > 0) static_cast<void>(::write(fd, line, static_cast<size_t>(n)));
}

bool takeProgress(std::string& text, ProgressReport& report) {
  const size_t end = text.rfind('\n');
  if (end == std::string::npos) {
    // A run that writes anything else is not heard.
    if (text.size() > 256) text.clear();
    return false;
  }
  const size_t start = end == 0 ? std::string::npos : text.rfind('\n', end - 1);
  const std::string line = text.substr(start == std::string::npos ? 0 : start + 1,
                                       end - (start == std::string::npos ? 0 : start + 1));
  text.erase(0, end + 1);
  const size_t space = line.find(' ');
  if (space == std::string::npos) return false;
  ProgressReport r;
  const char* s = line.c_str();
  if (!parseCount(s, s + space, r.done) || !parseCount(s + space + 1, s + line.size(), r.total)) {
    return false;
  }
  report = r;
  return true;
}

}  // namespace kelbrin::tool
