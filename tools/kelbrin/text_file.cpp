/*
 * Writes a text in one go and returns any failure as a message, not an exception.
 */
#include "tools/kelbrin/text_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kelbrin::tool {

std::string writeTextFile(const std::string& path, const std::string& text) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return std::string("cannot write: ") + std::strerror(errno);
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  int error = written ? 0 : errno;
  // Buffered bytes may reach the disk only on closing, so a full disk can first show here; an
  // earlier error is kept.
  if (std::fclose(file) != 0 && error == 0) error = errno;
  if (!written || error != 0) {
    std::remove(path.c_str());
    return std::string("cannot write: ") + std::strerror(error != 0 ? error : EIO);
  }
  return "";
}

}  // namespace kelbrin::tool
