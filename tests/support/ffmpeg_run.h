#pragma once
// The ffmpeg program, found when the build was configured, run in a test's
// folder; and the rule that skips a test made of its files without it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace kelbrin::test {

inline bool haveFfmpeg() {
  return !std::string(FFMPEG_BINARY).empty();
}

// ffmpeg with `args` in `dir`, quiet but for errors, replacing what it
// writes; true when it succeeded.
inline bool runFfmpeg(const std::filesystem::path& dir, const std::string& args) {
  const std::string command =
      "cd '" + dir.string() + "' && '" FFMPEG_BINARY "' -nostdin -loglevel error -y " + args;
  return std::system(command.c_str()) == 0;
}

}  // namespace kelbrin::test

// In a test body: the test is skipped where there is no ffmpeg program.
#define NEEDS_FFMPEG()                                                              \
  do {                                                                              \
    if (!::kelbrin::test::haveFfmpeg()) GTEST_SKIP() << "needs the ffmpeg program"; \
  } while (false)
