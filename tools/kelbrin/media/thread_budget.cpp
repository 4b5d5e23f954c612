/*
 * Turns an environment variable into a thread count, parsed on the first call and kept for the
 * life of the process.
 */
#include "tools/kelbrin/media/thread_budget.h"

#include <cstdlib>

namespace kelbrin::tool {

int codecThreads() {
  static const int threads = [] {
    const char* text = std::getenv(kThreadsVariable);
    if (!text || !*text) return 0;
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    return *end == '\0' && n >= 1 && n <= kMostThreads ? static_cast<int>(n) : 0;
  }();
  return threads;
}

}  // namespace kelbrin::tool
