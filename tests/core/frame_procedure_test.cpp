/*
 * Checks the per-frame choice between the source picture and its field-shifted composition, first
 * in its steps and then through processFrame. The two comb sums become a signed percentage,
 * positive when the source combs more; a percentage beyond its threshold changes the state only if
 * the previous frame's had the same sign. Frame 0 ignores the percentages and takes startShifted.
 * The state lives in settings.shifted and the last percentage in a float the caller passes in, so
 * the calls of one run must share both and follow frame order.
 */
#include "core/frame_procedure.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "core/field_kernels.h"
#include "support/picture.h"

namespace kelbrin {
namespace {

using test::grey;
using test::Picture;

// s is handed over without values, so the tests built on this need resetToDefaults to write every
// field, which the next test checks.
ShiftSettings defaults() {
  ShiftSettings s;
  resetToDefaults(s);
  return s;
}

TEST(ShiftSettings, ResetWritesEveryField) {
  ShiftSettings s{1, 1, 1, -3, 9999, 1};
  resetToDefaults(s);
  EXPECT_EQ(s.startShifted, 0);
  EXPECT_EQ(s.shifted, 0);
  EXPECT_EQ(s.showState, 0);
  EXPECT_EQ(s.engageThreshold, 175);
  EXPECT_EQ(s.revertThreshold, 175);
  EXPECT_EQ(s.writeScript, 0);
}

// The larger sum is divided by the smaller, times 100 and rounded down; the sign tells which was
// larger. 200 against 3 gives 20000 / 3 = 6666.
TEST(ShiftRatio, QuotientsSignsAndZeroDivisors) {
  struct Case {
    uint64_t source, shifted;
    float expected;
  };
  for (const Case c : {
           Case{300, 100, 300.0f},
           Case{100, 300, -300.0f},
           Case{100, 100, -100.0f},  // equal sums
           Case{0, 0, -100.0f},      // both zero count as equal
           Case{7, 0, 700.0f},       // zero divisor counts as 1
           Case{0, 7, -700.0f},
           Case{1000, 999, 100.0f},  // rounded down
           Case{999, 1000, -100.0f},
           Case{200, 3, 6666.0f},
           Case{16777217, 100, 16777216.0f},  // rounded to single precision
           Case{100, 16777219, -16777220.0f},
           Case{765ull * 3840 * 2120, 1, 100.0f * 765 * 3840 * 2120},
       }) {
    // Just above 2^24 a float holds only even integers, and a tie goes to the even mantissa:
    // 16777217 becomes 16777216, but 16777219 becomes 16777220.
    EXPECT_EQ(shiftRatioOf(c.source, c.shifted), c.expected) << c.source << " / " << c.shifted;
  }
}

// Decisive means above engage or below minus revert, both strict. Floats near 965000000 are 64
// apart, so a threshold of 964999999 must not be rounded to float before comparing.
TEST(Decisive, StrictAndExactComparisons) {
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  struct Case {
    float ratio;
    int32_t engage, revert;
    bool decisive;
  };
  for (const Case c : {
           Case{175.0f, 175, 175, false}, Case{176.0f, 175, 175, true},
           Case{-175.0f, 175, 175, false}, Case{-176.0f, 175, 175, true},
           Case{-100.0f, 175, 175, false},
           // 964999999 as a float would be 965000000 and hide the difference.
           Case{965000000.0f, 964999999, 175, true}, Case{965000000.0f, 965000001, 175, false},
           // -INT32_MIN does not fit an int32; every ratio is below it.
           Case{500.0f, std::numeric_limits<int32_t>::max(), kMin, true},
           Case{-200.0f, -500, 175, true},  // a negative engage threshold
       }) {
    EXPECT_EQ(isDecisive(c.ratio, c.engage, c.revert), c.decisive)
        << c.ratio << " " << c.engage << " " << c.revert;
  }
}

// Frames 1.. of a run, each given by its percentage, and the states they give.
TEST(DecideState, SequencesOfPercentages) {
  struct Case {
    const char* name;
    uint8_t start;  // state before the first listed frame
    float before;   // percentage of the frame before it
    std::vector<float> ratios;
    std::vector<uint8_t> states;
  };
  // The preceding percentage only has to share the sign, not pass the threshold: 101 then 400
  // engages at once. A preceding 0 does not count as positive, so the first frame after a load
  // cannot engage.
  const std::vector<Case> cases = {
      {"engages after agreement", kNormal, -150, {300, 300, 300}, {0, 1, 1}},
      {"threshold itself is not decisive", kNormal, 200, {175, 175, 176}, {0, 0, 1}},
      {"reverts after agreement", kShifted, 300, {-176, -176}, {1, 0}},
      {"minus the threshold is not decisive", kShifted, -300, {-175, -175}, {1, 1}},
      {"agreeing frame need not pass itself", kNormal, 101, {400}, {1}},
      {"equal sums change nothing", kShifted, -100, {-100, -100}, {1, 1}},
      {"first frame after load", kNormal, 0.0f, {1000, 1000}, {0, 1}},
      {"an isolated swing is ignored", kNormal, -500, {500, -500, 500, -500}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    ShiftSettings settings = defaults();
    uint8_t state = c.start;
    float last = c.before;
    for (size_t i = 0; i < c.ratios.size(); ++i) {
      state = decideState(state, static_cast<int32_t>(i + 1), c.ratios[i], last, settings);
      // The percentage is kept whether or not it changed the state, so the next frame can agree
      // with it: after -150, the first 300 holds and the second engages.
      last = c.ratios[i];
      EXPECT_EQ(state, c.states[i]) << c.name << ", frame " << i + 1;
    }
  }
}

TEST(DecideState, FrameZeroTakesStartShifted) {
  ShiftSettings settings = defaults();
  for (const uint8_t start : {kNormal, kShifted}) {
    settings.startShifted = start;
    // Passing the opposite state with percentages that are decisive and agree, in either
    // direction, shows that neither is consulted at frame 0.
    EXPECT_EQ(decideState(1 - start, 0, 1000.0f, 1000.0f, settings), start);
    EXPECT_EQ(decideState(1 - start, 0, -1000.0f, -1000.0f, settings), start);
  }
  // Negative frame numbers are not frame 0.
  settings.startShifted = kShifted;
  // -50 is within both thresholds, so the state passed in holds; kShifted here would mean
  // startShifted was used.
  EXPECT_EQ(decideState(kNormal, -1, -50.0f, -50.0f, settings), kNormal);
}

// Source whose odd rows are white and even rows black: combed. With a previous
// frame whose even rows are white, its composition is uniform white.
struct Frames {
  static constexpr int32_t w = 16, h = 48;
  // The five paddings all differ, so using one buffer's pitch for another would show.
  Picture combed{w, h, 2, true};
  Picture clean{w, h, 1, true};
  Picture whiteEven{w, h, 3, true};
  Picture blackEven{w, h, 0, true};
  Picture output{w, h, 4, true};
  Frames() {
    combed.fill([](int32_t y, int32_t) { return y % 2 ? 0xFFFFFFFFu : 0x00000000u; });
    // Grey varies only along x, so this picture scores 0 itself; with black even rows from
    // blackEven its composition combs.
    clean.fill([](int32_t, int32_t x) { return grey(128 + x); });
    whiteEven.fill([](int32_t, int32_t) { return 0x00FFFFFFu; });
    blackEven.fill([](int32_t y, int32_t) { return y % 2 ? 0x00FFFFFFu : 0u; });
  }
};

TEST(ProcessFrame, FrameZeroFollowsStartShifted) {
  float previousRatio = 0;
  for (const uint8_t showState : {0, 1}) {
    for (const uint8_t start : {kNormal, kShifted}) {
      Frames f;
      ShiftSettings settings = defaults();
      settings.startShifted = start;
      // Starts in the opposite state, so the right answer cannot come from leaving it alone.
      settings.shifted = 1 - start;
      settings.showState = showState;
      Picture expected(Frames::w, Frames::h);
      if (start == kShifted) {
        composeShiftedScalar(f.combed.view(), f.whiteEven.view(), 0, expected.view());
      } else {
        expected.fill([&](int32_t y, int32_t x) { return f.combed.at(y, x); });
      }
      // The marker line replaces the last row of whichever picture was chosen, so it goes over the
      // expected one last.
      if (showState) expected.fillRow(Frames::h - 1, start ? kShiftedLine : kNormalLine);

      EXPECT_EQ(processFrame(f.combed.view(), f.whiteEven.view(), f.output.view(), 0, settings,
                             previousRatio),
                start);
      EXPECT_EQ(settings.shifted, start);
      for (int32_t y = 0; y < Frames::h; ++y) EXPECT_EQ(f.output.row(y), expected.row(y));
      EXPECT_TRUE(f.output.guardsIntact());
    }
  }
}

TEST(ProcessFrame, SwitchesOnAgreementAndWritesTheChosenFrame) {
  float previousRatio = 0;
  Frames f;
  ShiftSettings settings = defaults();
  settings.showState = 1;
  FrameMeasures m{};

  // Frame 0: composition of combed rows interpolates to white, so it is
  // positive already; the state still comes from startShifted.
  EXPECT_EQ(processFrame(f.combed.view(), f.combed.view(), f.output.view(), 0, settings,
                         previousRatio, &m),
            kNormal);
  EXPECT_EQ(m.shiftedComb, 0u);
  // Only 48 - 40 = 8 triples count: 765 * 16 * 8 = 97920. Against a shifted sum of 0, taken as 1,
  // the percentage is 9792000.
  EXPECT_EQ(m.sourceComb, 765ull * Frames::w * (Frames::h - 40));
  EXPECT_EQ(previousRatio, m.shiftRatio);
  EXPECT_GT(previousRatio, 0);

  // Frame 1 agrees: Shifted, output is the uniform composition, red line.
  EXPECT_EQ(processFrame(f.combed.view(), f.whiteEven.view(), f.output.view(), 1, settings,
                         previousRatio, &m),
            kShifted);
  for (int32_t y = 0; y < Frames::h - 1; ++y) {
    // The top bytes tell where the rows came from: 0xFF in the odd rows copied from combed, 0 in
    // the even rows from whiteEven.
    EXPECT_EQ(f.output.row(y), std::vector<Pixel>(Frames::w, y % 2 ? 0xFFFFFFFFu : 0x00FFFFFFu));
  }
  EXPECT_EQ(f.output.row(Frames::h - 1), std::vector<Pixel>(Frames::w, kShiftedLine));

  // A clean frame whose composition is combed: negative, but the previous
  // frame was positive, so the state holds; the next negative frame reverts.
  EXPECT_EQ(processFrame(f.clean.view(), f.blackEven.view(), f.output.view(), 2, settings,
                         previousRatio, &m),
            kShifted);
  EXPECT_LT(m.shiftRatio, -175);
  EXPECT_EQ(processFrame(f.clean.view(), f.blackEven.view(), f.output.view(), 3, settings,
                         previousRatio, &m),
            kNormal);
  for (int32_t y = 0; y < Frames::h - 1; ++y) EXPECT_EQ(f.output.row(y), f.clean.row(y));
  EXPECT_EQ(f.output.row(Frames::h - 1), std::vector<Pixel>(Frames::w, kNormalLine));
  EXPECT_EQ(settings.shifted, kNormal);
  EXPECT_TRUE(f.output.guardsIntact());
}

TEST(ProcessFrame, MissingPreviousKeepsTheRealFrameNumber) {
  Frames f;
  ShiftSettings settings = defaults();
  settings.startShifted = kShifted;
  // A negative start makes frame 5 disagree, so the state holds; that call stores its positive
  // percentage, and the same picture as frame 6 then engages.
  float previousRatio = -500;
  const BitmapView missing{nullptr, Frames::w, Frames::h, 0};
  // Not frame 0, so startShifted does not apply; the interpolated composition
  // of a combed frame is clean, but the previous percentage disagrees.
  EXPECT_EQ(processFrame(f.combed.view(), missing, f.output.view(), 5, settings, previousRatio),
            kNormal);
  EXPECT_GT(previousRatio, 0);
  EXPECT_EQ(processFrame(f.combed.view(), missing, f.output.view(), 6, settings, previousRatio),
            kShifted);
  Picture expected(Frames::w, Frames::h);
  composeShiftedScalar(f.combed.view(), f.combed.view(), 0, expected.view());
  for (int32_t y = 0; y < Frames::h; ++y) EXPECT_EQ(f.output.row(y), expected.row(y));
}

TEST(ProcessFrame, EmptyPicturesAreLeftUntouched) {
  float previousRatio = 0;
  for (const auto& size : {std::pair<int32_t, int32_t>{8, 0}, {0, 8}, {0, 0}}) {
    Picture source(size.first, size.second), output(size.first, size.second, 2, true);
    ShiftSettings settings = defaults();
    // With no rows, the marker row h-1 would be row -1, ahead of the picture; the guards would
    // catch that write.
    settings.showState = 1;
    settings.startShifted = kShifted;
    EXPECT_EQ(processFrame(source.view(), source.view(), output.view(), 0, settings, previousRatio),
              kShifted);
    // Two sums of 0 count as equal, which gives -100 rather than 0.
    EXPECT_EQ(previousRatio, -100.0f);
    EXPECT_TRUE(output.guardsIntact());
  }
}

TEST(ProcessFrame, SmallPicturesAreComposedButNotMeasured) {
  float previousRatio = 0;
  Picture source(5, 3), output(5, 3);
  source.fill([](int32_t y, int32_t x) { return grey(y * 80 + x); });
  ShiftSettings settings = defaults();
  settings.startShifted = kShifted;
  FrameMeasures m{};
  processFrame(source.view(), source.view(), output.view(), 0, settings, previousRatio, &m);
  EXPECT_EQ(m.sourceComb, 0u);
  EXPECT_EQ(m.shiftedComb, 0u);
  // Three rows are fewer than the 41 that measuring needs, yet the even rows are still composed,
  // both from row 1, the only odd row.
  EXPECT_EQ(output.row(0), source.row(1));
  EXPECT_EQ(output.row(2), source.row(1));
  EXPECT_TRUE(output.guardsIntact());
}

}  // namespace
}  // namespace kelbrin
