#pragma once
// The comb energy, written once over sets of vector primitives and
// instantiated per instruction set (comb_energy_sse2.cpp, _avx2.cpp). Only
// those files include this header: everything here has internal linkage, so
// each instantiation keeps the instructions of its own file's flags.
//
// A primitives set `Ops` measures `kBlocks` blocks side by side: `Row`, one
// row of them as 8-bit samples and their pairs' sums; `load(p, shift)` reads
// one (bytes, or words by their top 8 bits); `around(a, c)` the sum A + C of
// the pairs of the rows above and below; `Sum` an accumulator; `add(s, b,
// ac)` adds the squares of 2B - AC (pmaddwd: a pair's residual fits 11
// signed bits, two squares 21, a block's 64 squares 26); `addDifference(s,
// b, p)` adds the samples' |b - p|; `storeSums(...)` writes a column's six
// sums (each parity's own, previous and difference) for its kBlocks blocks,
// one by one through `store(s, out)` (StoreEach) or all at once.
//
// The blocks are walked column by column through their band of rows, so that
// each row of both frames is loaded once.

#include <emmintrin.h>

#include "core/comb_energy_impl.h"

namespace kelbrin {
namespace {

// The sum of a vector's four 32-bit words.
uint32_t sumOf(__m128i s) {
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(1, 0, 3, 2)));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(2, 3, 0, 1)));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(s));
}

// A primitives set's storeSums through its store(s, out), sum by sum.
template <class Ops>
struct StoreEach {
  template <class Sum>
  static void storeSums(Sum ownOdd, Sum previousOdd, Sum differenceOdd, Sum ownEven,
                        Sum previousEven, Sum differenceEven, const CombBlockArrays& blocks,
                        size_t at) {
    Ops::store(ownOdd, blocks.own[1] + at);
    Ops::store(previousOdd, blocks.previous[1] + at);
    Ops::store(differenceOdd, blocks.difference[1] + at);
    Ops::store(ownEven, blocks.own[0] + at);
    Ops::store(previousEven, blocks.previous[0] + at);
    Ops::store(differenceEven, blocks.difference[0] + at);
  }
};

template <class Ops>
struct ParitySums {
  typename Ops::Sum own = Ops::zero(), previous = Ops::zero(), difference = Ops::zero();
};

// One centre row: `mid` the frame's own, `before` the previous frame's.
template <class Ops, class Around>
void addCentreRow(ParitySums<Ops>& s, const typename Ops::Row& mid, const typename Ops::Row& before,
                  const Around& around) {
  Ops::add(s.own, mid, around);
  Ops::add(s.previous, before, around);
  Ops::addDifference(s.difference, mid, before);
}

template <class Ops>
void measureColumn(const PlaneView& current, const PlaneView& previous, int32_t first, int32_t x,
                   int32_t shift, const CombBlockArrays& blocks, size_t at) {
  const auto row = [&](const PlaneView& p, int32_t r) {
    return Ops::load(planeRow(p, r) + x, shift);
  };
  // The band's first centre row is odd: its rows alternate parity 1 and 0.
  ParitySums<Ops> odd, even;
  typename Ops::Row up = row(current, first - 1), mid = row(current, first);
  for (int32_t r = first; r < first + kCombBlock; r += 2) {
    const typename Ops::Row down = row(current, r + 1);
    addCentreRow(odd, mid, row(previous, r), Ops::around(up, down));
    const typename Ops::Row below = row(current, r + 2);
    addCentreRow(even, down, row(previous, r + 1), Ops::around(mid, below));
    up = down;
    mid = below;
  }
  Ops::storeSums(odd.own, odd.previous, odd.difference, even.own, even.previous, even.difference,
                 blocks, at);
}

// Main: the widest primitives; Tail: one block, for what is left of a row.
template <class Main, class Tail>
void measureBlocks(const PlaneView& current, const PlaneView& previous, int32_t sampleBytes,
                   int32_t shift, const CombBlockArrays& blocks) {
  static_assert(Tail::kBlocks == 1, "the tail measures one block at a time");
  const int32_t across = combBlocksAcross(current.rowBytes / sampleBytes);
  const int32_t down = combBlocksDown(current.rows);
  const int32_t blockBytes = kCombBlock * sampleBytes;
  for (int32_t band = 0; band < down; ++band) {
    const int32_t first = band * kCombBlock + 1;
    const size_t start = static_cast<size_t>(band) * static_cast<size_t>(across);
    int32_t block = 0;
    for (; block + Main::kBlocks <= across; block += Main::kBlocks) {
      measureColumn<Main>(current, previous, first, block * blockBytes, shift, blocks,
                          start + static_cast<size_t>(block));
    }
    for (; block < across; ++block) {
      measureColumn<Tail>(current, previous, first, block * blockBytes, shift, blocks,
                          start + static_cast<size_t>(block));
    }
  }
}

}  // namespace
}  // namespace kelbrin
