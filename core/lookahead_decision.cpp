/*
 * Turns signed evidence into a cost per state, bounds the frames that count, and finds the
 * cheapest path of states by dynamic programming. Nothing is kept between calls.
 */
#include "core/lookahead_decision.h"

#include <cmath>

namespace kelbrin {

StateCosts costsOfEvidence(double evidence) {
  if (!std::isfinite(evidence)) return StateCosts{0.0, 0.0};
  const double e = evidence > kEvidenceLimit    ? kEvidenceLimit
                   : evidence < -kEvidenceLimit ? -kEvidenceLimit
                                                : evidence;
  return StateCosts{e > 0 ? e : 0.0, e < 0 ? -e : 0.0};
}

// For n = 100 of 105 frames the window is 52 .. 104. The final check keeps n inside even when
// frames is too small.
FrameWindow decisionWindowOf(int64_t n, int64_t frames) {
  const int64_t first = n > kDecisionHistory ? n - kDecisionHistory : 0;
  const int64_t last = n + kDecisionLag < frames ? n + kDecisionLag : frames - 1;
  return FrameWindow{first, last < n ? n : last};
}

uint8_t windowedState(const StateCosts* costs, int32_t count, int32_t index, double penalty) {
  if (count > kMaxDecisionWindow) count = kMaxDecisionWindow;
  if (count <= 0 || index < 0 || index >= count) return kNormal;
  // Written negated so that NaN also becomes 0.
  if (!(penalty > 0)) penalty = 0.0;
  // from[i][s]: the state before frame i on the cheapest path that has
  // state s at frame i. On a tie the path changes here, later than the other.
  uint8_t from[kMaxDecisionWindow][2];
  double acc[2] = {0.0, 0.0};
  for (int32_t i = 0; i < count; ++i) {
    const double here[2] = {costs[i].normal, costs[i].shifted};
    double next[2];
    for (int s = 0; s < 2; ++s) {
      if (i == 0) {
        from[i][s] = static_cast<uint8_t>(s);
        next[s] = here[s];
        continue;
      }
      const double stay = acc[s];
      const double change = acc[1 - s] + penalty;
      from[i][s] = static_cast<uint8_t>(stay < change ? s : 1 - s);
      next[s] = (stay < change ? stay : change) + here[s];
    }
    acc[0] = next[0];
    acc[1] = next[1];
  }
  // The state values double as indices into from. With penalty 1.5 and costs {0, 2}, {2.5, 0}, the
  // totals end at {2.5, 1.5}: Shifted wins, and walking back gives Normal for frame 0.
  uint8_t s = acc[1] < acc[0] ? kShifted : kNormal;
  for (int32_t i = count - 1; i > index; --i) s = from[i][s];
  return s;
}

}  // namespace kelbrin
