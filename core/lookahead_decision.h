#pragma once
// The look-ahead decision: for every frame, the frame as it came (Normal) or
// its field-shifted composition (Shifted), chosen with hindsight as the
// cheapest path of states over the frames, where every frame costs what the
// state it is given costs there and every change of state costs a penalty.
// A two-state Viterbi search over a sliding window: a frame's state is
// released as soon as the cheapest paths ending in either state agree on it
// (they can then never disagree again), and at the latest once `lag` frames
// have followed it. A plain record with no allocation: memory is the window,
// whatever the length of the video.

#include <cstdint>

#include "core/shift_settings.h"

namespace kelbrin {

// The window: a frame's state is known at the latest when this many frames
// have followed it, so a caller keeps at most this many frames (plus the one
// a composition needs) waiting. Half a second at PAL rates: the decision
// needs a few frames with motion to overcome the change penalty, and on the
// clips tried no lag of 8 or more changed any decision that mattered; 12
// leaves room for slower material while keeping the frames held small.
constexpr int32_t kDecisionLag = 12;
constexpr int32_t kMaxDecisionLag = 64;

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

struct LookaheadDecision {
  int32_t lag;     // 0 .. kMaxDecisionLag
  double penalty;  // cost of a change of state, >= 0
  int32_t count;   // frames in the window, not yet released
  int32_t first;   // window[first] is the oldest of them (a ring)
  int8_t anchor;   // state of the last frame released; -1 before any
  StateCosts window[kMaxDecisionLag + 1];
};

// An empty decision (lag is limited to 0 .. kMaxDecisionLag, a negative
// penalty counts as 0).
void resetDecision(LookaheadDecision& decision, int32_t lag = kDecisionLag,
                   double penalty = kChangePenalty);

// Adds the next frame's costs. The states decided by it, oldest first, are
// written to `released` (room for kMaxDecisionLag + 1); returns how many.
// After the call at most `lag` frames are waiting.
int32_t pushFrameCosts(LookaheadDecision& decision, const StateCosts& costs, uint8_t* released);

// No more frames: releases every waiting frame's state as the cheapest path
// over the window decides it (equal costs: Normal). Returns how many; the decision is
// then empty, ready for more frames that continue the same path.
int32_t finishDecisions(LookaheadDecision& decision, uint8_t* released);

}  // namespace kelbrin
