// The look-ahead decision: evidence sequences and the states they give, the
// streamed decisions against the cheapest path over all paths, the lag
// bound, and finishing.

#include "core/lookahead_decision.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace kelbrin {
namespace {

struct Released {
  std::string states;           // 'N' or 'S' per frame, in release order
  std::vector<int32_t> waited;  // per frame: frames pushed after it before its release
};

Released decide(const std::vector<StateCosts>& costs, int32_t lag = kDecisionLag,
                double penalty = kChangePenalty) {
  LookaheadDecision d;
  resetDecision(d, lag, penalty);
  Released run;
  uint8_t out[kMaxDecisionLag + 1];
  const auto take = [&](int32_t n, int32_t pushed) {
    for (int32_t i = 0; i < n; ++i) {
      run.waited.push_back(pushed - 1 - static_cast<int32_t>(run.states.size()));
      run.states += out[i] ? 'S' : 'N';
    }
  };
  int32_t pushed = 0;
  for (const StateCosts& c : costs) {
    const int32_t n = pushFrameCosts(d, c, out);
    ++pushed;
    take(n, pushed);
    EXPECT_LE(d.count, d.lag);
  }
  take(finishDecisions(d, out), pushed);
  EXPECT_EQ(d.count, 0);
  return run;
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
  };
  for (const auto& k : cases) {
    EXPECT_EQ(decide(fromEvidence(k.evidence)).states, k.states) << k.what;
  }
}

// With a penalty that strong single frames can pay for, states may change
// every frame.
TEST(LookaheadDecision, ChangesOneFrameApart) {
  const StateCosts n{0, 2}, s{2, 0};
  EXPECT_EQ(decide({n, s, n, s, s, n}, kDecisionLag, 0.5).states, "NSNSSN");
  EXPECT_EQ(decide({s, n, s}, 0, 0.5).states, "SNS");
  // Below the penalty's reach they do not.
  EXPECT_EQ(decide({n, s, n, s, s, n}, kDecisionLag, 1.2).states, "NNNSSN");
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

// Streamed with a window that is never forced, the decisions are the
// cheapest path over the whole sequence, however early each was released.
TEST(LookaheadDecision, StreamedDecisionsAreTheCheapestPath) {
  std::mt19937 rng(1234);
  std::uniform_real_distribution<double> cost(0.0, 2.0);
  for (int round = 0; round < 300; ++round) {
    std::vector<StateCosts> costs(1 + rng() % 14);
    for (StateCosts& c : costs) c = StateCosts{cost(rng), cost(rng)};
    const double penalty = cost(rng);
    EXPECT_EQ(decide(costs, kMaxDecisionLag, penalty).states, cheapestPath(costs, penalty))
        << "round " << round;
  }
}

// Every frame is released once, in order, at most `lag` frames after it was
// pushed, whatever the costs; finishing releases the rest and the decision
// then goes on from the last state.
TEST(LookaheadDecision, LagBoundAndFinish) {
  std::mt19937 rng(99);
  std::uniform_real_distribution<double> evidence(-0.4, 0.4);  // never conclusive
  for (const int32_t lag : {0, 1, 5, kDecisionLag, kMaxDecisionLag}) {
    std::vector<StateCosts> costs(200);
    for (StateCosts& c : costs) c = costsOfEvidence(evidence(rng));
    const Released run = decide(costs, lag);
    ASSERT_EQ(run.states.size(), costs.size());
    int32_t longest = 0;
    for (size_t i = 0; i + lag < run.waited.size(); ++i) longest = std::max(longest, run.waited[i]);
    EXPECT_LE(longest, lag);
  }
  // Nothing but calm: with no state yet, nothing settles until the lag forces
  // the first frame; from then on the state holds and every frame settles
  // one frame later.
  const Released calm = decide(std::vector<StateCosts>(30, StateCosts{0, 0}), 7);
  EXPECT_EQ(calm.states, std::string(30, 'N'));
  EXPECT_EQ(calm.waited[0], 7);
  for (size_t i = 8; i + 1 < calm.waited.size(); ++i) EXPECT_EQ(calm.waited[i], 1) << i;

  LookaheadDecision d;
  resetDecision(d, 4);
  uint8_t out[kMaxDecisionLag + 1];
  EXPECT_EQ(pushFrameCosts(d, costsOfEvidence(-3), out), 0);  // either state still possible
  EXPECT_EQ(pushFrameCosts(d, costsOfEvidence(-3), out), 1);  // the first settles
  EXPECT_EQ(out[0], kNormal);
  EXPECT_EQ(pushFrameCosts(d, StateCosts{0, 0}, out), 1);
  EXPECT_EQ(finishDecisions(d, out), 1);
  EXPECT_EQ(out[0], kNormal);
  // After finishing, a change from the last state still pays the penalty.
  EXPECT_EQ(pushFrameCosts(d, StateCosts{1.0, 0}, out), 0);
  EXPECT_EQ(finishDecisions(d, out), 1);
  EXPECT_EQ(out[0], kNormal);
  EXPECT_EQ(finishDecisions(d, out), 0);
}

TEST(LookaheadDecision, ResetLimits) {
  LookaheadDecision d;
  resetDecision(d, 1000, -1);
  EXPECT_EQ(d.lag, kMaxDecisionLag);
  EXPECT_EQ(d.penalty, 0.0);
  resetDecision(d, -3);
  EXPECT_EQ(d.lag, 0);
  EXPECT_EQ(d.penalty, kChangePenalty);
  EXPECT_EQ(d.count, 0);
  EXPECT_EQ(d.anchor, -1);
}

}  // namespace
}  // namespace kelbrin
