#pragma once
// Where the look-ahead decision was unsure, told in one line of the run's
// summary so that a user knows where to look (--plot, --stats): stretches it
// changed into on weak evidence, and long stretches whose evidence pointed
// both ways. Fed the decided frames in order; memory is bounded whatever the
// length (the first kShownDoubts ranges are kept, the rest counted).

#include <cstdint>
#include <string>

namespace kelbrin::tool {

constexpr int kShownDoubts = 6;

// Evidence for a stretch changed into below this (two frames of the
// clearest evidence) is weak: it barely paid for the change.
double weakSupport();
// A stretch this long whose evidence against it sums to a quarter of that
// for it, and to more than leaving and coming back would cost, is mixed.
constexpr int64_t kMixedFrames = 24;

struct DoubtRange {
  int64_t first, last;
  bool weak;  // changed into on weak evidence; otherwise evidence both ways
};

struct DecisionDoubts {
  // The open stretch.
  bool open = false;
  uint8_t state = 0;
  int64_t first = 0, last = 0;
  bool changedInto = false;  // it followed a change of state
  double support = 0, against = 0;
  // What was found.
  DoubtRange shown[kShownDoubts];
  int count = 0;     // in `shown`
  int64_t more = 0;  // beyond it
};

// Frame `n` (0, 1, ... in order), decided `choice`, with the look-ahead's
// evidence for it against the best other choice (supportOf; 0 where it had
// none).
void doubtFrame(DecisionDoubts& doubts, int64_t n, uint8_t choice, double support);

// No more frames: the open stretch is weighed too.
void finishDoubts(DecisionDoubts& doubts);

// "unsure: weak evidence at frames 30-41, 117-125; evidence both ways at
// frames 216-249 (see --plot or --stats)"; empty when nothing was found.
std::string doubtsLine(const DecisionDoubts& doubts);

}  // namespace kelbrin::tool
