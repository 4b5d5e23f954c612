#include "core/plane_kernels.h"

#include "core/cpu_features.h"

namespace kelbrin {

namespace {

// Levels from slowest to fastest.
constexpr KernelLevel<PlaneKernels> kLevels[] = {
    {0, {composeShiftedPlaneScalar, "scalar"}},
#if defined(__i386__) || defined(__x86_64__)
    {kCpuSse2, {composeShiftedPlaneSse2, "sse2"}},
    {kCpuSse2 | kCpuAvx2, {composeShiftedPlaneAvx2, "avx2"}},
#endif
};

}  // namespace

PlaneKernels selectPlaneKernels(uint32_t allowedFeatures) {
  return selectKernelLevel(kLevels, allowedFeatures);
}

const PlaneKernels& activePlaneKernels() {
  return activeKernelLevel(kLevels);
}

KELBRIN_COMPOSE_PLANE(composeShiftedPlane) {
  activePlaneKernels().composePlane(source, previous, output, fieldParity, sampleBytes);
}

}  // namespace kelbrin
