#pragma once
// Comb energy block by block, for the look-ahead decision: on one plane
// (luma) of a frame and the frame before it, the frame as it came and both
// of its field-shifted compositions, measured in one sweep.
//
// A composition takes the rows of one field parity p from the previous frame
// and keeps the frame's own rows of the other. It and the frame as it came
// share that other field and differ in the rows of parity p: the frame's own
// there, or the previous frame's. A sample b of such a row has a comb
// residual of 2b - a - c against the shared samples directly above (a) and
// below (c), twice its distance from their mean; a block's energy is the sum
// of its residuals' squares. Squaring makes the few large residuals of a
// moving edge outweigh the many small ones of noise, grain and coding, and
// structure both candidates comb alike cancels in the difference of their
// energies (core/comb_evidence.h). (The shared rows' residuals against the
// rows around them ask the same question of the same samples, at twice the
// cost: they are left out.)
//
// The sweep also sums how far each row's samples moved from the previous
// frame's (|b - b'|), per parity: how much each field changed, which tells
// motion from stillness and a cut from motion.
//
// One plain scalar reference, and fast levels that must match it in every
// sum, chosen once per process like the frame pass.

#include <cstddef>
#include <cstdint>

#include "core/kernel_levels.h"
#include "core/plane_kernels.h"

namespace kelbrin {

// Blocks are kCombBlock samples wide and kCombBlock centre rows high. Centre
// rows are 1 .. rows-2 (each needs a row above and below); only whole blocks
// are measured, so the right and bottom remainders (less than a block) are not.
constexpr int32_t kCombBlock = 16;

inline int32_t combBlocksAcross(int32_t samplesPerRow) {
  return samplesPerRow > 0 ? samplesPerRow / kCombBlock : 0;
}
inline int32_t combBlocksDown(int32_t rows) {
  return rows > 2 ? (rows - 2) / kCombBlock : 0;
}
inline int32_t combBlockCount(int32_t samplesPerRow, int32_t rows) {
  return combBlocksAcross(samplesPerRow) * combBlocksDown(rows);
}

// Samples are measured at 8 bits: bytes as they are, 16-bit words by their
// top 8 bits (min(255, word >> shift), shift = depth - 8). The residuals are
// taken of horizontal pairs of samples (their sums): combing is a vertical
// pattern, which a pair holds twice, while the noise of its two samples
// partly cancels; and half the residuals cost half the arithmetic. A pair's
// residual then fits 11 signed bits and a block's energy 27 unsigned ones.
constexpr int32_t kCombPairs = kCombBlock / 2;
inline int32_t combShiftFor(int32_t bitDepth) {
  return bitDepth > 8 ? bitDepth - 8 : 0;
}

// Per block (row-major, combBlocksAcross per row) and per parity p, over the
// block's centre rows whose index (counted from the top row) has parity p,
// with B the sum of a pair of the frame's own samples, B' of the previous
// frame's and A, C of the frame's own pair in the rows above and below, and
// b, b' single samples:
struct CombBlockArrays {
  uint32_t* own[2];         // sum of (2B - A - C)^2: the frame as it came
  uint32_t* previous[2];    // sum of (2B' - A - C)^2: the composition taking parity p
  uint32_t* difference[2];  // sum of |b - b'| over every sample: how much field p changed
};

// Samples are `sampleBytes` wide: 1, or 2 (native 16-bit words, any bit
// depth, measured as min(255, word >> shift); shift 1 to 15, only for words).
// rowBytes is a multiple of sampleBytes; `previous` has the size of
// `current`, with its own pitch; both must have data when any block is
// measured. Every array holds combBlockCount entries.
#define KELBRIN_COMB_ENERGY_BLOCKS(name)                                              \
  void name(const PlaneView& current, const PlaneView& previous, int32_t sampleBytes, \
            int32_t shift, const CombBlockArrays& blocks)

// The public entry: the process's fastest level.
KELBRIN_COMB_ENERGY_BLOCKS(combEnergyBlocks);

using CombEnergyBlocksFn = KELBRIN_COMB_ENERGY_BLOCKS((*));

struct CombKernels {
  CombEnergyBlocksFn energyBlocks;
};

// The comb energy's levels (kernel_levels.h), the scalar reference first; the
// same instruction sets as framePassLevels().
KernelLevels<CombKernels> combEnergyLevels();

}  // namespace kelbrin
