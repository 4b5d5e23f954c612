#include <cstdlib>
#include <cstring>

#include "core/field_kernels.h"

namespace kelbrin {

namespace {

// Rows 0-20 and the last 17 are never looked at, so the window of middle rows
// y = h-20 .. 21 is empty below 41 rows.
constexpr int32_t kFirstMeasuredRow = 21;
constexpr int32_t kMinMeasuredRows = 41;

Pixel averagePixel(Pixel upper, Pixel lower) {
  Pixel out = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    const uint32_t a = (upper >> shift) & 0xFF;
    const uint32_t b = (lower >> shift) & 0xFF;
    out |= ((a + b) / 2) << shift;
  }
  return out;
}

}  // namespace

KELBRIN_MEASURE_COMB(measureCombScalar) {
  const int32_t w = picture.w;
  const int32_t h = picture.h;
  if (w <= 0 || h < kMinMeasuredRows) return 0;
  uint64_t combSum = 0;
  for (int32_t y = h - 20; y >= kFirstMeasuredRow; --y) {
    const Pixel* rowA = rowOf(picture, y);
    const Pixel* rowB = rowOf(picture, y + 1);
    const Pixel* rowC = rowOf(picture, y + 2);
    for (int32_t x = 0; x < w; ++x) {
      const int32_t a = static_cast<int32_t>(brightness(rowA[x]));
      const int32_t b = static_cast<int32_t>(brightness(rowB[x]));
      const int32_t c = static_cast<int32_t>(brightness(rowC[x]));
      const int32_t m = (a + c) / 2;
      combSum += static_cast<uint32_t>(std::abs(m - b));
    }
  }
  return combSum;
}

KELBRIN_COMPOSE_SHIFTED(composeShiftedScalar) {
  const int32_t w = source.w;
  const int32_t h = source.h;
  if (w <= 0 || h <= 0) return;
  const size_t rowBytes = static_cast<size_t>(w) * sizeof(Pixel);
  const bool havePrevious = frameNumber > 0 && previous.data != nullptr;
  for (int32_t i = 0; i < h; ++i) {
    Pixel* out = rowOf(output, i);
    if (i % 2 == 1) {
      std::memcpy(out, rowOf(source, i), rowBytes);
    } else if (havePrevious) {
      std::memcpy(out, rowOf(previous, i), rowBytes);
    } else {
      // At the edges the one neighbour that exists stands in for both; a
      // one-row picture has none and averages row 0 with itself.
      const bool hasAbove = i > 0;
      const bool hasBelow = i + 1 < h;
      const Pixel* upper = rowOf(source, hasAbove ? i - 1 : (hasBelow ? i + 1 : i));
      const Pixel* lower = rowOf(source, hasBelow ? i + 1 : (hasAbove ? i - 1 : i));
      for (int32_t x = 0; x < w; ++x) out[x] = averagePixel(upper[x], lower[x]);
    }
  }
}

FieldKernels selectFieldKernels(uint32_t /*allowedFeatures*/) {
  return FieldKernels{measureCombScalar, composeShiftedScalar};
}

}  // namespace kelbrin
