/*
 * Appends blocks of up to 64 KiB to the caller's string until read returns 0.
 */
#include "tools/kelbrin/base/read_all.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/kelbrin/base/tool_error.h"

namespace kelbrin::tool {

bool readAtMost(int fd, size_t most, const std::string& subject, std::string& text) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw ToolError(subject, std::string("cannot read: ") + std::strerror(errno));
    if (n == 0) return true;
    text.append(buffer, static_cast<size_t>(n));
    // Tested after the append, so on false `text` already holds more than `most` bytes.
    if (text.size() > most) return false;
  }
}

}  // namespace kelbrin::tool
