#include "core/comb_energy.h"

#include "core/cpu_features.h"

namespace kelbrin {
namespace {

// Levels from slowest to fastest.
constexpr KernelLevel<CombKernels> kLevels[] = {
    {0, {combEnergyBlocksScalar, "scalar"}},
#if defined(__i386__) || defined(__x86_64__)
    {kCpuSse2, {combEnergyBlocksSse2, "sse2"}},
    {kCpuSse2 | kCpuAvx2, {combEnergyBlocksAvx2, "avx2"}},
#endif
};

}  // namespace

CombKernels selectCombKernels(uint32_t allowedFeatures) {
  return selectKernelLevel(kLevels, allowedFeatures);
}

const CombKernels& activeCombKernels() {
  return activeKernelLevel(kLevels);
}

KELBRIN_COMB_ENERGY_BLOCKS(combEnergyBlocks) {
  activeCombKernels().energyBlocks(current, previous, previousParity, sampleBytes, shift,
                                   sourceBlocks, shiftedBlocks);
}

}  // namespace kelbrin
