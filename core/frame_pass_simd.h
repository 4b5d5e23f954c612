#pragma once
// The fused frame pass, written once over a set of vector primitives and
// instantiated per instruction set (field_kernels_sse2.cpp, _avx2.cpp). Only
// those files include this header: everything here has internal linkage, so
// each instantiation keeps the instructions of its own file's flags.
//
// A primitives set `Ops` gives: `V`, the vector type; `kPixels`, pixels per
// vector (a 16-bit vector holds twice as many brightness values); load/store
// of pixels (unaligned) and of brightness (aligned); `brightness(lo, hi)`,
// R+G+B of 2 x kPixels pixels as 16-bit lanes, in an order that only has to
// be the same for every row; `average(a, b)`, per-channel mean rounded down
// with the top byte 0; `mean(a, c)`, (a + c) / 2 of 16-bit lanes;
// `absoluteDifference`; `add16`; `widen(lanes16)`, pairwise sums into 32-bit
// lanes; `add32`; `sumLanes`, the 32-bit lanes added up; `zero()`.

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/field_kernels.h"
#include "core/frame_pass_impl.h"

namespace kelbrin {
namespace {

// Columns per strip. The comb measure compares vertical neighbours only, so a
// frame is processed in strips of this many columns and the brightness rows
// kept for the next two rows fit on the stack (48 KiB) for any width; one strip
// covers a 4K row, whose frame a narrower strip would sweep twice.
constexpr int32_t kStrip = 4096;

// Comb terms are summed in 16-bit lanes for up to kBlock vectors (32 x 765
// stays below 32768), then into 32-bit lanes.
constexpr int kBlock = 32;

int32_t combTerm(int32_t a, int32_t b, int32_t c) {
  return std::abs((a + c) / 2 - b);
}

// Where an even row of the field-shifted frame comes from: a row of the
// previous frame, or the average of two source rows.
struct EvenRow {
  const Pixel* previous;  // null: interpolated
  const Pixel* upper;
  const Pixel* lower;
  Pixel pixel(int32_t x) const { return previous ? previous[x] : averagePixel(upper[x], lower[x]); }
};

template <class Ops, bool FromPrevious>
typename Ops::V evenPixels(const EvenRow& even, int32_t x) {
  return FromPrevious ? Ops::load(even.previous + x)
                      : Ops::average(Ops::load(even.upper + x), Ops::load(even.lower + x));
}

// Brightness rows of the source and the field-shifted frame for the three
// rows a comb term spans. The field-shifted frame's odd rows are the
// source's, so only its even rows have storage of their own. Rows are padded
// so that no two start a multiple of 4 KiB apart: a load that aliases a
// recent store that way waits for it.
struct BrightnessRows {
  static constexpr int32_t kStride = kStrip + 32;
  alignas(32) uint16_t y[6][kStride];
  uint16_t* sourceRow(int32_t i) { return y[i % 3]; }
  uint16_t* shiftedRow(int32_t i) { return i % 2 ? y[i % 3] : y[3 + i % 3]; }
};

// One row outside the measured window: only written.
template <class Ops>
void copyRow(const Pixel* src, const EvenRow* even, bool writeShifted, Pixel* out, int32_t n) {
  if (!even || !writeShifted) {
    std::memcpy(out, src, static_cast<size_t>(n) * sizeof(Pixel));
  } else if (even->previous) {
    std::memcpy(out, even->previous, static_cast<size_t>(n) * sizeof(Pixel));
  } else {
    int32_t x = 0;
    for (; x + Ops::kPixels <= n; x += Ops::kPixels) {
      Ops::store(out + x, evenPixels<Ops, false>(*even, x));
    }
    for (; x < n; ++x) out[x] = even->pixel(x);
  }
}

enum RowKind { kOddRow, kEvenFromPrevious, kEvenInterpolated };

// One measured row `i` of a strip: written, its brightness kept, and, from the
// third measured row on, the comb terms of the three rows ending at it summed.
// Of rows i-2, i-1 and i, the field-shifted frame shares with the source the
// odd ones: in an odd row the mean of the outer two, in an even row the middle.
template <class Ops, RowKind Kind, bool WriteShifted, bool Combine>
void measuredRow(const Pixel* src, const EvenRow& even, Pixel* out, int32_t n, int32_t i,
                 BrightnessRows& rows, FrameSums& sums) {
  using V = typename Ops::V;
  constexpr bool kEven = Kind != kOddRow;
  constexpr bool kFromPrevious = Kind == kEvenFromPrevious;
  constexpr int32_t kStep = 2 * Ops::kPixels;
  uint16_t* sourceNow = rows.sourceRow(i);
  uint16_t* shiftedNow = rows.shiftedRow(i);
  const uint16_t* sourceA = rows.sourceRow(i + 1);  // row i - 2
  const uint16_t* sourceB = rows.sourceRow(i + 2);  // row i - 1
  const uint16_t* shiftedA = rows.shiftedRow(Combine ? i - 2 : i);
  const uint16_t* shiftedB = rows.shiftedRow(Combine ? i - 1 : i);
  V source16 = Ops::zero(), shifted16 = Ops::zero();
  V source32 = Ops::zero(), shifted32 = Ops::zero();
  int32_t x = 0;
  int block = 0;
  for (; x + kStep <= n; x += kStep) {
    const V s0 = Ops::load(src + x);
    const V s1 = Ops::load(src + x + Ops::kPixels);
    const V sourceY = Ops::brightness(s0, s1);
    Ops::store(sourceNow + x, sourceY);
    V shiftedY = sourceY;
    if (kEven) {
      const V c0 = evenPixels<Ops, kFromPrevious>(even, x);
      const V c1 = evenPixels<Ops, kFromPrevious>(even, x + Ops::kPixels);
      shiftedY = Ops::brightness(c0, c1);
      Ops::store(shiftedNow + x, shiftedY);
      Ops::store(out + x, WriteShifted ? c0 : s0);
      Ops::store(out + x + Ops::kPixels, WriteShifted ? c1 : s1);
    } else {
      Ops::store(out + x, s0);
      Ops::store(out + x + Ops::kPixels, s1);
    }
    if (Combine) {
      if (kEven) {
        const V middle = Ops::load(sourceB + x);
        source16 = Ops::add16(
            source16, Ops::absoluteDifference(Ops::mean(Ops::load(sourceA + x), sourceY), middle));
        shifted16 = Ops::add16(
            shifted16,
            Ops::absoluteDifference(Ops::mean(Ops::load(shiftedA + x), shiftedY), middle));
      } else {
        const V outer = Ops::mean(Ops::load(sourceA + x), sourceY);
        source16 = Ops::add16(source16, Ops::absoluteDifference(outer, Ops::load(sourceB + x)));
        shifted16 = Ops::add16(shifted16, Ops::absoluteDifference(outer, Ops::load(shiftedB + x)));
      }
      if (++block == kBlock) {
        source32 = Ops::add32(source32, Ops::widen(source16));
        shifted32 = Ops::add32(shifted32, Ops::widen(shifted16));
        source16 = shifted16 = Ops::zero();
        block = 0;
      }
    }
  }
  if (Combine) {
    sums.sourceComb += Ops::sumLanes(Ops::add32(source32, Ops::widen(source16)));
    sums.shiftedComb += Ops::sumLanes(Ops::add32(shifted32, Ops::widen(shifted16)));
  }
  for (; x < n; ++x) {
    const Pixel s = src[x];
    const Pixel c = kEven ? even.pixel(x) : s;
    out[x] = kEven && WriteShifted ? c : s;
    const int32_t sourceY = static_cast<int32_t>(brightness(s));
    const int32_t shiftedY = static_cast<int32_t>(brightness(c));
    sourceNow[x] = static_cast<uint16_t>(sourceY);
    shiftedNow[x] = static_cast<uint16_t>(shiftedY);
    if (Combine) {
      sums.sourceComb += static_cast<uint32_t>(combTerm(sourceA[x], sourceB[x], sourceY));
      sums.shiftedComb += static_cast<uint32_t>(combTerm(shiftedA[x], shiftedB[x], shiftedY));
    }
  }
}

template <class Ops>
using MeasuredRowFn = void (*)(const Pixel*, const EvenRow&, Pixel*, int32_t, int32_t,
                               BrightnessRows&, FrameSums&);

template <class Ops, RowKind Kind>
MeasuredRowFn<Ops> measuredRowFor(bool writeShifted, bool combine) {
  if (writeShifted) {
    return combine ? measuredRow<Ops, Kind, true, true> : measuredRow<Ops, Kind, true, false>;
  }
  return combine ? measuredRow<Ops, Kind, false, true> : measuredRow<Ops, Kind, false, false>;
}

template <class Ops>
MeasuredRowFn<Ops> measuredRowFor(RowKind kind, bool writeShifted, bool combine) {
  switch (kind) {
    case kOddRow:
      return measuredRowFor<Ops, kOddRow>(writeShifted, combine);
    case kEvenFromPrevious:
      return measuredRowFor<Ops, kEvenFromPrevious>(writeShifted, combine);
    default:
      return measuredRowFor<Ops, kEvenInterpolated>(writeShifted, combine);
  }
}

template <class Ops>
FrameSums framePassSimd(const BitmapView& source, const BitmapView& previous, int32_t frameNumber,
                        const BitmapView& output, uint8_t writeShifted) {
  FrameSums sums{0, 0};
  const int32_t w = source.w;
  const int32_t h = source.h;
  if (w <= 0 || h <= 0) return sums;
  const bool havePrevious = takesPreviousRows(frameNumber, previous);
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
        copyRow<Ops>(src, isEven ? &even : nullptr, writeShifted != 0, out, n);
        continue;
      }
      const RowKind kind = !isEven ? kOddRow : havePrevious ? kEvenFromPrevious : kEvenInterpolated;
      measuredRowFor<Ops>(kind, writeShifted != 0, i >= firstMeasured + 2)(src, even, out, n, i,
                                                                           rows, sums);
    }
  }
  return sums;
}

}  // namespace
}  // namespace kelbrin
