#pragma once
// What the checks and benchmarks of a kernel family share, in the manner of
// checkasm: the family's table walked level by level, every fast level run
// beside the reference, levels this CPU lacks skipped with a message, and
// one seed for every random case of a run.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <string>

#include "core/cpu_features.h"
#include "core/kernel_levels.h"

namespace kelbrin::test {

// The seed of this run's random cases, printed once; KELBRIN_SEED repeats it.
inline uint32_t testSeed() {
  static const uint32_t seed = [] {
    const char* given = std::getenv("KELBRIN_SEED");
    const uint32_t s =
        given ? static_cast<uint32_t>(std::strtoul(given, nullptr, 10)) : std::random_device{}();
    std::printf("kernel tests: seed %u (KELBRIN_SEED=%u repeats them)\n", s, s);
    return s;
  }();
  return seed;
}

// Said once per level and process: a fuzz target asks for every input.
inline void noteSkippedLevel(const char* name) {
  static std::set<std::string> told;
  if (told.insert(name).second) std::printf("%s: not on this CPU, skipped\n", name);
}

// Calls `run(level)` for the levels of `levels` from index `first` on that
// this CPU runs.
template <class Fns, class Run>
void forLevelsFrom(KernelLevels<Fns> levels, size_t first, Run&& run) {
  const uint32_t cpu = detectCpuFeatures();
  for (size_t i = first; i < levels.size(); ++i) {
    if (levelRunsWith(levels[i], cpu)) {
      run(levels[i]);
    } else {
      noteSkippedLevel(levels[i].name);
    }
  }
}

// Every level, the reference first: for checks every level must pass alike,
// and for timing every level.
template <class Fns, class Run>
void forEveryLevel(KernelLevels<Fns> levels, Run&& run) {
  forLevelsFrom(levels, 0, run);
}

// Every level but the reference: what is compared with it.
template <class Fns, class Run>
void forEachFastLevel(KernelLevels<Fns> levels, Run&& run) {
  forLevelsFrom(levels, 1, run);
}

template <class Fns>
size_t fastLevelsOnThisCpu(KernelLevels<Fns> levels) {
  size_t n = 0;
  forEachFastLevel(levels, [&](const KernelLevel<Fns>&) { ++n; });
  return n;
}

}  // namespace kelbrin::test
