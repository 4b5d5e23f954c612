/*
 * Keeps a running tally of evidence for and against the decision over each stretch of frames with
 * the same choice. doubtFrame grows the open stretch, and a new choice closes it and opens the
 * next. Closing judges the stretch and records it if doubtful, so finishDoubts must run before
 * doubtsLine for the last stretch to count.
 */
#include "tools/kelbrin/decide/doubts.h"

#include <algorithm>

#include "core/lookahead_decision.h"
#include "tools/kelbrin/decide/segments.h"

namespace kelbrin::tool {
namespace {

void found(DecisionDoubts& d, const DoubtRange& range) {
  if (d.count < kShownDoubts) {
    d.shown[d.count++] = range;
  } else {
    ++d.more;
  }
}

// The weak test comes first, so a stretch is recorded once at most. Both ends are inclusive:
// frames 216 to 239 make 24.
void closeStretch(DecisionDoubts& d) {
  if (!d.open) return;
  // Video and pulldown are what they are: no doubt of a film choice.
  if (d.state >= kFilmChoices) {
    d.open = false;
    return;
  }
  if (d.changedInto && d.support < weakSupport()) {
    found(d, DoubtRange{d.first, d.last, true});
  } else if (d.last - d.first + 1 >= kMixedFrames && d.against >= 2 * kChangePenalty &&
             4 * d.against >= d.support) {
    found(d, DoubtRange{d.first, d.last, false});
  }
  d.open = false;
}

}  // namespace

double weakSupport() {
  return 2 * kEvidenceLimit;
}

void doubtFrame(DecisionDoubts& d, int64_t n, uint8_t choice, double support) {
  if (d.open && choice != d.state) {
    closeStretch(d);
    // Stays set from here on, so only the run's first stretch is exempt from the weak test.
    d.changedInto = true;
  }
  if (!d.open) {
    d.open = true;
    d.state = choice;
    d.first = n;
    d.support = d.against = 0;
  }
  d.last = n;
  // The evidence for the stretch's choice, each frame weighed as the
  // decision weighs it.
  const double e = std::clamp(support, -kEvidenceLimit, kEvidenceLimit);
  if (e > 0) d.support += e;
  if (e < 0) d.against -= e;
}

void finishDoubts(DecisionDoubts& d) {
  closeStretch(d);
}

std::string doubtsLine(const DecisionDoubts& d) {
  // `more` grows only once `shown` is full, so a zero count means nothing was found.
  if (d.count == 0) return std::string();
  std::string line = "unsure:";
  for (const bool weak : {true, false}) {
    std::string ranges;
    for (int i = 0; i < d.count; ++i) {
      if (d.shown[i].weak != weak) continue;
      ranges += (ranges.empty() ? " " : ", ") + framesText(d.shown[i].first, d.shown[i].last);
    }
    if (ranges.empty()) continue;
    // "unsure:" is 7 characters; anything longer means the weak group is already written.
    if (line.size() > 7) line += ";";
    line += weak ? " weak evidence at frames" : " evidence both ways at frames";
    line += ranges;
  }
  if (d.more > 0) line += "; and " + std::to_string(d.more) + " more";
  return line + " (see --plot or --stats)";
}

}  // namespace kelbrin::tool
