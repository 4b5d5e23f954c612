#pragma once
// Reading a whole small file (a list, a table) the tool was given.

#include <cstddef>
#include <string>

namespace kelbrin::tool {

// All of `fd` from where it stands into `text`, up to `most` bytes: false
// when there is more. A read error throws ToolError naming `subject`; `fd`
// stays open either way.
bool readAtMost(int fd, size_t most, const std::string& subject, std::string& text);

}  // namespace kelbrin::tool
