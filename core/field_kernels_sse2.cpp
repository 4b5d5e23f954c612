// The fused frame pass with SSE2, the baseline of both builds.

#include <emmintrin.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/field_kernels.h"
#include "core/frame_pass.h"

namespace kelbrin {
namespace {

// Columns per strip. The comb measure compares vertical neighbours only, so a
// frame is processed in strips of this many columns and the brightness rows
// kept for the next two rows fit on the stack (24 KiB) for any width.
constexpr int32_t kStrip = 2048;

__m128i load(const Pixel* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
void store(Pixel* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}
__m128i load(const uint16_t* p) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
}
void store(uint16_t* p, __m128i v) {
  _mm_store_si128(reinterpret_cast<__m128i*>(p), v);
}

// Brightness of 4 pixels as 32-bit lanes: blue and red side by side in 16-bit
// halves summed by one multiply-add, then green.
__m128i brightness4(__m128i p) {
  const __m128i blueRed = _mm_and_si128(p, _mm_set1_epi32(0x00FF00FF));
  const __m128i green = _mm_and_si128(_mm_srli_epi32(p, 8), _mm_set1_epi32(0xFF));
  return _mm_add_epi32(_mm_madd_epi16(blueRed, _mm_set1_epi16(1)), green);
}

// Brightness of 8 pixels as 16-bit lanes (at most 765).
__m128i brightness8(__m128i lo, __m128i hi) {
  return _mm_packs_epi32(brightness4(lo), brightness4(hi));
}

// |(a + c) / 2 - b| for 8 columns, summed in pairs into 4 x 32-bit lanes.
__m128i combPairs(__m128i a, __m128i b, __m128i c) {
  const __m128i mean = _mm_srli_epi16(_mm_add_epi16(a, c), 1);
  const __m128i d = _mm_sub_epi16(mean, b);
  const __m128i absolute = _mm_max_epi16(d, _mm_sub_epi16(_mm_setzero_si128(), d));
  return _mm_madd_epi16(absolute, _mm_set1_epi16(1));
}

uint64_t sumLanes(__m128i v) {
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(v));
}

// Per-channel average rounded down, top byte 0: (a & b) + (a ^ b) / 2.
__m128i average(__m128i a, __m128i b) {
  const __m128i half =
      _mm_srli_epi16(_mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(static_cast<char>(0xFE))), 1);
  return _mm_and_si128(_mm_add_epi8(_mm_and_si128(a, b), half), _mm_set1_epi32(0x00FFFFFF));
}

int32_t combTerm(int32_t a, int32_t b, int32_t c) {
  return std::abs((a + c) / 2 - b);
}

// Where an even row of the field-shifted frame comes from: a row of the
// previous frame, or the average of two source rows.
struct EvenRow {
  const Pixel* previous;  // null: interpolated
  const Pixel* upper;
  const Pixel* lower;
  __m128i at(int32_t x) const {
    return previous ? load(previous + x) : average(load(upper + x), load(lower + x));
  }
  Pixel pixel(int32_t x) const { return previous ? previous[x] : averagePixel(upper[x], lower[x]); }
};

// Brightness rows of the source and the field-shifted frame for the three
// rows a comb term spans. The field-shifted frame's odd rows are the
// source's, so only its even rows have storage of their own.
struct BrightnessRows {
  alignas(16) uint16_t source[3][kStrip];
  alignas(16) uint16_t shiftedEven[3][kStrip];
  uint16_t* sourceRow(int32_t i) { return source[i % 3]; }
  uint16_t* shiftedRow(int32_t i) { return i % 2 ? source[i % 3] : shiftedEven[i % 3]; }
};

// One row outside the measured window: only written.
void copyRow(const Pixel* src, const EvenRow* even, bool writeShifted, Pixel* out, int32_t n) {
  if (!even || !writeShifted) {
    std::memcpy(out, src, static_cast<size_t>(n) * sizeof(Pixel));
  } else if (even->previous) {
    std::memcpy(out, even->previous, static_cast<size_t>(n) * sizeof(Pixel));
  } else {
    int32_t x = 0;
    for (; x + 4 <= n; x += 4) store(out + x, even->at(x));
    for (; x < n; ++x) out[x] = even->pixel(x);
  }
}

