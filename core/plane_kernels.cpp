/*
 * Lists the plane composition kernels this build has and forwards composeShiftedPlane to the one
 * chosen for the process.
 */
#include "core/plane_kernels.h"

#include "core/cpu_features.h"
#include "core/plane_kernels_impl.h"

namespace kelbrin {

namespace {

// Order matters: selectKernelLevel keeps the last entry that the CPU can run, and entry 0 is the
// reference.
constexpr KernelLevel<PlaneKernels> kLevels[] = {
    {"scalar", 0, {composeShiftedPlaneScalar}},
#if defined(__i386__) || defined(__x86_64__)
    {"sse2", kCpuSse2, {composeShiftedPlaneSse2}},
    {"avx2", kCpuSse2 | kCpuAvx2, {composeShiftedPlaneAvx2}},
#endif
};

}  // namespace

KernelLevels<PlaneKernels> planeKernelLevels() {
  return kLevels;
}

KELBRIN_COMPOSE_PLANE(composeShiftedPlane) {
  activeKernelLevel(planeKernelLevels())
      .fns.composePlane(source, previous, output, fieldParity, sampleBytes);
}

}  // namespace kelbrin
