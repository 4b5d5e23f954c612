/*
 * Holds the table of combed-block counters, scalar, SSE2 and AVX2, and sends each
 * countCombedBlocks call to the level chosen for the process.
 */
#include "core/comb_blocks.h"

#include "core/cpu_features.h"

namespace kelbrin {
namespace {

// Levels from slowest to fastest.
constexpr KernelLevel<CombKernels> kLevels[] = {
    {0, {countCombedBlocksScalar, "scalar"}},
#if defined(__i386__) || defined(__x86_64__)
    {kCpuSse2, {countCombedBlocksSse2, "sse2"}},
    {kCpuSse2 | kCpuAvx2, {countCombedBlocksAvx2, "avx2"}},
#endif
};

}  // namespace

// The scalar row asks for no CPU feature, so a level is found even with 0 allowed.
CombKernels selectCombKernels(uint32_t allowedFeatures) {
  return selectKernelLevel(kLevels, allowedFeatures);
}

const CombKernels& activeCombKernels() {
  return activeKernelLevel(kLevels);
}

KELBRIN_COUNT_COMBED_BLOCKS(countCombedBlocks) {
  activeCombKernels().countBlocks(current, previous, previousParity, sampleBytes, threshold,
                                  sourceBlocks, shiftedBlocks);
}

}  // namespace kelbrin
