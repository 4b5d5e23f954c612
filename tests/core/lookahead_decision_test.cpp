// The look-ahead decision: evidence sequences and the states they give, the
// windowed decisions against the cheapest path over all paths, and the
// window's bounds.

#include "core/lookahead_decision.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace kelbrin {
namespace {

// Every frame's state from its own window over the whole sequence.
std::string decide(const std::vector<StateCosts>& costs, double penalty = kChangePenalty) {
  std::string states;
  const int64_t frames = static_cast<int64_t>(costs.size());
  for (int64_t n = 0; n < frames; ++n) {
    const FrameWindow w = decisionWindowOf(n, frames);
    const int32_t count = static_cast<int32_t>(w.last - w.first + 1);
    states +=
        windowedState(costs.data() + w.first, count, static_cast<int32_t>(n - w.first), penalty)
            ? 'S'
            : 'N';
  }
  return states;
}

std::vector<StateCosts> fromEvidence(const std::vector<double>& evidence) {
  std::vector<StateCosts> costs;
  for (const double e : evidence) costs.push_back(costsOfEvidence(e));
  return costs;
}

std::vector<double> repeat(std::vector<double> v, double e, int n) {
  v.insert(v.end(), static_cast<size_t>(n), e);
  return v;
}

TEST(LookaheadDecision, CostsOfEvidence) {
  const struct {
    double evidence, normal, shifted;
  } cases[] = {
      {0.0, 0.0, 0.0},
      {1.25, 1.25, 0.0},
      {-0.5, 0.0, 0.5},
      {9.0, kEvidenceLimit, 0.0},
      {-9.0, 0.0, kEvidenceLimit},
      {std::numeric_limits<double>::quiet_NaN(), 0.0, 0.0},
      {std::numeric_limits<double>::infinity(), 0.0, 0.0},
  };
  for (const auto& k : cases) {
    const StateCosts c = costsOfEvidence(k.evidence);
    EXPECT_EQ(c.normal, k.normal) << k.evidence;
    EXPECT_EQ(c.shifted, k.shifted) << k.evidence;
  }
}

// Evidence sequences (positive: the composition is cleaner) and the states the
// default penalty and lag decide for them.
TEST(LookaheadDecision, DecisionTable) {
  const double S = 2.5, N = -2.5;  // frames of clear motion: more than a change costs
  const struct {
    const char* what;
    std::vector<double> evidence;
    std::string states;
  } cases[] = {
      {"nothing to tell", {0, 0, 0, 0}, "NNNN"},
      {"a stretch from frame 0, which has no previous frame", {0, S, S, S, N, N}, "SSSSNN"},
      {"a stretch from frame 1", {N, S, S, S, N, N}, "NSSSNN"},
      {"changes land where the evidence turns", {N, N, S, S, S, S, N, N, N}, "NNSSSSNNN"},
      {"one decisive frame alone changes nothing", {N, N, S, N, N}, "NNNNN"},
      {"however combed", {N, N, 100, N, N}, "NNNNN"},
      {"after frames that tell nothing, the first that moves decides",
       {N, 0, 0, 0, S, 0, 0},
       "NNNNSSS"},
      {"at the start one change pays for it", {0, S, N, N, N}, "SSNNN"},
      {"two that agree do", {N, N, S, S, N, N}, "NNSSNN"},
      {"weak evidence that agrees adds up", repeat(repeat(repeat({}, -1, 3), 0.5, 8), -1, 3),
       "NNNSSSSSSSSNNN"},
      {"but not when too little of it", repeat(repeat(repeat({}, -1, 3), 0.5, 5), -1, 3),
       "NNNNNNNNNNN"},
      {"a stretch to the end", {N, N, S, S, S}, "NNSSS"},
      // A shifted stretch that ends in a calm scene stays Shifted through the
      // calm, longer than the lag, until motion says otherwise.
      {"calm between", repeat(repeat(repeat({}, S, 3), 0, 20), N, 3), std::string(23, 'S') + "NNN"},
      // Beyond the history a calm frame's window holds nothing but calm.
      {"a calm longer than the history",
       repeat(repeat({}, S, 3), 0, kDecisionHistory + kDecisionLag + 4),
       std::string(3 + kDecisionHistory, 'S') + std::string(kDecisionLag + 4, 'N')},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(decide(fromEvidence(k.evidence)), k.states) << k.what;
  }
}

// With a penalty that strong single frames can pay for, states may change
// every frame.
TEST(LookaheadDecision, ChangesOneFrameApart) {
  const StateCosts n{0, 2}, s{2, 0};
  EXPECT_EQ(decide({n, s, n, s, s, n}, 0.5), "NSNSSN");
  // Below the penalty's reach they do not.
  EXPECT_EQ(decide({n, s, n, s, s, n}, 1.2), "NNNSSN");
}

// The cheapest path by brute force: every combination of states.
std::string cheapestPath(const std::vector<StateCosts>& costs, double penalty) {
  const size_t n = costs.size();
  double best = std::numeric_limits<double>::infinity();
  std::string bestPath;
  for (uint32_t bits = 0; bits < (1u << n); ++bits) {
    double cost = 0;
    std::string path;
    for (size_t i = 0; i < n; ++i) {
      const bool shifted = (bits >> i) & 1;
      cost += shifted ? costs[i].shifted : costs[i].normal;
      if (i > 0 && shifted != (((bits >> (i - 1)) & 1) != 0)) cost += penalty;
      path += shifted ? 'S' : 'N';
    }
    if (cost < best) {
      best = cost;
      bestPath = path;
    }
  }
  return bestPath;
}

// Over a sequence shorter than any window, every frame's state is the one
// of the cheapest path over the whole sequence.
TEST(LookaheadDecision, WindowedDecisionsAreTheCheapestPath) {
  std::mt19937 rng(1234);
  std::uniform_real_distribution<double> cost(0.0, 2.0);
  for (int round = 0; round < 300; ++round) {
    std::vector<StateCosts> costs(1 + rng() % 12);
    for (StateCosts& c : costs) c = StateCosts{cost(rng), cost(rng)};
    const double penalty = cost(rng);
    EXPECT_EQ(decide(costs, penalty), cheapestPath(costs, penalty)) << "round " << round;
  }
}

// A frame's state depends on its window alone: whatever lies outside it
// changes nothing, and the window is what decisionWindowOf says.
TEST(LookaheadDecision, NothingOutsideTheWindowCounts) {
  const struct {
    int64_t n, frames, first, last;
  } windows[] = {
      {0, 1, 0, 0},
      {0, 100, 0, kDecisionLag},
      {5, 8, 0, 7},
      {200, 1000, 200 - kDecisionHistory, 200 + kDecisionLag},
      {999, 1000, 999 - kDecisionHistory, 999},
  };
  for (const auto& k : windows) {
    const FrameWindow w = decisionWindowOf(k.n, k.frames);
    EXPECT_EQ(w.first, k.first) << k.n;
    EXPECT_EQ(w.last, k.last) << k.n;
  }
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> evidence(-3.0, 3.0);
  std::vector<StateCosts> costs(400);
  for (StateCosts& c : costs) c = costsOfEvidence(evidence(rng));
  const std::string before = decide(costs);
  const int64_t n = 200;
  const FrameWindow w = decisionWindowOf(n, 400);
  for (int64_t k = 0; k < 400; ++k) {
    if (k < w.first || k > w.last) costs[static_cast<size_t>(k)] = costsOfEvidence(evidence(rng));
  }
  EXPECT_EQ(decide(costs)[n], before[n]);
}

}  // namespace
}  // namespace kelbrin
