#pragma once
// What a frame's comb energies (core/comb_energy.h) say about the choice
// between the frame as it came and its field-shifted composition: one
// number, the evidence for the composition, in the units the look-ahead
// decision weighs (core/lookahead_decision.h).
//
// Per block, d = (energy as it came) - (energy of the composition): positive
// where the composition is the cleaner one. Two readings of the d's, which
// fail on different pictures:
//
// - extremes: the blocks that differ most each way, kCombExtremeShare of all
//   blocks, summed and compared as a log ratio. Motion combs where things
//   move, so the wrong candidate owns the extremes: one small moving object
//   in a still, grainy scene is enough. Coding and grain spread over every
//   block, so they barely reach the extremes; interlaced coding makes every
//   block of the composition a little worse (it mixes two coded pictures),
//   which a sum over all blocks would take for evidence.
// - agreement: sum(d) / sqrt(sum(d^2)), how consistently the blocks point
//   one way, weighted by how far (a z score where the d's are noise). Slow
//   motion over a picture of fine structure that combs both candidates moves
//   every block a little the same way, which the extremes, each only a little
//   larger one way, tell less firmly. It is the one that coding misleads,
//   so it only tips frames the extremes leave close.
//
// Each reading counts fully beyond a dead zone and a little within it, and
// the evidence is their weighted sum.

#include <cstdint>

namespace kelbrin {

// The share of blocks read as the extremes each way (at least kCombExtremesMin).
constexpr double kCombExtremeShare = 0.01;
constexpr int32_t kCombExtremesMin = 4;

struct CombEvidence {
  double sourceEnergy;   // the frame as it came, all blocks
  double shiftedEnergy;  // its composition
  double extremes;       // ln of the extremes' ratio (positive: for the composition)
  double agreement;      // sum(d) / sqrt(sum(d^2))
  double evidence;       // for the composition, in the decision's units; 0: nothing to tell
};

// How many blocks are read as the extremes each way, of `blocks`.
int32_t combExtremesOf(int32_t blocks);

// From the energies of `blocks` blocks (combEnergyBlocks); `scratch` holds
// 2 * combExtremesOf(blocks) entries and is overwritten. No blocks: all zero.
CombEvidence combEvidenceOf(const uint32_t* sourceBlocks, const uint32_t* shiftedBlocks,
                            int32_t blocks, int64_t* scratch);

// The evidence from the two readings.
double evidenceOfReadings(double extremes, double agreement);

}  // namespace kelbrin
