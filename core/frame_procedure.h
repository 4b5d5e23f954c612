#pragma once
// The per-frame procedure: measure, compose, decide, write the output.

#include <cstdint>

#include "core/bitmap_view.h"
#include "core/frame_pass.h"
#include "core/shift_settings.h"

namespace kelbrin {

// What one frame measured, for callers that report it.
struct FrameMeasures {
  uint64_t sourceComb;
  uint64_t shiftedComb;
  float shiftRatio;
};

// Signed percentage between the two comb sums, rounded to single precision:
// +100 * source / shifted when the composition is less combed, otherwise
// -100 * shifted / source (-100 for equal sums). A zero divisor counts as 1,
// and two zero sums give -100, so the result is always finite.
float shiftRatioOf(uint64_t sourceComb, uint64_t shiftedComb);

// Whether a frame's percentage passes a threshold (strictly; compared exactly,
// not after rounding the thresholds to float).
bool isDecisive(float shiftRatio, int32_t engageThreshold, int32_t revertThreshold);

// The state after a frame with `shiftRatio`, given the state before it and the
// previous frame's percentage: startShifted at frame 0; otherwise a decisive
// frame whose percentage has the previous one's sign sets the state by that
// sign (positive: Shifted); any other frame keeps it.
uint8_t decideState(uint8_t shifted, int32_t frameNumber, float shiftRatio, float lastRatio,
                    const ShiftSettings& settings);

// Processes one frame: `output` receives the field-shifted composition of
// `source` and `previous` (Shifted) or a copy of `source` (Normal), and the
// state line when showState is set. The decided state is returned and left in
// settings.shifted. `previousRatio` is the percentage of the frame before, kept
// by the caller per filter instance (0 for a fresh one, so the first frame it
// sees cannot change the state unless it is frame 0); it is set to this
// frame's percentage. All three views have the size of
// `source`; `previous.data` may be null (its rows are then interpolated, as at
// frame 0). Pictures with no rows or columns are left untouched.
//
// One fused pass with the process's kernels writes the output the previous
// decision predicts; the even rows are rewritten when the decision changes.
// Every level gives the scalar level's results (processFrameReference).
uint8_t processFrame(const BitmapView& source, const BitmapView& previous, const BitmapView& output,
                     int32_t frameNumber, ShiftSettings& settings, float& previousRatio,
                     FrameMeasures* measures = nullptr);

// The same with the given kernels (tests force each level).
uint8_t processFrameWith(const FramePassKernels& kernels, const BitmapView& source,
                         const BitmapView& previous, const BitmapView& output, int32_t frameNumber,
                         ShiftSettings& settings, float& previousRatio,
                         FrameMeasures* measures = nullptr);

// The same with the scalar level, whose pass is the reference kernels one
// step after another: the reference every fast level is proven against.
uint8_t processFrameReference(const BitmapView& source, const BitmapView& previous,
                              const BitmapView& output, int32_t frameNumber,
                              ShiftSettings& settings, float& previousRatio,
                              FrameMeasures* measures = nullptr);

constexpr Pixel kShiftedLine = 0x00FF0000;  // red
constexpr Pixel kNormalLine = 0x0000FF00;   // green

}  // namespace kelbrin
