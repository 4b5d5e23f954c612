#pragma once
// The look-ahead decision: for every frame, what to output of three choices
// (the frame as it came, or a field-shifted composition taking the top or
// the bottom field from the frame before), chosen with hindsight as the
// cheapest path of states over the frames around it. Every frame costs what
// the state it is given costs there and every change of state costs a
// penalty.
//
// Besides film (one of the three choices per frame) the path has states for
// what no re-pairing repairs frame by frame:
// - interlaced video, whose two fields are two moments: every frame left as
//   it came. Its sign is that the frame as it came and one composition comb
//   alike while the other composition combs far more.
// - 3:2 pulldown, which repeats a field of every other picture: re-paired in
//   its own pattern of five frames (two of them from the frame before), in
//   either field order and any of the five phases.
//
// The path is searched over a window bounded by construction:
// kDecisionHistory frames before the frame and kDecisionLag after it, from a
// free start, so a frame's decision depends on those frames alone, whichever
// frames were decided before it and in whatever order.

#include <cstdint>

#include "core/frame_evidence.h"

namespace kelbrin {

// The window ahead: a frame's decision is known once this many frames have
// followed it, so a caller keeps at most this many frames (plus the one a
// composition needs) waiting. Half a second at PAL rates: the decision needs
// a few frames with motion to overcome the change penalty, and on the clips
// tried no lag of 8 or more changed any decision that mattered; 12 leaves
// room for slower material while keeping the frames held small.
constexpr int32_t kDecisionLag = 12;

// The window behind. Cheapest paths from either state meet within a few
// frames of clear evidence, after which where the search started no longer
// matters; only a calm stretch longer than this (two seconds at PAL rates)
// can leave them apart, and there, where nothing moves, the candidates look
// alike.
constexpr int32_t kDecisionHistory = 48;

constexpr int32_t kMaxDecisionWindow = kDecisionHistory + 1 + kDecisionLag;

// No frame's evidence counts beyond this: a frame whose readings are off the
// scale weighs as any frame of clear motion. Above kChangePenalty, so after
// frames that tell nothing one frame decides alone where the state goes;
// below 2 x kChangePenalty, so no single frame (a flash, a glitch) between
// frames that point the other way makes a stretch of its own.
constexpr double kEvidenceLimit = 2.5;

// What a change between the film choices costs, in units of the evidence
// (core/comb_evidence.h). A frame that pays it alone is one of clear motion;
// frames that tell nothing cost nothing either way, so after them the first
// frame that moves decides where the state goes; weak evidence that keeps
// pointing one way adds up over a few frames.
constexpr double kChangePenalty = 1.5;

// What is output of a frame.
enum Choice : uint8_t {
  kAsItCame = 0,
  kTopFromBefore = 1,     // the frame's bottom field with the frame before's top field
  kBottomFromBefore = 2,  // its top field with the frame before's bottom field
};
constexpr int32_t kFilmChoices = 3;

// The field parity (counted from the top row: 0 the top field) a choice
// takes from the frame before; -1 for kAsItCame.
inline int32_t parityOfChoice(uint8_t choice) {
  return choice == kTopFromBefore ? 0 : choice == kBottomFromBefore ? 1 : -1;
}
inline uint8_t choiceOfParity(int32_t parity) {
  return (parity & 1) ? kBottomFromBefore : kTopFromBefore;
}

// What the path found the frame to be.
enum class FrameKind : uint8_t {
  kFilm,      // one picture per frame (the choice re-pairs its fields where needed)
  kVideo,     // interlaced video: left as it came
  kPulldown,  // 3:2 pulldown: re-paired in its pattern
};

// What the decision reads of one frame, kept by callers frame by frame: a
// few numbers of its FrameEvidence.
struct FrameMeasure {
  float evidence[2];  // for the composition taking field p from the frame before
  float change[2];    // how much field p changed, per sample in 8-bit levels
  float steady[2];    // the median block's change, ditto: a cut changes every block
  float combed[2];    // the composition's comb energy per block
  uint8_t paired;     // 0: no frame before it of its picture (frame 0, a change of picture)
};

FrameMeasure frameMeasureOf(const FrameEvidence& evidence, int32_t blocks);
// A frame without a frame before it of its picture: only as it came.
FrameMeasure unpairedMeasure();
// A frame the decoder lost: it tells nothing, and follows its neighbours.
FrameMeasure lostMeasure();

// Which compositions the decision may choose.
enum class LateField : uint8_t {
  kFind,    // either
  kTop,     // the top field is late: only the bottom field from the frame before
  kBottom,  // the bottom field is late: only the top field from the frame before
};

struct WindowDecision {
  uint8_t choice;
  FrameKind kind;
  // How much more the frame's own evidence costs the next best film choice
  // than this one (negative where the path chose against the frame's own
  // evidence): how firmly the frame itself backs its choice.
  float margin;
};

// Frame n's window in a clip of `frames` frames: frames first .. last.
struct FrameWindow {
  int64_t first;
  int64_t last;
};
FrameWindow decisionWindowOf(int64_t n, int64_t frames);

// The decision at window[index] of the cheapest path over window[0 ..
// count - 1] (count at most kMaxDecisionWindow; a longer run is cut at that
// many) from a free start. Of equally cheap paths the one that changes later
// wins, so a state holds through frames that tell nothing until evidence
// against it comes, and a path of nothing but such frames is film as it came.
WindowDecision decideInWindow(const FrameMeasure* window, int32_t count, int32_t index,
                              LateField late = LateField::kFind);

// The frame's evidence for re-pairing it: for the cleaner of its two
// compositions against it as it came (positive: re-pairing helps).
double repairEvidenceOf(const FrameMeasure& m);
// The evidence for `choice` against the best other choice (positive: the
// frame itself backs it).
double supportOf(const FrameMeasure& m, uint8_t choice);

// Whether the fields of a frame inside a repaired stretch (the frames before
// and after it re-paired with `choice`) lost their partners: the frame's
// composition combs far more than theirs, with no cut to explain it, as
// where a frame was cut out of a field-shifted transfer or lost.
bool unpairedFields(const FrameMeasure& before, const FrameMeasure& frame,
                    const FrameMeasure& after, uint8_t choice);

}  // namespace kelbrin
