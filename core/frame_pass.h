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

KELBRIN_FRAME_PASS(framePassScalar);
KELBRIN_FRAME_PASS(framePassSse2);
KELBRIN_FRAME_PASS(framePassAvx2);

using FramePassFn = KELBRIN_FRAME_PASS((*));

// Rewrites the even rows of `output` for the other outcome: those of the
// field-shifted frame when `shifted` is set, the source's otherwise.
void rewriteEvenRows(const BitmapView& source, const BitmapView& previous, int32_t frameNumber,
                     const BitmapView& output, uint8_t shifted);

struct FieldKernels {
  FramePassFn framePass;
  const char* name;  // the instruction-set level, for tests and benchmarks
};

// The fastest kernels this CPU runs among those `allowedFeatures` (CpuFeature
// bits) permits: scalar first, upgraded one level at a time. 0 forces the
// scalar reference.
FieldKernels selectFieldKernels(uint32_t allowedFeatures);

// selectFieldKernels(kCpuAll), chosen on first use and kept for the process.
const FieldKernels& activeFieldKernels();

}  // namespace kelbrin
