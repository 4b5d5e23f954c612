#pragma once
// Comb energy block by block, for the look-ahead decision: on one plane
// (luma) of a frame as it came and of its field-shifted composition with the
// previous frame, both measured in one sweep.
//
// The two candidates share one field (the frame's own rows of the other
// parity) and differ in the rows of the previous frame's parity: the frame's
// own there, or the previous frame's. A sample b of such a row has a comb
// residual of 2b - a - c against the shared samples directly above (a) and
// below (c), twice its distance from their mean; a block's energy is the sum
// of its residuals' squares. Squaring makes the few large residuals of a
// moving edge outweigh the many small ones of noise, grain and coding, and
// structure both candidates comb alike cancels in the difference of their
// energies (core/comb_evidence.h). (The shared rows' residuals against the
// rows around them ask the same question of the same samples, at twice the
// cost: they are left out.)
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

// Samples are measured at 8 bits (bytes) or at most 10 bits (16-bit words,
// shifted right by `shift` and masked to 10 bits): a residual then fits 16
// signed bits and a block's energy 32 unsigned ones, and no precision the
// decision could use is lost.
constexpr int32_t kCombEnergyBits = 10;
inline int32_t combShiftFor(int32_t bitDepth) {
  return bitDepth > kCombEnergyBits ? bitDepth - kCombEnergyBits : 0;
}

// Measures, block by block (row-major, combBlocksAcross per row), the comb
// energy of `current` into sourceBlocks and of its field-shifted composition
// into shiftedBlocks: the composition's rows whose index has the parity
// `previousParity` (only its lowest bit counts) come from `previous`, the
// others from `current`. A block's energy sums, over its centre rows of that
// parity, (2b - a - c)^2 with b the candidate's sample and a, c those of
// `current` in the rows above and below. For frames stored bottom-up as the
// host stores them and seen top row first, previousParity = (rows - 1) % 2
// gives the plug-in's composition (the previous frame's even stored rows).
//
// Samples are `sampleBytes` wide: 1, or 2 (native 16-bit words, any bit
// depth, taken as ((word >> shift) & 1023); shift 0 to 15, only for words).
// rowBytes is a multiple of sampleBytes; `previous` has the size of
// `current`, with its own pitch; both must have data when any block is
// measured. Both arrays hold combBlockCount entries.
#define KELBRIN_COMB_ENERGY_BLOCKS(name)                                                 \
  void name(const PlaneView& current, const PlaneView& previous, int32_t previousParity, \
            int32_t sampleBytes, int32_t shift, uint32_t* sourceBlocks, uint32_t* shiftedBlocks)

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
