#pragma once
// The two pixel kernels. Every implementation of a kernel is declared from the
// same macro so that signatures cannot drift; the scalar versions are the
// reference that any faster version must match bit for bit.

#include <cstdint>

#include "core/bitmap_view.h"

namespace kelbrin {

// Comb sum of a picture: for every stored row y from h-20 down to 21 and every
// column, |(Y[y] + Y[y+2]) / 2 - Y[y+1]| (rounded down). Reads stored rows 21
// to h-18 only. 0 for pictures with fewer than 41 rows or no columns. The sum
// is 64-bit: a 4K frame overflows 32 bits.
#define KELBRIN_MEASURE_COMB(name) uint64_t name(const BitmapView& picture)

// Field-shifted frame into `output`: odd rows copied from `source`, even rows
// from `previous` when frameNumber > 0 and previous.data is set; otherwise the
// even rows are the per-channel average (rounded down, top byte 0) of the
// source rows above and below (the one that exists, at the picture's edges).
// `source` gives the size; `previous` and `output` have the same size, each
// with its own pitch. `output` must not overlap the inputs.
#define KELBRIN_COMPOSE_SHIFTED(name)                                                  \
  void name(const BitmapView& source, const BitmapView& previous, int32_t frameNumber, \
            const BitmapView& output)

KELBRIN_MEASURE_COMB(measureCombScalar);
KELBRIN_COMPOSE_SHIFTED(composeShiftedScalar);

using MeasureCombFn = KELBRIN_MEASURE_COMB((*));
using ComposeShiftedFn = KELBRIN_COMPOSE_SHIFTED((*));

// CPU feature bits that an implementation may need. Only the scalar level
// exists so far; faster levels slot into selectFieldKernels.
enum CpuFeature : uint32_t { kCpuAll = ~0u };

struct FieldKernels {
  MeasureCombFn measureComb;
  ComposeShiftedFn composeShifted;
};

// The best kernels allowed by `allowedFeatures` on this CPU, scalar first and
// upgraded one level at a time. Pass 0 to force the reference.
FieldKernels selectFieldKernels(uint32_t allowedFeatures);

inline uint64_t measureComb(const BitmapView& picture) {
  return measureCombScalar(picture);
}
inline void composeShifted(const BitmapView& source, const BitmapView& previous,
                           int32_t frameNumber, const BitmapView& output) {
  composeShiftedScalar(source, previous, frameNumber, output);
}

}  // namespace kelbrin
