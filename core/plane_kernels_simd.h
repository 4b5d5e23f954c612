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
// Copied rows are memcpy; the interpolated rows are the only arithmetic.

#include <cstring>

#include "core/field_kernels.h"
#include "core/plane_kernels.h"

namespace kelbrin {
namespace {

// The mean of two rows over `n` bytes, a multiple of the sample size. Rows of
// at least one vector end with a vector that overlaps the one before: it
// lands on a sample boundary (n and kBytes are both multiples of the sample
// size) and rewrites a few bytes with the same values.
template <class Ops, bool Words>
void meanRows(const uint8_t* upper, const uint8_t* lower, uint8_t* out, int32_t n) {
  using V = typename Ops::V;
  constexpr int32_t kBytes = Ops::kBytes;
  const auto mean = [](V a, V b) { return Words ? Ops::mean16(a, b) : Ops::mean8(a, b); };
  if (n < kBytes) {
    meanOfRowsScalar(upper, lower, out, n, Words ? 2 : 1);
    return;
  }
  int32_t x = 0;
  for (; x + 2 * kBytes <= n; x += 2 * kBytes) {
    const V m0 = mean(Ops::load(upper + x), Ops::load(lower + x));
    const V m1 = mean(Ops::load(upper + x + kBytes), Ops::load(lower + x + kBytes));
    Ops::store(out + x, m0);
    Ops::store(out + x + kBytes, m1);
  }
  if (x + kBytes <= n) {
    Ops::store(out + x, mean(Ops::load(upper + x), Ops::load(lower + x)));
    x += kBytes;
  }
  if (x < n) {
    x = n - kBytes;
    Ops::store(out + x, mean(Ops::load(upper + x), Ops::load(lower + x)));
  }
}

template <class Ops>
void composePlaneSimd(const PlaneView& source, const PlaneView& previous, const PlaneView& output,
                      int32_t fieldParity, int32_t sampleBytes) {
  const int32_t rows = source.rows;
  const int32_t rowBytes = source.rowBytes;
  if (rows <= 0 || rowBytes <= 0) return;
  const size_t copyBytes = static_cast<size_t>(rowBytes);
  const bool words = sampleBytes == 2;
  // The whole samples of a row, as the reference's interpolated rows.
  const int32_t meanBytes = words ? rowBytes & ~1 : rowBytes;
  for (int32_t r = 0; r < rows; ++r) {
    uint8_t* out = planeRow(output, r);
    if ((r & 1) != (fieldParity & 1)) {
      std::memcpy(out, planeRow(source, r), copyBytes);
      continue;
    }
    if (previous.data) {
      std::memcpy(out, planeRow(previous, r), copyBytes);
      continue;
    }
    const int32_t upper = upperNeighbour(r, rows);
    const int32_t lower = lowerNeighbour(r, rows);
    if (upper == lower) {
      // A row's mean with itself is the row: the edges and one-row planes.
      std::memcpy(out, planeRow(source, upper), static_cast<size_t>(meanBytes));
    } else if (words) {
      meanRows<Ops, true>(planeRow(source, upper), planeRow(source, lower), out, meanBytes);
    } else {
      meanRows<Ops, false>(planeRow(source, upper), planeRow(source, lower), out, meanBytes);
    }
  }
}

}  // namespace
}  // namespace kelbrin
