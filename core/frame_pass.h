#pragma once
// The fused frame pass: one sweep over the frame that reads the source and
// the previous frame once, computes both comb sums and writes the output the
// previous decision predicts. The two possible outputs differ only in their
// even rows, so a wrong guess costs a rewrite of those rows alone.
//
// Every implementation is declared from one macro and must match the
// reference kernels (field_kernels.h) bit for bit: in every output byte and
// both sums, for every size and frame number.

#include <cstdint>

#include "core/bitmap_view.h"
#include "core/kernel_levels.h"

namespace kelbrin {

struct FrameSums {
  uint64_t sourceComb;   // comb sum of the source
  uint64_t shiftedComb;  // comb sum of the field-shifted frame
};

// Measures `source` and its field-shifted frame (composeShiftedScalar's) and writes
// into `output` the field-shifted frame when `writeShifted` is set, the
// source otherwise. Views as for composeShiftedScalar.
#define KELBRIN_FRAME_PASS(name)                                                            \
  FrameSums name(const BitmapView& source, const BitmapView& previous, int32_t frameNumber, \
                 const BitmapView& output, uint8_t writeShifted)

using FramePassFn = KELBRIN_FRAME_PASS((*));

// Rewrites the even rows of `output` for the other outcome: those of the
// field-shifted frame when `shifted` is set, the source's otherwise.
void rewriteEvenRows(const BitmapView& source, const BitmapView& previous, int32_t frameNumber,
                     const BitmapView& output, uint8_t shifted);

struct FramePassKernels {
  FramePassFn framePass;
};

// The frame pass's levels (kernel_levels.h), the scalar reference first: the
// reference kernels one step after another.
KernelLevels<FramePassKernels> framePassLevels();

}  // namespace kelbrin
