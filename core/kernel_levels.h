#pragma once
// A family of kernel levels: one table per family, each entry one
// instruction-set level with the CPU features it needs and its function
// pointers, from the scalar reference (needing nothing) to the fastest.
// Adding an instruction set is one entry per table; choosing, testing and
// timing the levels all walk the same tables.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/cpu_features.h"

namespace kelbrin {

template <class Fns>
struct KernelLevel {
  const char* name;  // "scalar", "sse2", ...: for tests and benchmarks
  uint32_t needs;    // CpuFeature bits
  Fns fns;
};

// A family's table, as its header exposes it: the entries stay in the
// family's own file, where the per-level kernels are declared.
template <class Fns>
class KernelLevels {
 public:
  template <size_t N>
  constexpr KernelLevels(const KernelLevel<Fns> (&levels)[N]) : first_(levels), count_(N) {}
  const KernelLevel<Fns>* begin() const { return first_; }
  const KernelLevel<Fns>* end() const { return first_ + count_; }
  size_t size() const { return count_; }
  const KernelLevel<Fns>& operator[](size_t i) const { return first_[i]; }
  // What every other level must match.
  const KernelLevel<Fns>& reference() const { return first_[0]; }

 private:
  const KernelLevel<Fns>* first_;
  size_t count_;
};

template <class Fns>
bool levelRunsWith(const KernelLevel<Fns>& level, uint32_t features) {
  return (level.needs & features) == level.needs;
}

// The fastest level of `levels` this CPU runs among those `allowedFeatures`
// permits; 0 forces the first, the reference.
template <class Fns>
const KernelLevel<Fns>& selectKernelLevel(KernelLevels<Fns> levels, uint32_t allowedFeatures) {
  const uint32_t features = detectCpuFeatures() & allowedFeatures;
  size_t best = 0;
  for (size_t i = 1; i < levels.size(); ++i) {
    if (levelRunsWith(levels[i], features)) best = i;
  }
  return levels[best];
}

// selectKernelLevel(levels, kCpuAll), chosen on first use and kept for the
// process; two first calls racing store the same. (One choice per Fns type:
// every family has a type of its own.)
template <class Fns>
const KernelLevel<Fns>& activeKernelLevel(KernelLevels<Fns> levels) {
  static std::atomic<const KernelLevel<Fns>*> chosen{nullptr};
  const KernelLevel<Fns>* level = chosen.load(std::memory_order_relaxed);
  if (!level) {
    level = &selectKernelLevel(levels, kCpuAll);
    chosen.store(level, std::memory_order_relaxed);
  }
  return *level;
}

}  // namespace kelbrin
