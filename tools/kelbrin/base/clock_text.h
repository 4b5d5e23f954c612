#pragma once
// Times as the tool's progress lines show them.

#include <chrono>
#include <cstdio>
#include <string>

namespace kelbrin::tool {

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// "m:ss", rounded to the second.
inline std::string clockText(double seconds) {
  const long s = static_cast<long>(seconds + 0.5);
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  return text;
}

}  // namespace kelbrin::tool
