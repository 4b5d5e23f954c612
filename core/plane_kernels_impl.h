#pragma once
// The plane composition level by level, and the row the reference
// interpolates: for the kernels' own files, the table and the tests' harness.
// Everything else calls composeShiftedPlane or chooses through
// planeKernelLevels().

#include <cstdint>

#include "core/plane_kernels.h"

namespace kelbrin {

KELBRIN_COMPOSE_PLANE(composeShiftedPlaneScalar);
KELBRIN_COMPOSE_PLANE(composeShiftedPlaneSse2);
KELBRIN_COMPOSE_PLANE(composeShiftedPlaneAvx2);

// One interpolated row as the reference writes it: the per-sample mean,
// rounded down, of rows `upper` and `lower`, over the whole samples of
// `rowBytes`.
void meanOfRowsScalar(const uint8_t* upper, const uint8_t* lower, uint8_t* out, int32_t rowBytes,
                      int32_t sampleBytes);

}  // namespace kelbrin
