#pragma once
// The look-ahead decision: for every frame, the frame as it came (Normal) or
// its field-shifted composition (Shifted), chosen with hindsight as the
// cheapest path of states over the frames around it, where every frame costs
// what the state it is given costs there and every change of state costs a
// penalty. The path is searched over a window bounded by construction:
// kDecisionHistory frames before the frame and kDecisionLag after it, from a
// free start, so a frame's state depends on those frames alone, whichever
// frames were decided before it and in whatever order.

#include <cstdint>

#include "core/shift_settings.h"

namespace kelbrin {

// The window ahead: a frame's state is known once this many frames have
// followed it, so a caller keeps at most this many frames (plus the one a
// composition needs) waiting. Half a second at PAL rates: the decision needs
// a few frames with motion to overcome the change penalty, and on the clips
// tried no lag of 8 or more changed any decision that mattered; 12 leaves
// room for slower material while keeping the frames held small.
constexpr int32_t kDecisionLag = 12;

// The window behind. Cheapest paths from either state meet within a few
// frames of clear evidence, after which where the search started no longer
// matters; only a calm stretch longer than this (two seconds at PAL rates)
// can leave them apart, and there, where nothing moves, the two candidates
// look alike.
constexpr int32_t kDecisionHistory = 48;

constexpr int32_t kMaxDecisionWindow = kDecisionHistory + 1 + kDecisionLag;

// What a change of state costs, in units of the evidence
// (core/comb_evidence.h). A frame that pays it alone is one of clear motion;
// frames that tell nothing cost nothing either way, so after them the first
// frame that moves decides where the state goes; weak evidence that keeps
// pointing one way adds up over a few frames.
constexpr double kChangePenalty = 1.5;

// No frame's evidence counts beyond this: a frame whose readings are off the
// scale weighs as any frame of clear motion. Above kChangePenalty, so after
// frames that tell nothing one frame decides alone where the state goes;
// below 2 x kChangePenalty, so no single frame (a flash, a cut, a glitch)
// between frames that point the other way makes a stretch of its own.
constexpr double kEvidenceLimit = 2.5;

// What each state costs at one frame.
struct StateCosts {
  double normal;
  double shifted;
};

// The costs of a frame's evidence for the composition (positive: the
// composition is the cleaner one): the state the evidence speaks against pays
// its size, limited to kEvidenceLimit. No evidence (0, or not finite) costs
// both states nothing: such a frame follows its neighbours.
StateCosts costsOfEvidence(double evidence);

// Frame n's window in a clip of `frames` frames: frames first .. last.
struct FrameWindow {
  int64_t first;
  int64_t last;
};
FrameWindow decisionWindowOf(int64_t n, int64_t frames);

// The state at costs[index] of the cheapest path over costs[0 .. count - 1]
// (count at most kMaxDecisionWindow; a longer run is cut at that many) from
// a free start. Of equally cheap paths the one that changes later wins, so a
// state holds through frames that tell nothing until evidence against it
// comes, and a path of nothing but such frames is Normal.
uint8_t windowedState(const StateCosts* costs, int32_t count, int32_t index,
                      double penalty = kChangePenalty);

}  // namespace kelbrin
