#pragma once
// The field-shifted frame of any planar or packed pixel format, one plane at a
// time. A plane is rows of bytes; samples are 1 byte, or 2 bytes for 9- to
// 16-bit samples (native little-endian words). A packed format (bgr0, yuyv)
// is one plane whose rows hold all its components.
//
// One plain scalar reference, and fast levels that must match it in every
// byte, chosen once per process like the frame pass (frame_pass.h).

#include <cstddef>
#include <cstdint>

#include "core/kernel_levels.h"

namespace kelbrin {

// One plane of a picture: `rows` rows of `rowBytes` bytes, row r at data + r * pitch
// (pitch signed). data may be null in a missing previous frame.
struct PlaneView {
  uint8_t* data;
  int32_t rowBytes;
  int32_t rows;
  ptrdiff_t pitch;
};

inline uint8_t* planeRow(const PlaneView& plane, int32_t r) {
  return plane.data + static_cast<ptrdiff_t>(r) * plane.pitch;
}

// The field-shifted plane into `output`: rows whose index has the parity `fieldParity` (0 or 1)
// come from `previous` (copied) when previous.data is set, otherwise they are interpolated from
// `source`: the per-sample mean, rounded down, of source rows r-1 and r+1, where a missing
// neighbour is replaced by the other one (row 0 takes row 1 twice; a last row without a row
// below takes the row above twice) and a one-row plane takes row 0 itself. All other rows are
// copies of `source`. Samples are `sampleBytes` (1, or 2 for 9- to 16-bit samples in native
// little-endian 16-bit words) wide; rowBytes is a multiple of sampleBytes. `source` gives the
// size; `previous` and `output` have the same size, each its own pitch; output overlaps neither.
//
// Only the lowest bit of fieldParity counts. A plane with no rows or no bytes per row is left
// alone (its views are not read).
#define KELBRIN_COMPOSE_PLANE(name)                                                      \
  void name(const PlaneView& source, const PlaneView& previous, const PlaneView& output, \
            int32_t fieldParity, int32_t sampleBytes)

// The public entry: the process's fastest level.
KELBRIN_COMPOSE_PLANE(composeShiftedPlane);

using ComposePlaneFn = KELBRIN_COMPOSE_PLANE((*));

struct PlaneKernels {
  ComposePlaneFn composePlane;
};

// The plane composition's levels (kernel_levels.h), the scalar reference
// first; the same instruction sets as framePassLevels().
KernelLevels<PlaneKernels> planeKernelLevels();

}  // namespace kelbrin
