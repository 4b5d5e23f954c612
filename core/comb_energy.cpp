/*
 * Routes each combEnergyBlocks call to the active level of a table that lists the scalar reference
 * first, passing the arguments on unchanged.
 */
#include "core/comb_energy.h"

#include "core/comb_energy_impl.h"
#include "core/cpu_features.h"

namespace kelbrin {
namespace {

// Off x86 only the scalar entry remains, so nothing here refers to the SSE2 or AVX2 functions.
constexpr KernelLevel<CombKernels> kLevels[] = {
    {"scalar", 0, {combEnergyBlocksScalar}},
#if defined(__i386__) || defined(__x86_64__)
    {"sse2", kCpuSse2, {combEnergyBlocksSse2}},
    {"avx2", kCpuSse2 | kCpuAvx2, {combEnergyBlocksAvx2}},
#endif
};

}  // namespace

KernelLevels<CombKernels> combEnergyLevels() {
  return kLevels;
}

KELBRIN_COMB_ENERGY_BLOCKS(combEnergyBlocks) {
  activeKernelLevel(combEnergyLevels())
      .fns.energyBlocks(current, previous, sampleBytes, shift, blocks);
}

}  // namespace kelbrin
