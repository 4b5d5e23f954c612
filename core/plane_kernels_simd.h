#pragma once
// The plane composition, written once over a set of vector primitives and
// instantiated per instruction set (plane_kernels_sse2.cpp, _avx2.cpp). Only
// those files include this header: everything here has internal linkage, so
// each instantiation keeps the instructions of its own file's flags.
//
// A primitives set `Ops` gives: `V`, the vector type; `kBytes`, bytes per
// vector; unaligned `load`/`store`; `mean8` and `mean16`, the per-sample mean
// rounded down of bytes and of 16-bit words.
//
// Copied rows are plain vector copies; the interpolated rows are the only
// arithmetic.

#include <xmmintrin.h>

#include <cstring>

#include "core/field_kernels.h"
#include "core/plane_kernels_impl.h"

namespace kelbrin {
namespace {

// Calls `step(x)` for the vectors of a row of n >= kBytes bytes, the last one
// overlapping the one before when n is not a multiple of kBytes: it starts on
// a sample boundary (n and kBytes are both multiples of the sample size) and
// rewrites a few bytes with the same values. Meanwhile it prefetches the row
// `ahead`: each buffer is read every other row, gaps the hardware prefetcher
// does not follow.
template <class Ops, class Step>
void forEachVector(int32_t n, const uint8_t* ahead, Step step) {
  constexpr int32_t kLine = 64;
  static_assert(kLine % Ops::kBytes == 0, "whole vectors per cache line");
  int32_t x = 0;
  for (; x + kLine <= n; x += kLine) {
    _mm_prefetch(reinterpret_cast<const char*>(ahead + x), _MM_HINT_T0);
    for (int32_t v = 0; v < kLine; v += Ops::kBytes) step(x + v);
  }
  for (; x + Ops::kBytes <= n; x += Ops::kBytes) step(x);
  if (x < n) step(n - Ops::kBytes);
}

template <class Ops>
void copyRow(const uint8_t* from, const uint8_t* ahead, uint8_t* out, int32_t n) {
  if (n < Ops::kBytes) {
    std::memcpy(out, from, static_cast<size_t>(n));
    return;
  }
  forEachVector<Ops>(n, ahead, [&](int32_t x) { Ops::store(out + x, Ops::load(from + x)); });
}

template <class Ops, bool Words>
void meanRows(const uint8_t* upper, const uint8_t* lower, const uint8_t* ahead, uint8_t* out,
              int32_t n) {
  if (n < Ops::kBytes) {
    meanOfRowsScalar(upper, lower, out, n, Words ? 2 : 1);
    return;
  }
  forEachVector<Ops>(n, ahead, [&](int32_t x) {
    const typename Ops::V a = Ops::load(upper + x), b = Ops::load(lower + x);
    Ops::store(out + x, Words ? Ops::mean16(a, b) : Ops::mean8(a, b));
  });
}

template <class Ops>
void composePlaneSimd(const PlaneView& source, const PlaneView& previous, const PlaneView& output,
                      int32_t fieldParity, int32_t sampleBytes) {
  const int32_t rows = source.rows;
  const int32_t rowBytes = source.rowBytes;
  if (rows <= 0 || rowBytes <= 0) return;
  const bool words = sampleBytes == 2;
  // The whole samples of a row, as the reference's interpolated rows.
  const int32_t meanBytes = words ? rowBytes & ~1 : rowBytes;
  // The row two below in the same buffer: the next one read from it.
  const auto ahead = [rows](const PlaneView& plane, int32_t r) {
    return planeRow(plane, r + 2 < rows ? r + 2 : r);
  };
  for (int32_t r = 0; r < rows; ++r) {
    uint8_t* out = planeRow(output, r);
    if ((r & 1) != (fieldParity & 1)) {
      copyRow<Ops>(planeRow(source, r), ahead(source, r), out, rowBytes);
      continue;
    }
    if (previous.data) {
      copyRow<Ops>(planeRow(previous, r), ahead(previous, r), out, rowBytes);
      continue;
    }
    const int32_t upper = upperNeighbour(r, rows);
    const int32_t lower = lowerNeighbour(r, rows);
    if (upper == lower) {
      // A row's mean with itself is the row: the edges and one-row planes.
      copyRow<Ops>(planeRow(source, upper), ahead(source, upper), out, meanBytes);
    } else if (words) {
      meanRows<Ops, true>(planeRow(source, upper), planeRow(source, lower), ahead(source, lower),
                          out, meanBytes);
    } else {
      meanRows<Ops, false>(planeRow(source, upper), planeRow(source, lower), ahead(source, lower),
                           out, meanBytes);
    }
  }
}

}  // namespace
}  // namespace kelbrin
