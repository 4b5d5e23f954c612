#pragma once
// Combed samples counted block by block, for the look-ahead decision: on one
// plane (luma) of a frame as it came and of its field-shifted composition with
// the previous frame, both counted in one sweep.
//
// A sample is combed when it lies outside the range of the samples directly
// above and below it by more than a threshold. Coding noise and grain rarely
// push a sample that far out of both neighbours at once, while the fields of
// two different pictures do it all along every moving edge; and such combing
// gathers in the blocks where things move, while noise spreads over all of
// them. Counting per block lets the decision set each frame's own noise level
// apart (combExcessOf) instead of summing it in, which is what makes the two
// candidates tell apart after interlaced MPEG-2 coding too.
//
// One plain scalar reference, and fast levels that must match it in every
// count, chosen once per process like the frame pass.

#include <cstddef>
#include <cstdint>

#include "core/plane_kernels.h"

namespace kelbrin {

// Blocks are kCombBlock samples wide and kCombBlock centre rows high. Centre
// rows are 1 .. rows-2 (each needs a row above and below); only whole blocks
// are counted, so the right and bottom remainders (less than a block) are not.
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

// Threshold for 8-bit samples. Interlaced MPEG-2 at DVD rates and film grain
// leave most samples within a few levels of their neighbours' range; 6 to 12
// told the candidates apart equally well on the clips tried, 8 is the middle.
// Samples of more bits scale it (combThresholdFor).
constexpr int32_t kCombThreshold8 = 8;

inline int32_t combThresholdFor(int32_t bitDepth) {
  return bitDepth > 8 ? kCombThreshold8 << (bitDepth - 8) : kCombThreshold8;
}

// Counts, block by block (row-major, combBlocksAcross per row), the combed
// samples of `current` into sourceBlocks and of its field-shifted composition
// into shiftedBlocks: the composition's rows whose index has the parity
// `previousParity` (only its lowest bit counts) come from `previous`, the
// others from `current`. For frames stored bottom-up as the host stores them
// and seen top row first, previousParity = (rows - 1) % 2 gives the plug-in's
// composition (the previous frame's even stored rows).
//
// A sample b with neighbours a (above) and c (below) is combed when
// b > max(a, c) + threshold or b < min(a, c) - threshold. Samples are
// `sampleBytes` wide: 1, or 2 (native 16-bit words, any bit depth). rowBytes is
// a multiple of sampleBytes; `previous` has the size of `current`, with its
// own pitch; both must have data when any block is counted. Every count is at
// most kCombBlock * kCombBlock. Both arrays hold combBlockCount entries.
#define KELBRIN_COUNT_COMBED_BLOCKS(name)                                                \
  void name(const PlaneView& current, const PlaneView& previous, int32_t previousParity, \
            int32_t sampleBytes, int32_t threshold, uint16_t* sourceBlocks,              \
            uint16_t* shiftedBlocks)

// The public entry: the process's fastest level.
KELBRIN_COUNT_COMBED_BLOCKS(countCombedBlocks);

// The reference, and the fast levels it is proven against. The fast levels
// hand negative thresholds to the reference.
KELBRIN_COUNT_COMBED_BLOCKS(countCombedBlocksScalar);
KELBRIN_COUNT_COMBED_BLOCKS(countCombedBlocksSse2);
KELBRIN_COUNT_COMBED_BLOCKS(countCombedBlocksAvx2);

using CountCombedBlocksFn = KELBRIN_COUNT_COMBED_BLOCKS((*));

struct CombKernels {
  CountCombedBlocksFn countBlocks;
  const char* name;  // the instruction-set level, for tests and benchmarks
};

// The fastest level this CPU runs among those `allowedFeatures` (CpuFeature
// bits) permits; 0 forces the scalar reference. The same levels as
// selectFieldKernels.
CombKernels selectCombKernels(uint32_t allowedFeatures);

// selectCombKernels(kCpuAll), chosen on first use and kept for the process.
const CombKernels& activeCombKernels();

// How much more combed each candidate is than the frame's noise, from the
// block counts: the floor is m + 3 * sqrt(m) + 2 (rounded down), m the median
// over the blocks either candidate has any combed sample in of the smaller of
// their two counts, i.e. the combing both share (noise, grain, fine texture),
// plus three standard deviations of a count of that size; each candidate's
// excess is the sum over blocks of what its count has above the floor. Black
// borders and flat areas do not pull the floor down, as they would a median
// over all blocks.
struct CombExcess {
  uint64_t source;   // excess of the frame as it came
  uint64_t shifted;  // excess of its field-shifted composition
  uint32_t floor;
};

CombExcess combExcessOf(const uint16_t* sourceBlocks, const uint16_t* shiftedBlocks,
                        int32_t blocks);

// The evidence for the composition: ln((source + k) / (shifted + k)) with
// k = blocks / 4 (a quarter of a combed sample per block, so that frames with
// almost no combing weigh almost nothing); positive when the composition is
// the cleaner one. 0 without blocks.
double combEvidence(const CombExcess& excess, int32_t blocks);

}  // namespace kelbrin
