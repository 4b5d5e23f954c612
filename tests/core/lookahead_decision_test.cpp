// The look-ahead decision: sequences of frame measures and the choices and
// kinds they give (film either way, cuts, interlaced video, 3:2 pulldown,
// fields without partners), the window's bounds, and that nothing outside a
// frame's window counts.

#include "core/lookahead_decision.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace kelbrin {
namespace {

// A frame of film in motion: `top` and `bottom` the evidence for taking that
// field from the frame before, both fields changing as moving pictures do.
FrameMeasure frame(double top, double bottom, double change = 2.0) {
  FrameMeasure m{};
  m.evidence[0] = static_cast<float>(top);
  m.evidence[1] = static_cast<float>(bottom);
  m.change[0] = m.change[1] = static_cast<float>(change);
  m.steady[0] = m.steady[1] = static_cast<float>(change / 2);
  m.combed[0] = m.combed[1] = 500.0f;
  m.paired = 1;
  return m;
}

// Film as it came, its top field a frame late (the bottom field from the
// frame before repairs it), its bottom field late, and a still frame.
const FrameMeasure N = frame(-4, -4), B = frame(-4, 4), T = frame(4, -4), still = frame(0, 0, 0);

std::vector<FrameMeasure> repeat(std::vector<FrameMeasure> v, const FrameMeasure& m, int n) {
  v.insert(v.end(), static_cast<size_t>(n), m);
  return v;
}

// Every frame's choice ('N' as it came, 'T' the top field from the frame
// before, 'B' the bottom field) from its own window over the whole sequence;
// frame 0 is the clip's first.
std::string decide(std::vector<FrameMeasure> frames, LateField late = LateField::kFind,
                   std::string* kinds = nullptr) {
  if (!frames.empty()) frames[0] = unpairedMeasure();
  std::string choices;
  const int64_t n = static_cast<int64_t>(frames.size());
  for (int64_t k = 0; k < n; ++k) {
    const FrameWindow w = decisionWindowOf(k, n);
    const WindowDecision d =
        decideInWindow(frames.data() + w.first, static_cast<int32_t>(w.last - w.first + 1),
                       static_cast<int32_t>(k - w.first), late);
    choices += "NTB"[d.choice];
    if (kinds)
      *kinds += d.kind == FrameKind::kVideo ? 'V' : d.kind == FrameKind::kPulldown ? 'P' : 'F';
  }
  return choices;
}

TEST(LookaheadDecision, FilmEitherFieldLate) {
  const FrameMeasure weakB = frame(-1, 0.6);
  const struct {
    const char* what;
    std::vector<FrameMeasure> frames;
    std::string choices;
  } cases[] = {
      {"nothing to tell", {still, still, still, still}, "NNNN"},
      {"the top field late from frame 1", {N, B, B, B, N, N}, "NBBBNN"},
      {"the bottom field late from frame 1", {N, T, T, T, N, N}, "NTTTNN"},
      {"changes land where the evidence turns", {N, N, B, B, B, B, N, N, N}, "NNBBBBNNN"},
      {"a transfer edited from both kinds", {N, B, B, B, T, T, T, N}, "NBBBTTTN"},
      {"one decisive frame alone changes nothing", {N, N, B, N, N}, "NNNNN"},
      {"however combed", {N, N, frame(-4, 90), N, N}, "NNNNN"},
      {"after frames that tell nothing, the first that moves decides",
       {N, still, still, still, B, still, still},
       "NNNNBBB"},
      {"two that agree change it", {N, N, B, B, N, N}, "NNBBNN"},
      {"weak evidence that agrees adds up", repeat(repeat(repeat({}, N, 3), weakB, 8), N, 3),
       "NNNBBBBBBBBNNN"},
      {"a frame without a frame before stays as it came", {B, B, B, B}, "NBBB"},
      // A shifted stretch that ends in a calm scene stays Shifted through the
      // calm, longer than the lag, until motion says otherwise.
      {"calm between", repeat(repeat(repeat({}, B, 3), still, 20), N, 3),
       "N" + std::string(22, 'B') + "NNN"},
  };
  for (const auto& k : cases) EXPECT_EQ(decide(k.frames), k.choices) << k.what;
}

// Both compositions cleaner than the frame as it came, the wrong one even
// by a little more: the one that combs far less is taken.
FrameMeasure bothCleaner(float combedTop, float combedBottom) {
  FrameMeasure m = frame(2.0, 2.1);
  m.combed[0] = combedTop;
  m.combed[1] = combedBottom;
  return m;
}

TEST(LookaheadDecision, OfTwoCleanerCompositionsTheOneThatCombsLess) {
  const FrameMeasure topClean = bothCleaner(400, 1100), alike = bothCleaner(1000, 1100);
  EXPECT_EQ(decide(repeat(repeat(repeat({}, N, 3), topClean, 8), N, 3)), "NNNTTTTTTTTNNN");
  EXPECT_EQ(decide(repeat(repeat(repeat({}, N, 3), alike, 8), N, 3)), "NNNBBBBBBBBNNN");
  EXPECT_GT(supportOf(topClean, kTopFromBefore), 1.0);
  EXPECT_EQ(supportOf(alike, kBottomFromBefore), 2.1f - 2.0f);
}

TEST(LookaheadDecision, ALateFieldGivenTakesOnlyItsComposition) {
  const std::vector<FrameMeasure> both = {N, B, B, B, T, T, T, N};
  EXPECT_EQ(decide(both, LateField::kTop), "NBBBNNNN");
  EXPECT_EQ(decide(both, LateField::kBottom), "NNNNTTTN");
}

// Cuts, by the median block's change of each field.
FrameMeasure cutIn(FrameMeasure m, bool top, bool bottom) {
  if (top) m.steady[0] = 40;
  if (bottom) m.steady[1] = 40;
  return m;
}

TEST(LookaheadDecision, NoChoiceTakesAFieldFromAcrossACut) {
  // Two field-shifted clips joined by an edit: both fields change at the
  // cut, where neither composition may be chosen, however the frame's
  // evidence leans; the new clip's own evidence decides from there.
  const std::vector<FrameMeasure> edit = {N, B, B, B, cutIn(frame(-4, 2), true, true), B, B, B};
  EXPECT_EQ(decide(edit), "NBBBNBBB");
  const std::vector<FrameMeasure> intoOther = {N, B, B, B, cutIn(N, true, true), T, T, T};
  EXPECT_EQ(decide(intoOther), "NBBBNTTT");
  // A cut in the film itself, transferred with the top field late: the
  // bottom field changes scene a frame before the top one, and the frame as
  // it came holds both scenes.
  const std::vector<FrameMeasure> film = {
      N, B, B, cutIn(frame(-4, -4), false, true), cutIn(frame(-4, 2), true, false), B, B};
  EXPECT_EQ(decide(film), "NBBBBBB");
  // After a cut a stretch does not carry over into a calm scene that asks
  // for nothing: the first frame that moves decides from the cut on.
  std::vector<FrameMeasure> calm = {N, B, B, B, cutIn(still, true, true)};
  calm = repeat(calm, still, 4);
  calm.push_back(N);
  calm.push_back(N);
  EXPECT_EQ(decide(calm), "NBBB" + std::string(7, 'N'));
}

TEST(LookaheadDecision, InterlacedVideoIsLeftAsItCame) {
  // Top field first video: the frame as it came and the composition taking
  // the bottom field from the frame before are each a field apart and comb
  // alike, one more and the other less from frame to frame; the one taking
  // the top field is three fields apart.
  std::vector<FrameMeasure> video;
  for (int k = 0; k < 40; ++k) video.push_back(frame(-5, k % 2 ? 1.2 : -1.4));
  std::string kinds;
  EXPECT_EQ(decide(video, LateField::kFind, &kinds), std::string(40, 'N'));
  EXPECT_EQ(kinds.substr(2, 30), std::string(30, 'V'));
  // After a field-shifted stretch, from its first frame.
  std::vector<FrameMeasure> after = repeat({}, B, 30);
  after.insert(after.end(), video.begin(), video.end());
  kinds.clear();
  EXPECT_EQ(decide(after, LateField::kFind, &kinds),
            "N" + std::string(29, 'B') + std::string(40, 'N'));
  EXPECT_EQ(kinds.substr(0, 30), std::string(30, 'F'));
  EXPECT_EQ(kinds.substr(40, 20), std::string(20, 'V'));
}

TEST(LookaheadDecision, PulldownIsRepairedInItsPattern) {
  // 3:2 pulldown, top field first: two whole pictures, two frames of two
  // pictures each repaired by the bottom field from the frame before (the
  // second only weakly told where little moves), and a picture whose top
  // field repeats, whose composition taking it is the frame itself.
  const FrameMeasure repeated = [] {
    FrameMeasure m = frame(0, -4);
    m.change[0] = 0;
    m.steady[0] = 0;
    return m;
  }();
  const FrameMeasure cycle[5] = {N, N, frame(-4, 1.4), frame(-4, 1.4), repeated};
  std::vector<FrameMeasure> pulldown;
  std::string want;
  for (int k = 0; k < 60; ++k) {
    pulldown.push_back(cycle[k % 5]);
    want += k % 5 == 2 || k % 5 == 3 ? 'B' : 'N';
  }
  std::string kinds;
  EXPECT_EQ(decide(pulldown, LateField::kFind, &kinds), "N" + want.substr(1));
  EXPECT_EQ(kinds.substr(12, 30), std::string(30, 'P'));
}

TEST(LookaheadDecision, AFrameWhoseFieldsLostTheirPartnersDecidesAlone) {
  // A frame cut out of a field-shifted stretch: at the frame after it the
  // composition combs far more than either side, and here the frame as it
  // came is the cleaner.
  FrameMeasure orphan = frame(-5, -3);
  orphan.combed[1] = 5000;
  const std::vector<FrameMeasure> cut = {N, B, B, B, orphan, B, B, B};
  EXPECT_EQ(decide(cut), "NBBBNBBB");
  EXPECT_TRUE(unpairedFields(B, orphan, B, kBottomFromBefore));
  EXPECT_FALSE(unpairedFields(B, B, B, kBottomFromBefore));
  EXPECT_FALSE(unpairedFields(B, orphan, B, kAsItCame));
  // A cut explains a change as large.
  EXPECT_FALSE(unpairedFields(B, cutIn(orphan, true, true), B, kBottomFromBefore));
}

TEST(LookaheadDecision, SupportAndRepairEvidence) {
  EXPECT_EQ(repairEvidenceOf(B), 4.0);
  EXPECT_EQ(repairEvidenceOf(N), -4.0);
  EXPECT_EQ(repairEvidenceOf(unpairedMeasure()), 0.0);
  EXPECT_EQ(supportOf(B, kBottomFromBefore), 4.0);
  EXPECT_EQ(supportOf(B, kAsItCame), -4.0);
  EXPECT_EQ(supportOf(B, kTopFromBefore), -8.0);
  EXPECT_EQ(supportOf(N, kAsItCame), 4.0);
}

// A frame's decision depends on its window alone: whatever lies outside it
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
  std::uniform_real_distribution<double> evidence(-6.0, 6.0), change(0.0, 50.0);
  const auto randomFrame = [&] {
    FrameMeasure m = frame(evidence(rng), evidence(rng), change(rng));
    m.steady[0] = static_cast<float>(change(rng));
    m.combed[1] = static_cast<float>(change(rng) * 200);
    return m;
  };
  for (int round = 0; round < 20; ++round) {
    std::vector<FrameMeasure> frames(400);
    for (FrameMeasure& m : frames) m = randomFrame();
    const std::string before = decide(frames);
    const int64_t n = 100 + round * 10;
    const FrameWindow w = decisionWindowOf(n, 400);
    for (int64_t k = 1; k < 400; ++k) {
      if (k < w.first || k > w.last) frames[static_cast<size_t>(k)] = randomFrame();
    }
    EXPECT_EQ(decide(frames)[n], before[n]) << "round " << round;
  }
}

}  // namespace
}  // namespace kelbrin
