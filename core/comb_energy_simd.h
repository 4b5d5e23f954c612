#pragma once
// The comb energy, written once over sets of vector primitives and
// instantiated per instruction set (comb_energy_sse2.cpp, _avx2.cpp). Only
// those files include this header: everything here has internal linkage, so
// each instantiation keeps the instructions of its own file's flags.
//
// A primitives set `Ops` measures `kBlocks` blocks side by side: `Row`, one
// row of them as signed 16-bit samples; `load(p, shift)` reads one (bytes
// widened, or words shifted and masked to 10 bits); `around(a, c)` the sum
// a + c of the rows above and below; `Sum` an accumulator; `add(s, b, ac)`
// adds the squares of 2b - ac (pmaddwd: a residual fits 11 signed bits, a
// pair of squares 23, a block's 128 squares 30); `store(s, out)` writes the
// kBlocks sums.
//
// The blocks are walked column by column through their band of rows, so that
// each row of the frame's own field is loaded once.

#include "core/comb_energy_impl.h"

namespace kelbrin {
namespace {

template <class Ops>
void measureColumn(const PlaneView& current, const PlaneView& previous, int32_t parity,
                   int32_t first, int32_t x, int32_t shift, uint32_t* source, uint32_t* shifted) {
  const auto at = [&](const PlaneView& p, int32_t r) { return planeRow(p, r) + x; };
  // The band's rows of the parity, each between two rows of the frame's own
  // field; the row below one is the row above the next.
  const int32_t start = first + ((parity - first) & 1);
  typename Ops::Row up = Ops::load(at(current, start - 1), shift);
  typename Ops::Sum s = Ops::zero(), t = Ops::zero();
  for (int32_t r = start; r < first + kCombBlock; r += 2) {
    const typename Ops::Row down = Ops::load(at(current, r + 1), shift);
    const typename Ops::Row around = Ops::around(up, down);
    Ops::add(s, Ops::load(at(current, r), shift), around);
    Ops::add(t, Ops::load(at(previous, r), shift), around);
    up = down;
  }
  Ops::store(s, source);
  Ops::store(t, shifted);
}

// Main: the widest primitives; Tail: one block, for what is left of a row.
template <class Main, class Tail>
void measureBlocks(const PlaneView& current, const PlaneView& previous, int32_t previousParity,
                   int32_t sampleBytes, int32_t shift, uint32_t* sourceBlocks,
                   uint32_t* shiftedBlocks) {
  static_assert(Tail::kBlocks == 1, "the tail measures one block at a time");
  const int32_t across = combBlocksAcross(current.rowBytes / sampleBytes);
  const int32_t down = combBlocksDown(current.rows);
  const int32_t parity = previousParity & 1;
  const int32_t blockBytes = kCombBlock * sampleBytes;
  for (int32_t band = 0; band < down; ++band) {
    const int32_t first = band * kCombBlock + 1;
    uint32_t* source = sourceBlocks + static_cast<size_t>(band) * static_cast<size_t>(across);
    uint32_t* shifted = shiftedBlocks + static_cast<size_t>(band) * static_cast<size_t>(across);
    int32_t block = 0;
    for (; block + Main::kBlocks <= across; block += Main::kBlocks) {
      measureColumn<Main>(current, previous, parity, first, block * blockBytes, shift,
                          source + block, shifted + block);
    }
    for (; block < across; ++block) {
      measureColumn<Tail>(current, previous, parity, first, block * blockBytes, shift,
                          source + block, shifted + block);
    }
  }
}

}  // namespace
}  // namespace kelbrin
