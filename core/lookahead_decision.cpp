#include "core/lookahead_decision.h"

#include <cmath>

namespace kelbrin {
namespace {

// The cheapest paths over the waiting frames, starting after the anchor's
// state: paths[s][i] is frame i's state on the cheapest path that ends in
// state s; cost[s] that path's cost. A path from no anchor starts in either
// state for free. Of two equally cheap paths the one that changes later wins,
// so a state holds through frames that tell nothing (a calm scene) until
// evidence against it comes, wherever the window happens to start.
struct Paths {
  uint8_t state[2][kMaxDecisionLag + 1];
  double cost[2];
};

void searchPaths(const LookaheadDecision& d, Paths& paths) {
  uint8_t from[kMaxDecisionLag + 1][2];
  double acc[2];
  for (int32_t i = 0; i < d.count; ++i) {
    const StateCosts& c = d.window[(d.first + i) % (kMaxDecisionLag + 1)];
    const double here[2] = {c.normal, c.shifted};
    double next[2];
    for (int s = 0; s < 2; ++s) {
      double stay, change;
      if (i == 0) {
        stay = d.anchor < 0 || d.anchor == s ? 0.0 : d.penalty;
        change = stay;  // no earlier frame in the window
        from[i][s] = static_cast<uint8_t>(s);
      } else {
        stay = acc[s];
        change = acc[1 - s] + d.penalty;
        from[i][s] = static_cast<uint8_t>(stay < change ? s : 1 - s);
      }
      next[s] = (stay < change ? stay : change) + here[s];
    }
    acc[0] = next[0];
    acc[1] = next[1];
  }
  for (int end = 0; end < 2; ++end) {
    paths.cost[end] = d.count > 0 ? acc[end] : 0.0;
    uint8_t s = static_cast<uint8_t>(end);
    for (int32_t i = d.count - 1; i >= 0; --i) {
      paths.state[end][i] = s;
      s = from[i][s];
    }
  }
}

int32_t releaseFront(LookaheadDecision& d, const uint8_t* states, int32_t n, uint8_t* released) {
  for (int32_t i = 0; i < n; ++i) released[i] = states[i];
  if (n > 0) d.anchor = static_cast<int8_t>(states[n - 1]);
  d.first = (d.first + n) % (kMaxDecisionLag + 1);
  d.count -= n;
  return n;
}

}  // namespace

StateCosts costsOfEvidence(double evidence) {
  if (!std::isfinite(evidence)) return StateCosts{0.0, 0.0};
  const double e = evidence > kEvidenceLimit    ? kEvidenceLimit
                   : evidence < -kEvidenceLimit ? -kEvidenceLimit
                                                : evidence;
  return StateCosts{e > 0 ? e : 0.0, e < 0 ? -e : 0.0};
}

void resetDecision(LookaheadDecision& d, int32_t lag, double penalty) {
  d.lag = lag < 0 ? 0 : lag > kMaxDecisionLag ? kMaxDecisionLag : lag;
  d.penalty = penalty > 0 ? penalty : 0.0;
  d.count = 0;
  d.first = 0;
  d.anchor = -1;
}

int32_t pushFrameCosts(LookaheadDecision& d, const StateCosts& costs, uint8_t* released) {
  d.window[(d.first + d.count) % (kMaxDecisionLag + 1)] = costs;
  ++d.count;
  Paths paths;
  searchPaths(d, paths);
  // Frames both paths agree on are settled: every later cheapest path
  // continues one of the two.
  int32_t settled = 0;
  while (settled < d.count && paths.state[0][settled] == paths.state[1][settled]) ++settled;
  // Beyond the lag the cheapest path so far decides.
  const int end = paths.cost[1] < paths.cost[0] ? 1 : 0;
  if (d.count - settled > d.lag) settled = d.count - d.lag;
  return releaseFront(d, paths.state[end], settled, released);
}

int32_t finishDecisions(LookaheadDecision& d, uint8_t* released) {
  Paths paths;
  searchPaths(d, paths);
  const int end = paths.cost[1] < paths.cost[0] ? 1 : 0;
  return releaseFront(d, paths.state[end], d.count, released);
}

}  // namespace kelbrin
