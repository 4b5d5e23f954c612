#pragma once
// The one kind of failure the tool reports to the user.

#include <stdexcept>
#include <string>
#include <utility>

namespace kelbrin::tool {

// A failure the user sees as "kelbrin: <subject>: <message>".
struct ToolError : std::runtime_error {
  ToolError(std::string subjectName, const std::string& message)
      : std::runtime_error(message), subject(std::move(subjectName)) {}
  std::string subject;
};

}  // namespace kelbrin::tool
