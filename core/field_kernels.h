#pragma once
// The two pixel kernels, in their plain scalar form: the reference that the
// fused frame pass (frame_pass.h) must match bit for bit.

#include <cstdint>

#include "core/bitmap_view.h"

namespace kelbrin {

// Comb sum of a picture: for every stored row y from h-20 down to 21 and every
// column, |(Y[y] + Y[y+2]) / 2 - Y[y+1]| (rounded down). Reads stored rows 21
// to h-18 only. 0 for pictures with fewer than 41 rows or no columns. The sum
// is 64-bit: a 4K frame overflows 32 bits.
#define KELBRIN_MEASURE_COMB(name) uint64_t name(const BitmapView& picture)

// Rows 0-20 and the last 17 are never looked at, so the window of middle rows
// y = h-20 .. 21 is empty below 41 rows.
constexpr int32_t kFirstMeasuredRow = 21;
constexpr int32_t kLastMeasuredRowFromEnd = 18;  // the last row read is h - 18
constexpr int32_t kMinMeasuredRows = 41;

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

// Per-channel average of two pixels, rounded down, top byte 0.
inline Pixel averagePixel(Pixel upper, Pixel lower) {
  Pixel out = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    const uint32_t a = (upper >> shift) & 0xFF;
    const uint32_t b = (lower >> shift) & 0xFF;
    out |= ((a + b) / 2) << shift;
  }
  return out;
}

// The source rows an interpolated even row `i` averages: the rows above and
// below, the one that exists standing in for both at the picture's edges, and
// row 0 itself in a one-row picture.
inline int32_t upperNeighbour(int32_t i, int32_t h) {
  return i > 0 ? i - 1 : (i + 1 < h ? i + 1 : i);
}
inline int32_t lowerNeighbour(int32_t i, int32_t h) {
  return i + 1 < h ? i + 1 : (i > 0 ? i - 1 : i);
}

// Whether the even rows of the field-shifted frame come from `previous`:
// only after frame 0, and only when there is a previous frame.
inline bool takesPreviousRows(int32_t frameNumber, const BitmapView& previous) {
  return frameNumber > 0 && previous.data != nullptr;
}

}  // namespace kelbrin
