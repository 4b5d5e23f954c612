#include "core/plane_kernels.h"

#include <atomic>

#include "core/cpu_features.h"

namespace kelbrin {

namespace {

// Levels from slowest to fastest, as the frame pass's; a level is taken when
// the CPU has all of its features.
struct Level {
  uint32_t needs;
  PlaneKernels kernels;
};
constexpr Level kLevels[] = {
    {0, {composeShiftedPlaneScalar, "scalar"}},
#if defined(__i386__) || defined(__x86_64__)
    {kCpuSse2, {composeShiftedPlaneSse2, "sse2"}},
    {kCpuSse2 | kCpuAvx2, {composeShiftedPlaneAvx2, "avx2"}},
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

PlaneKernels selectPlaneKernels(uint32_t allowedFeatures) {
  return kLevels[bestLevel(allowedFeatures)].kernels;
}

const PlaneKernels& activePlaneKernels() {
  // Chosen once per process; two first calls racing store the same level.
  static std::atomic<int> level{-1};
  int chosen = level.load(std::memory_order_relaxed);
  if (chosen < 0) {
    chosen = bestLevel(kCpuAll);
    level.store(chosen, std::memory_order_relaxed);
  }
  return kLevels[chosen].kernels;
}

KELBRIN_COMPOSE_PLANE(composeShiftedPlane) {
  activePlaneKernels().composePlane(source, previous, output, fieldParity, sampleBytes);
}

}  // namespace kelbrin