// One measured row `i` of a strip: written, its brightness kept, and, from the
// third measured row on, the comb terms of the row pair above it summed.
template <bool Even, bool WriteShifted, bool Combine>
void measuredRow(const Pixel* src, const EvenRow& even, Pixel* out, int32_t n, int32_t i,
                 BrightnessRows& rows, FrameSums& sums) {
  uint16_t* sourceNow = rows.sourceRow(i);
  uint16_t* shiftedNow = rows.shiftedRow(i);
  const uint16_t* sourceA = rows.sourceRow(i + 1);  // row i - 2
  const uint16_t* sourceB = rows.sourceRow(i + 2);  // row i - 1
  const uint16_t* shiftedA = rows.shiftedRow(Combine ? i - 2 : i);
  const uint16_t* shiftedB = rows.shiftedRow(Combine ? i - 1 : i);
  __m128i sourceSum = _mm_setzero_si128();
  __m128i shiftedSum = _mm_setzero_si128();
  int32_t x = 0;
  for (; x + 8 <= n; x += 8) {
    const __m128i s0 = load(src + x);
    const __m128i s1 = load(src + x + 4);
    const __m128i sourceY = brightness8(s0, s1);
    store(sourceNow + x, sourceY);
    __m128i shiftedY = sourceY;
    if (Even) {
      const __m128i c0 = even.at(x);
      const __m128i c1 = even.at(x + 4);
      shiftedY = brightness8(c0, c1);
      store(shiftedNow + x, shiftedY);
      store(out + x, WriteShifted ? c0 : s0);
      store(out + x + 4, WriteShifted ? c1 : s1);
    } else {
      store(out + x, s0);
      store(out + x + 4, s1);
    }
    if (Combine) {
      sourceSum =
          _mm_add_epi32(sourceSum, combPairs(load(sourceA + x), load(sourceB + x), sourceY));
      shiftedSum =
          _mm_add_epi32(shiftedSum, combPairs(load(shiftedA + x), load(shiftedB + x), shiftedY));
    }
  }
  for (; x < n; ++x) {
    const Pixel s = src[x];
    const Pixel c = Even ? even.pixel(x) : s;
    out[x] = Even && WriteShifted ? c : s;
    const int32_t sourceY = static_cast<int32_t>(brightness(s));
    const int32_t shiftedY = static_cast<int32_t>(brightness(c));
    sourceNow[x] = static_cast<uint16_t>(sourceY);
    shiftedNow[x] = static_cast<uint16_t>(shiftedY);
    if (Combine) {
      sums.sourceComb += static_cast<uint32_t>(combTerm(sourceA[x], sourceB[x], sourceY));
      sums.shiftedComb += static_cast<uint32_t>(combTerm(shiftedA[x], shiftedB[x], shiftedY));
    }
  }
  sums.sourceComb += sumLanes(sourceSum);
  sums.shiftedComb += sumLanes(shiftedSum);
}

using MeasuredRowFn = void (*)(const Pixel*, const EvenRow&, Pixel*, int32_t, int32_t,
                               BrightnessRows&, FrameSums&);

// Indexed by [even][writeShifted][combine].
constexpr MeasuredRowFn kMeasuredRows[2][2][2] = {
    {{measuredRow<false, false, false>, measuredRow<false, false, true>},
     {measuredRow<false, true, false>, measuredRow<false, true, true>}},
    {{measuredRow<true, false, false>, measuredRow<true, false, true>},
     {measuredRow<true, true, false>, measuredRow<true, true, true>}},
};

}  // namespace

KELBRIN_FRAME_PASS(framePassSse2) {
  FrameSums sums{0, 0};
  const int32_t w = source.w;
  const int32_t h = source.h;
  if (w <= 0 || h <= 0) return sums;
  const bool havePrevious = frameNumber > 0 && previous.data != nullptr;
  const int32_t firstMeasured = h >= kMinMeasuredRows ? kFirstMeasuredRow : h;
  const int32_t lastMeasured = h - kLastMeasuredRowFromEnd;
  BrightnessRows rows;
  for (int32_t x0 = 0; x0 < w; x0 += kStrip) {
    const int32_t n = std::min(kStrip, w - x0);
    for (int32_t i = 0; i < h; ++i) {
      const Pixel* src = rowOf(source, i) + x0;
      Pixel* out = rowOf(output, i) + x0;
      const bool isEven = i % 2 == 0;
      EvenRow even{nullptr, nullptr, nullptr};
      if (isEven && havePrevious) {
        even.previous = rowOf(previous, i) + x0;
      } else if (isEven) {
        even.upper = rowOf(source, upperNeighbour(i, h)) + x0;
        even.lower = rowOf(source, lowerNeighbour(i, h)) + x0;
      }
      if (i < firstMeasured || i > lastMeasured) {
        copyRow(src, isEven ? &even : nullptr, writeShifted != 0, out, n);
        continue;
      }
      const bool combine = i >= firstMeasured + 2;
      kMeasuredRows[isEven][writeShifted != 0][combine](src, even, out, n, i, rows, sums);
    }
  }
  return sums;
}

}  // namespace kelbrin
