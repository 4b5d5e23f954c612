/*
 * Asks stat about the whole name first, so an existing "file:x.mkv" keeps its prefix.
 */
#include "tools/kelbrin/base/file_names.h"

#include <sys/stat.h>

namespace kelbrin::tool {

std::string localFileName(const std::string& name) {
  struct stat st {};
  if (name.rfind("file:", 0) != 0 || ::stat(name.c_str(), &st) == 0) return name;
  return name.substr(5);
}

}  // namespace kelbrin::tool
