#include "core/lookahead_decision.h"

#include <algorithm>
#include <cmath>

#include "core/comb_energy.h"

namespace kelbrin {
namespace {

// Entering or leaving interlaced video or 3:2 pulldown costs more: a few
// frames that look like either (a frame cut out of a transfer, a picture
// that moves oddly) must not make a stretch of their own; a second of either
// pays it many times over.
constexpr double kVideoPenalty = 5.0;
constexpr double kPulldownPenalty = 5.0;

// Interlaced video, top field first: the frame as it came and the
// composition taking the bottom field from the frame before are each two
// moments a field apart, and comb alike; the one taking the top field is two
// moments three fields apart and combs far more. A frame looks like that
// where the first pair's evidence is small beside the other's: its cost in
// state video is |e_bottom| - kTieShare x (-e_top), at most kEvidenceLimit
// and at least -kVideoReward (and the same with the fields swapped for
// bottom field first). Film never looks so: its clean choice is as much
// better than the frame as it came as that is than the worst.
constexpr double kTieShare = 0.35;
constexpr double kVideoReward = 1.0;
// A field repeated from the frame before (3:2 pulldown, a still) makes its
// composition the frame itself: a tie that tells nothing of video.
constexpr double kRepeatedField = 0.25;

// A field repeated while the other moved (its median block still, beside
// the other's) is where film's fields fall into step with its pictures in a
// new way: where a field-shifted stretch begins or ends in a transfer or a
// 24-to-25 speed-up. Changes between the film choices are free there, so
// that the frame's own evidence places the change.
constexpr double kPhaseMotion = 0.5;
constexpr double kPhaseSteady = 0.3;
constexpr double kPhaseChange = 0.6;

// A field changed scene when its median block changed by kCutChange levels
// a sample and by kCutRatio times as much as in the frames before and after
// it (a flash changes the frame after it as much: it is no cut).
constexpr double kCutChange = 6.0;
constexpr double kCutRatio = 3.0;

// Fields without their partners: a composition combing kUnpairedRatio times
// as much as in the frames either side, and at least kUnpairedFloor per
// block (rows 2 levels off their neighbours' mean, a pair's residual of 8):
// less is no visible comb.
constexpr double kUnpairedRatio = 3.0;
constexpr double kUnpairedFloor = kCombBlock / 2 * kCombPairs * 8.0 * 8.0;

// Where both compositions are cleaner than the frame as it came, each
// reading says only how much cleaner, and a picture that moves far can make
// a mix of pictures two apart comb less than the frame's mix of pictures one
// apart: then the composition that combs less is the better by how much
// less, and the other's score loses kCrossWeight of the log of their
// energies' ratio beyond kCrossDeadZone (the extremes' weight and dead zone,
// core/comb_evidence.cpp).
constexpr double kCrossDeadZone = 0.2;
constexpr double kCrossWeight = 2.0;

constexpr double kForbidden = 1e9;

// What a frame is, told from the frames kKindReach either side: interlaced
// video where at least kVideoShare of those that move (kMoving of
// evidence either way, at least kMovingFrames of them) look like it, a
// tie looser than the path's (kVideoTie); 3:2 pulldown where one of its
// patterns fits them (on average within kPulldownFit a frame) and fits
// them better than any film path by kPulldownGain a pattern of five.
constexpr int32_t kKindReach = 12;
constexpr double kMoving = 2.0;
constexpr int32_t kMovingFrames = 6;
constexpr double kVideoShare = 0.5;
constexpr double kVideoTie = 0.5;
constexpr double kPulldownFit = 0.4;
constexpr double kPulldownGain = 1.0;

// The path's states: the three film choices, video, and 3:2 pulldown in
// five phases of each field order.
constexpr int32_t kFilmStates = kFilmChoices;
constexpr int32_t kVideoState = 3;
constexpr int32_t kPulldownFirst = 4;
constexpr int32_t kPulldownPhases = 5;
constexpr int32_t kStates = kPulldownFirst + 2 * kPulldownPhases;

// 3:2 pulldown's five frames from a picture's first: two whole pictures, a
// frame of two pictures, a frame of two pictures, a picture whose first field
// repeats (its composition with the frame before is the same frame). The two
// mixed ones take the late field's partner from the frame before.
constexpr uint8_t kPulldownPattern[2][kPulldownPhases] = {
    {kAsItCame, kAsItCame, kBottomFromBefore, kBottomFromBefore, kAsItCame},  // top first
    {kAsItCame, kAsItCame, kTopFromBefore, kTopFromBefore, kAsItCame},        // bottom first
};

// What state s outputs at window frame i.
uint8_t choiceOf(int32_t s, int32_t i) {
  if (s < kFilmStates) return static_cast<uint8_t>(s);
  if (s == kVideoState) return kAsItCame;
  const int32_t order = (s - kPulldownFirst) / kPulldownPhases;
  const int32_t phase = (s - kPulldownFirst) % kPulldownPhases;
  return kPulldownPattern[order]
                         [((i - phase) % kPulldownPhases + kPulldownPhases) % kPulldownPhases];
}

double limited(double e) {
  if (!std::isfinite(e)) return 0.0;
  return std::clamp(e, -kEvidenceLimit, kEvidenceLimit);
}

double finite(double e) {
  return std::isfinite(e) ? e : 0.0;
}

// Per window frame: what each film choice costs, and state video.
struct FrameCosts {
  double choice[kFilmStates];
  double video;
  bool freeChange;  // a change between film choices into this frame costs nothing
};

// The compositions' scores (`score`[kTopFromBefore], [kBottomFromBefore]),
// both cleaner than the frame as it came, weighed against each other.
void crossCheck(const FrameMeasure& m, double* score) {
  if (!(score[1] > 0 && score[2] > 0 && m.combed[0] > 0 && m.combed[1] > 0)) return;
  // > 0: the composition taking the top field combs more.
  const double ratio = std::log(static_cast<double>(m.combed[0]) / m.combed[1]);
  const double beyond = std::fabs(ratio) - kCrossDeadZone;
  if (beyond <= 0) return;
  double& worse = score[ratio > 0 ? kTopFromBefore : kBottomFromBefore];
  worse = std::max(0.0, worse - kCrossWeight * beyond);
}

// Each choice costs what the frame's evidence says against it beside the
// best of the choices it may make.
void filmCosts(const FrameMeasure& m, LateField late, FrameCosts& c) {
  double score[kFilmStates] = {0.0, limited(m.evidence[0]), limited(m.evidence[1])};
  const bool allowed[kFilmStates] = {true, m.paired && late != LateField::kTop,
                                     m.paired && late != LateField::kBottom};
  if (allowed[1] && allowed[2]) crossCheck(m, score);
  double best = 0.0;
  for (int32_t k = 0; k < kFilmStates; ++k) {
    if (allowed[k]) best = std::max(best, score[k]);
  }
  for (int32_t k = 0; k < kFilmStates; ++k) {
    c.choice[k] = allowed[k] ? std::min(kEvidenceLimit, best - score[k]) : kForbidden;
  }
}

// Evidence p of window frame i, with a quarter of each neighbour's (itself
// where it has none in the window): video whose pairs comb unevenly, one
// frame more and the next less, ties over two frames.
double smoothed(const FrameMeasure* w, int32_t count, int32_t i, int32_t p) {
  const double here = finite(w[i].evidence[p]);
  const double before = i > 0 ? finite(w[i - 1].evidence[p]) : here;
  const double after = i + 1 < count ? finite(w[i + 1].evidence[p]) : here;
  return (before + 2 * here + after) / 4;
}

double videoCost(const FrameMeasure* w, int32_t count, int32_t i) {
  const FrameMeasure& m = w[i];
  const double top = finite(m.evidence[0]), bottom = finite(m.evidence[1]);
  double topFirst = std::fabs(smoothed(w, count, i, 1)) - kTieShare * std::max(0.0, -top);
  double bottomFirst = std::fabs(smoothed(w, count, i, 0)) - kTieShare * std::max(0.0, -bottom);
  if (m.change[1] < kRepeatedField) topFirst = std::max(topFirst, 0.0);
  if (m.change[0] < kRepeatedField) bottomFirst = std::max(bottomFirst, 0.0);
  return std::clamp(std::min(topFirst, bottomFirst), -kVideoReward, kEvidenceLimit);
}

// Whether field p of window frame i changed scene; frames without both
// neighbours in the window are not judged.
bool cutAt(const FrameMeasure* w, int32_t count, int32_t i, int32_t p) {
  if (i <= 0 || i + 1 >= count) return false;
  const double here = w[i].steady[p];
  return here >= kCutChange &&
         here >= kCutRatio * std::max<double>(w[i - 1].steady[p], w[i + 1].steady[p]);
}

// A cut forbids the choices whose two fields lie either side of it. Both
// fields changing at frame i (a cut in progressive pictures, or an edit of a
// transfer): neither composition at i. Field p changing at i and the other
// at i + 1 (a cut in a field-shifted transfer): at i, the frame as it came
// and the composition taking the other field from the frame before; at
// i + 1 that composition again. Changes between the film choices are free
// from the cut on, so that the new scene's own evidence decides.
void applyCuts(const FrameMeasure* w, int32_t count, FrameCosts* costs) {
  for (int32_t i = 1; i + 1 < count; ++i) {
    for (int32_t p = 0; p < 2; ++p) {
      if (!cutAt(w, count, i, p)) continue;
      const int32_t q = 1 - p;
      int32_t freeUntil = i;
      if (cutAt(w, count, i, q)) {
        costs[i].choice[kTopFromBefore] = kForbidden;
        costs[i].choice[kBottomFromBefore] = kForbidden;
        freeUntil = i + 1;
      } else if (cutAt(w, count, i + 1, q)) {
        costs[i].choice[kAsItCame] = kForbidden;
        costs[i].choice[choiceOfParity(q)] = kForbidden;
        costs[i + 1].choice[choiceOfParity(q)] = kForbidden;
        freeUntil = i + 2;
      } else {
        continue;
      }
      for (int32_t j = i; j <= freeUntil && j < count; ++j) costs[j].freeChange = true;
    }
  }
}

// Where a frame's fields lost their partners (a frame cut out of a
// field-shifted stretch, or lost) the stretch's pairing breaks for a frame:
// changes between the film choices are free into it and out of it, so that
// its own evidence decides it.
bool unpairedAt(const FrameMeasure* w, int32_t count, int32_t i, int32_t p) {
  if (i <= 0 || i + 1 >= count || cutAt(w, count, i, 0) || cutAt(w, count, i, 1)) return false;
  const double here = w[i].combed[p];
  return here >= kUnpairedFloor &&
         here >= kUnpairedRatio * std::max<double>(w[i - 1].combed[p], w[i + 1].combed[p]);
}

bool phaseStep(const FrameMeasure& m, int32_t p) {
  const int32_t q = 1 - p;
  return m.steady[q] >= kPhaseMotion && m.steady[p] <= kPhaseSteady * m.steady[q] &&
         m.change[p] <= kPhaseChange * m.change[q];
}

void applyFreeChanges(const FrameMeasure* w, int32_t count, FrameCosts* costs) {
  for (int32_t i = 1; i < count; ++i) {
    for (int32_t p = 0; p < 2; ++p) {
      if (phaseStep(w[i], p)) costs[i].freeChange = true;
      if (unpairedAt(w, count, i, p)) {
        costs[i].freeChange = true;
        costs[i + 1].freeChange = true;
      }
    }
  }
}

// Film's own cost of a choice, for telling what frames are: a forbidden
// choice costs what the clearest evidence against it does.
double filmCost(const FrameCosts& c, uint8_t choice) {
  return std::min(c.choice[choice], kEvidenceLimit);
}

bool looksLikeVideo(const FrameMeasure* w, int32_t count, int32_t i) {
  const FrameMeasure& m = w[i];
  const double top = finite(m.evidence[0]), bottom = finite(m.evidence[1]);
  const bool topFirst = top < -kMoving && std::fabs(smoothed(w, count, i, 1)) <= kVideoTie * -top &&
                        m.change[1] >= kRepeatedField;
  const bool bottomFirst = bottom < -kMoving &&
                           std::fabs(smoothed(w, count, i, 0)) <= kVideoTie * -bottom &&
                           m.change[0] >= kRepeatedField;
  return topFirst || bottomFirst;
}

bool moving(const FrameMeasure& m) {
  return std::max(std::fabs(finite(m.evidence[0])), std::fabs(finite(m.evidence[1]))) > kMoving;
}

FrameKind kindAt(const FrameMeasure* w, const FrameCosts* costs, int32_t count, int32_t index) {
  const int32_t first = std::max(0, index - kKindReach);
  const int32_t end = std::min(count, index + kKindReach + 1);
  int32_t movingFrames = 0, videoFrames = 0;
  for (int32_t i = first; i < end; ++i) {
    if (!moving(w[i])) continue;
    ++movingFrames;
    if (looksLikeVideo(w, count, i)) ++videoFrames;
  }
  if (movingFrames >= kMovingFrames && videoFrames >= kVideoShare * movingFrames) {
    return FrameKind::kVideo;
  }
  // The cheapest film path over the frames, with the change penalty, and
  // the best-fitting pulldown pattern.
  double path[kFilmStates];
  for (int32_t k = 0; k < kFilmStates; ++k)
    path[k] = filmCost(costs[first], static_cast<uint8_t>(k));
  for (int32_t i = first + 1; i < end; ++i) {
    const double best = std::min({path[0], path[1], path[2]});
    for (int32_t k = 0; k < kFilmStates; ++k) {
      path[k] =
          std::min(path[k], best + kChangePenalty) + filmCost(costs[i], static_cast<uint8_t>(k));
    }
  }
  const double film = std::min({path[0], path[1], path[2]});
  double pattern = kForbidden;
  for (int32_t s = kPulldownFirst; s < kStates; ++s) {
    double cost = 0;
    for (int32_t i = first; i < end; ++i) cost += filmCost(costs[i], choiceOf(s, i));
    pattern = std::min(pattern, cost);
  }
  const double frames = end - first;
  if (film - pattern >= kPulldownGain * frames / kPulldownPhases &&
      pattern <= kPulldownFit * frames) {
    return FrameKind::kPulldown;
  }
  return FrameKind::kFilm;
}

double stateCost(const FrameCosts& c, int32_t s, int32_t i) {
  if (s == kVideoState) return c.choice[kAsItCame] >= kForbidden ? kForbidden : c.video;
  return c.choice[choiceOf(s, i)];
}

// The kinds of state, for the changes between them.
enum Group : int32_t { kFilmGroup, kVideoGroup, kPulldownGroup, kGroups };

Group groupOf(int32_t s) {
  return s < kFilmStates ? kFilmGroup : s == kVideoState ? kVideoGroup : kPulldownGroup;
}

constexpr double kEntry[kGroups] = {kChangePenalty, kVideoPenalty, kPulldownPenalty};

double changeCost(Group from, Group to, bool freeChange) {
  if (from == kFilmGroup && to == kFilmGroup) return freeChange ? 0.0 : kChangePenalty;
  return std::max(kEntry[from], kEntry[to]);
}

// A state and its path's cost; the lower cost first, then the lower state.
struct Candidate {
  double cost;
  int32_t state;
};

bool before(const Candidate& a, const Candidate& b) {
  return a.cost < b.cost || (a.cost == b.cost && a.state < b.state);
}

// The two best states of each group, to find the best change into any
// state without trying every pair.
struct GroupBest {
  Candidate first{kForbidden * 4, -1}, second{kForbidden * 4, -1};
  void offer(const Candidate& c) {
    if (before(c, first)) {
      second = first;
      first = c;
    } else if (before(c, second)) {
      second = c;
    }
  }
  // The best state of the group other than s.
  const Candidate& without(int32_t s) const { return first.state == s ? second : first; }
};

}  // namespace

FrameMeasure frameMeasureOf(const FrameEvidence& e, int32_t blocks) {
  FrameMeasure m{};
  const double scale = blocks > 0 ? 1.0 / blocks : 0.0;
  for (int p = 0; p < 2; ++p) {
    m.evidence[p] = static_cast<float>(e.field[p].evidence);
    m.change[p] = static_cast<float>(e.change[p]);
    m.steady[p] = static_cast<float>(e.steady[p]);
    m.combed[p] = static_cast<float>(e.field[p].shiftedEnergy * scale);
  }
  m.paired = 1;
  return m;
}

FrameMeasure unpairedMeasure() {
  FrameMeasure m{};
  m.paired = 0;
  return m;
}

FrameMeasure lostMeasure() {
  FrameMeasure m{};
  m.paired = 1;
  return m;
}

// For n = 100 of 105 frames the window is 52 .. 104. The final check keeps n inside even when
// frames is too small.
FrameWindow decisionWindowOf(int64_t n, int64_t frames) {
  const int64_t first = n > kDecisionHistory ? n - kDecisionHistory : 0;
  const int64_t last = n + kDecisionLag < frames ? n + kDecisionLag : frames - 1;
  return FrameWindow{first, last < n ? n : last};
}

WindowDecision decideInWindow(const FrameMeasure* window, int32_t count, int32_t index,
                              LateField late) {
  if (count > kMaxDecisionWindow) count = kMaxDecisionWindow;
  if (count <= 0 || index < 0 || index >= count) {
    return WindowDecision{kAsItCame, FrameKind::kFilm, 0.0f};
  }
  FrameCosts costs[kMaxDecisionWindow];
  for (int32_t i = 0; i < count; ++i) {
    filmCosts(window[i], late, costs[i]);
    costs[i].video = videoCost(window, count, i);
    costs[i].freeChange = false;
  }
  applyCuts(window, count, costs);
  applyFreeChanges(window, count, costs);
  // from[i][s]: the state before frame i on the cheapest path that has
  // state s at frame i. On a tie the path changes here, later than the
  // other; of equal changes the lowest state.
  uint8_t from[kMaxDecisionWindow][kStates];
  double acc[kStates];
  // The path starts free among the film choices; video and pulldown are
  // entered, there as anywhere, from film.
  for (int32_t s = 0; s < kStates; ++s) {
    const Group g = groupOf(s);
    acc[s] = stateCost(costs[0], s, 0) + (g == kFilmGroup ? 0.0 : kEntry[g]);
    from[0][s] = static_cast<uint8_t>(s);
  }
  for (int32_t i = 1; i < count; ++i) {
    GroupBest groups[kGroups];
    for (int32_t t = 0; t < kStates; ++t) groups[groupOf(t)].offer(Candidate{acc[t], t});
    double next[kStates];
    for (int32_t s = 0; s < kStates; ++s) {
      const Group to = groupOf(s);
      Candidate change{kForbidden * 8, -1};
      for (int32_t g = 0; g < kGroups; ++g) {
        const Candidate& c = groups[g].without(s);
        if (c.state < 0) continue;
        const Candidate via{c.cost + changeCost(static_cast<Group>(g), to, costs[i].freeChange),
                            c.state};
        if (before(via, change)) change = via;
      }
      const bool changes = change.state >= 0 && change.cost <= acc[s];
      from[i][s] = static_cast<uint8_t>(changes ? change.state : s);
      next[s] = (changes ? change.cost : acc[s]) + stateCost(costs[i], s, i);
    }
    std::copy(next, next + kStates, acc);
  }
  int32_t s = 0;
  for (int32_t t = 1; t < kStates; ++t) {
    if (acc[t] < acc[s]) s = t;
  }
  for (int32_t i = count - 1; i > index; --i) s = from[i][s];
  const uint8_t choice = choiceOf(s, index);
  FrameKind kind = kindAt(window, costs, count, index);
  // Video is what is left as it came.
  if (kind == FrameKind::kVideo && choice != kAsItCame) kind = FrameKind::kFilm;
  double own[kFilmStates];
  for (int32_t k = 0; k < kFilmStates; ++k)
    own[k] = filmCost(costs[index], static_cast<uint8_t>(k));
  double next = kForbidden;
  for (int32_t k = 0; k < kFilmStates; ++k) {
    if (k != choice) next = std::min(next, own[k]);
  }
  return WindowDecision{choice, kind, static_cast<float>(next - own[choice])};
}

double repairEvidenceOf(const FrameMeasure& m) {
  if (!m.paired) return 0.0;
  return std::max(finite(m.evidence[0]), finite(m.evidence[1]));
}

double supportOf(const FrameMeasure& m, uint8_t choice) {
  double score[kFilmStates] = {0.0, m.paired ? finite(m.evidence[0]) : -kForbidden,
                               m.paired ? finite(m.evidence[1]) : -kForbidden};
  crossCheck(m, score);
  double other = -kForbidden;
  for (int32_t k = 0; k < kFilmStates; ++k) {
    if (k != choice) other = std::max(other, score[k]);
  }
  return score[choice < kFilmStates ? choice : 0] - other;
}

bool unpairedFields(const FrameMeasure& before, const FrameMeasure& frame,
                    const FrameMeasure& after, uint8_t choice) {
  const int32_t p = parityOfChoice(choice);
  if (p < 0 || !frame.paired) return false;
  const FrameMeasure three[3] = {before, frame, after};
  if (cutAt(three, 3, 1, 0) || cutAt(three, 3, 1, 1)) return false;
  const double here = frame.combed[p];
  return here >= kUnpairedFloor &&
         here >= kUnpairedRatio * std::max<double>(before.combed[p], after.combed[p]);
}

}  // namespace kelbrin
