#pragma once
// The frame pass level by level, and the even row the reference composes:
// for the kernels' own files, the table and the tests' harness. Everything
// else chooses through framePassLevels().

#include <cstdint>

#include "core/bitmap_view.h"
#include "core/frame_pass.h"

namespace kelbrin {

KELBRIN_FRAME_PASS(framePassScalar);
KELBRIN_FRAME_PASS(framePassSse2);
KELBRIN_FRAME_PASS(framePassAvx2);

// One even row of the field-shifted frame, as composeShiftedScalar writes it.
void composeEvenRow(const BitmapView& source, const BitmapView& previous, int32_t frameNumber,
                    int32_t row, Pixel* out);

}  // namespace kelbrin
