/*
 * Plain one-pixel-at-a-time versions of the comb measure and the field-shifted composition. The
 * measure only reads a picture and the composition only writes one, so a caller composes first and
 * then measures the result. Even rows go through composeEvenRow, which can also be called for a
 * single row.
 */
#include <cstdlib>
#include <cstring>

#include "core/field_kernels.h"
#include "core/frame_pass_impl.h"

namespace kelbrin {

KELBRIN_MEASURE_COMB(measureCombScalar) {
  const int32_t w = picture.w;
  const int32_t h = picture.h;
  if (w <= 0 || h < kMinMeasuredRows) return 0;
  uint64_t combSum = 0;
  // At h = 41 the only pass is y = 21, reading rows 21 to 23, the last being h - 18.
  for (int32_t y = h - 20; y >= kFirstMeasuredRow; --y) {
    const Pixel* rowA = rowOf(picture, y);
    const Pixel* rowB = rowOf(picture, y + 1);
    const Pixel* rowC = rowOf(picture, y + 2);
    for (int32_t x = 0; x < w; ++x) {
      const int32_t a = static_cast<int32_t>(brightness(rowA[x]));
      const int32_t b = static_cast<int32_t>(brightness(rowB[x]));
      const int32_t c = static_cast<int32_t>(brightness(rowC[x]));
      // The sum is never negative, so the division rounds down: a = 10, c = 13, b = 20 give m = 11
      // and a term of 9.
      const int32_t m = (a + c) / 2;
      combSum += static_cast<uint32_t>(std::abs(m - b));
    }
  }
  return combSum;
}

void composeEvenRow(const BitmapView& source, const BitmapView& previous, int32_t frameNumber,
                    int32_t i, Pixel* out) {
  const int32_t w = source.w;
  const int32_t h = source.h;
  if (takesPreviousRows(frameNumber, previous)) {
    std::memcpy(out, rowOf(previous, i), static_cast<size_t>(w) * sizeof(Pixel));
    return;
  }
  // At an edge both pointers name the same row, so row 0 of a taller picture becomes row 1 with
  // the top byte cleared.
  const Pixel* upper = rowOf(source, upperNeighbour(i, h));
  const Pixel* lower = rowOf(source, lowerNeighbour(i, h));
  for (int32_t x = 0; x < w; ++x) out[x] = averagePixel(upper[x], lower[x]);
}

KELBRIN_COMPOSE_SHIFTED(composeShiftedScalar) {
  const int32_t w = source.w;
  const int32_t h = source.h;
  if (w <= 0 || h <= 0) return;
  const size_t rowBytes = static_cast<size_t>(w) * sizeof(Pixel);
  for (int32_t i = 0; i < h; ++i) {
    Pixel* out = rowOf(output, i);
    if (i % 2 == 1) {
      std::memcpy(out, rowOf(source, i), rowBytes);
    } else {
      composeEvenRow(source, previous, frameNumber, i, out);
    }
  }
}

}  // namespace kelbrin
