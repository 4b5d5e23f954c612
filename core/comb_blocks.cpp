#include "core/comb_blocks.h"

#include <atomic>

#include "core/cpu_features.h"

namespace kelbrin {
namespace {

// Levels from slowest to fastest, as the frame pass's; a level is taken when
// the CPU has all of its features.
struct Level {
  uint32_t needs;
  CombKernels kernels;
};
constexpr Level kLevels[] = {
    {0, {countCombedBlocksScalar, "scalar"}},
#if defined(__i386__) || defined(__x86_64__)
    {kCpuSse2, {countCombedBlocksSse2, "sse2"}},
    {kCpuSse2 | kCpuAvx2, {countCombedBlocksAvx2, "avx2"}},
#endif
};
constexpr int kLevelCount = sizeof kLevels / sizeof kLevels[0];

int bestLevel(uint32_t allowedFeatures) {
  const uint32_t features = detectCpuFeatures() & allowedFeatures;
  int best = 0;
  for (int i = 1; i < kLevelCount; ++i) {
    if ((kLevels[i].needs & features) == kLevels[i].needs) best = i;
  }
  return best;
}

}  // namespace

CombKernels selectCombKernels(uint32_t allowedFeatures) {
  return kLevels[bestLevel(allowedFeatures)].kernels;
}

const CombKernels& activeCombKernels() {
  // Chosen once per process; two first calls racing store the same level.
  static std::atomic<int> level{-1};
  int chosen = level.load(std::memory_order_relaxed);
  if (chosen < 0) {
    chosen = bestLevel(kCpuAll);
    level.store(chosen, std::memory_order_relaxed);
  }
  return kLevels[chosen].kernels;
}

KELBRIN_COUNT_COMBED_BLOCKS(countCombedBlocks) {
  activeCombKernels().countBlocks(current, previous, previousParity, sampleBytes, threshold,
                                  sourceBlocks, shiftedBlocks);
}

}  // namespace kelbrin
