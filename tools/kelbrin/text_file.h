#pragma once
// Small text files the tool writes at the end of a run (script, plot).

#include <string>

namespace kelbrin::tool {

// Writes `text` to `path`, replacing the file. Empty on success, else what went
// wrong ("cannot write: <reason>"); a file that could not be written whole is
// removed again.
std::string writeTextFile(const std::string& path, const std::string& text);

}  // namespace kelbrin::tool
