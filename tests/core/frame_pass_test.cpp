// Every fast level of the frame procedure against the scalar reference, in
// the manner of checkasm: seeded random frames of every awkward size, guard
// bands around every buffer, a different pitch for each buffer and one of
// them negative, and decisions that make the pass's guess right and wrong.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/cpu_features.h"
#include "core/frame_procedure.h"
#include "support/kernel_check.h"
#include "support/level_choice.h"
#include "support/picture.h"

namespace kelbrin {
namespace {

using test::forEachFastLevel;
using test::Picture;
using test::testSeed;

using Level = KernelLevel<FramePassKernels>;

using Fill = std::function<Pixel(std::mt19937&, int32_t y, int32_t x)>;

struct NamedFill {
  const char* name;
  Fill fill;
};

const std::vector<NamedFill>& fills() {
  static const std::vector<NamedFill> all = {
      {"random", [](std::mt19937& r, int32_t, int32_t) { return static_cast<Pixel>(r()); }},
      {"zero", [](std::mt19937&, int32_t, int32_t) { return Pixel{0}; }},
      {"max", [](std::mt19937&, int32_t, int32_t) { return Pixel{0xFFFFFFFF}; }},
      {"alternating rows",
       [](std::mt19937& r, int32_t y, int32_t) {
         return (r() & 0xFF000000u) | (y % 2 ? 0x00FFFFFFu : 0u);
       }},
      {"near max",
       [](std::mt19937& r, int32_t, int32_t) { return 0xFFFFFFFFu - (r() & 0x00030303u); }},
  };
  return all;
}

// Four buffers, each with a pitch of its own (padding 0 to 7 words, all
// different) and at least one of them bottom-up (negative pitch).
struct Layout {
  int32_t padding[4];
  bool bottomUp[4];
  explicit Layout(std::mt19937& rng) {
    int32_t pads[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    std::shuffle(pads, pads + 8, rng);
    const uint32_t flips = 1 + rng() % 15;  // never all top-down
    for (int i = 0; i < 4; ++i) {
      padding[i] = pads[i];
      bottomUp[i] = (flips >> i) & 1;
    }
  }
};

struct Buffers {
  Buffers(const Layout& l, int32_t w, int32_t h, Pixel garbage)
      : source(w, h, l.padding[0], l.bottomUp[0]),
        previous(w, h, l.padding[1], l.bottomUp[1]),
        reference(w, h, l.padding[2], l.bottomUp[2]),
        fast(w, h, l.padding[3], l.bottomUp[3]) {
    // Pixels the procedure leaves alone must match too.
    reference.fill([&](int32_t, int32_t) { return garbage; });
    fast.fill([&](int32_t, int32_t) { return garbage; });
  }
  Picture source, previous, reference, fast;
};

// One frame through the reference and through `level` from the same state;
// every result must agree. Returns false at the first difference.
bool sameFrame(const Level& level, Buffers& b, int32_t frameNumber, bool missingPrevious,
               const ShiftSettings& start, float startRatio) {
  BitmapView previous = b.previous.view();
  if (missingPrevious) previous.data = nullptr;
  ShiftSettings refSettings = start, fastSettings = start;
  FrameMeasures refMeasures{}, fastMeasures{};

  float refRatio = startRatio, fastRatio = startRatio;
  const uint8_t refState = processFrameReference(b.source.view(), previous, b.reference.view(),
                                                 frameNumber, refSettings, refRatio, &refMeasures);
  const uint8_t fastState = processFrameWith(level.fns, b.source.view(), previous, b.fast.view(),
                                             frameNumber, fastSettings, fastRatio, &fastMeasures);

  EXPECT_EQ(fastState, refState);
  EXPECT_EQ(fastMeasures.sourceComb, refMeasures.sourceComb);
  EXPECT_EQ(fastMeasures.shiftedComb, refMeasures.shiftedComb);
  EXPECT_EQ(std::memcmp(&fastMeasures.shiftRatio, &refMeasures.shiftRatio, sizeof(float)), 0);
  EXPECT_EQ(std::memcmp(&fastRatio, &refRatio, sizeof(float)), 0);
  EXPECT_EQ(std::memcmp(&fastSettings, &refSettings, sizeof(ShiftSettings)), 0);
  EXPECT_TRUE(b.fast.guardsIntact());
  EXPECT_TRUE(b.reference.guardsIntact());
  EXPECT_TRUE(b.source.guardsIntact());
  for (int32_t y = 0; y < b.source.h(); ++y) {
    if (b.fast.row(y) != b.reference.row(y)) {
      ADD_FAILURE() << "output row " << y << " differs";
      break;
    }
  }
  return !::testing::Test::HasFailure();
}

void checkSize(const Level& level, std::mt19937& rng, int32_t w, int32_t h) {
  for (const NamedFill& fill : fills()) {
    const Layout layout(rng);
    Buffers b(layout, w, h, static_cast<Pixel>(rng()));
    b.source.fill([&](int32_t y, int32_t x) { return fill.fill(rng, y, x); });
    b.previous.fill([&](int32_t y, int32_t x) { return fill.fill(rng, y, x); });
    // Frame 0, a later frame, and a later frame without its previous one;
    // each from both states, so that the pass's guess is right and wrong.
    const struct {
      int32_t frame;
      bool missingPrevious;
    } frames[] = {{0, false}, {1 + static_cast<int32_t>(rng() % 9), false}, {4, true}};
    for (const auto& f : frames) {
      for (const uint8_t shifted : {kNormal, kShifted}) {
        const int32_t thresholds[] = {100, 175, -50, 1000000};
        const float ratios[] = {-1000.0f, 0.0f, 300.0f, -100.0f};
        ShiftSettings s{};
        s.startShifted = rng() % 2;
        s.shifted = shifted;
        s.showState = rng() % 2;
        s.engageThreshold = thresholds[rng() % 4];
        s.revertThreshold = thresholds[rng() % 4];
        s.writeScript = rng() % 2;
        SCOPED_TRACE(::testing::Message()
                     << level.name << " " << w << "x" << h << " " << fill.name << ", frame "
                     << f.frame << (f.missingPrevious ? " without previous" : "") << ", shifted "
                     << int(shifted));
        if (!sameFrame(level, b, f.frame, f.missingPrevious, s, ratios[rng() % 4])) return;
      }
    }
  }
}

TEST(FramePass, EveryLevelMatchesTheReference) {
  std::vector<int32_t> widths;
  for (int32_t w = 1; w <= 40; ++w) widths.push_back(w);
  for (const int32_t w : {719, 720, 1920}) widths.push_back(w);
  const int32_t heights[] = {0, 1, 2, 40, 41, 42, 576, 577};
  forEachFastLevel(framePassLevels(), [&](const Level& level) {
    std::mt19937 rng(testSeed());
    for (const int32_t h : heights) {
      for (const int32_t w : widths) {
        if (::testing::Test::HasFailure()) return;
        checkSize(level, rng, w, h);
      }
    }
  });
}

// Wider than one column strip of the fused pass, and not a multiple of it.
TEST(FramePass, FramesWiderThanAStrip) {
  forEachFastLevel(framePassLevels(), [](const Level& level) {
    std::mt19937 rng(testSeed() + 1);
    for (const int32_t w : {2047, 4095, 4096, 4097, 8195}) checkSize(level, rng, w, 45);
  });
}

// A run of frames as a host feeds them: the state carried from frame to
// frame, so the guess follows real decisions.
TEST(FramePass, SequencesAgreeFrameByFrame) {
  forEachFastLevel(framePassLevels(), [](const Level& level) {
    std::mt19937 rng(testSeed() + 2);
    const int32_t w = 97, h = 64;
    Picture frames[2] = {Picture(w, h, 2, true), Picture(w, h, 0, false)};
    Picture refOut(w, h, 3, true), fastOut(w, h, 1, false);
    ShiftSettings refSettings{}, fastSettings{};
    resetToDefaults(refSettings);
    refSettings.showState = 1;
    fastSettings = refSettings;
    float refRatio = 0, fastRatio = 0;
    int changes = 0;
    for (int32_t n = 0; n < 60; ++n) {
      Picture& cur = frames[n % 2];
      Picture& prev = frames[(n + 1) % 2];
      // Film frames moving sideways, in stretches transferred field-shifted
      // (odd rows from the previous film frame), so the state flips.
      const bool shiftedStretch = (n / 10) % 2;
      const Pixel noise = rng() & 0x01010101u;
      cur.fill([&](int32_t y, int32_t x) {
        const int32_t t = shiftedStretch && y % 2 ? n - 1 : n;
        return test::grey((x * 5 + t * 23) % 256) ^ noise;
      });
      const uint8_t before = refSettings.shifted;
      processFrameReference(cur.view(), prev.view(), refOut.view(), n, refSettings, refRatio);
      processFrameWith(level.fns, cur.view(), prev.view(), fastOut.view(), n, fastSettings,
                       fastRatio);
      changes += before != refSettings.shifted;
      ASSERT_EQ(fastSettings.shifted, refSettings.shifted) << level.name << " frame " << n;
      ASSERT_EQ(refRatio, fastRatio) << level.name << " frame " << n;
      for (int32_t y = 0; y < h; ++y) ASSERT_EQ(fastOut.row(y), refOut.row(y)) << n << " " << y;
    }
    EXPECT_GT(changes, 2) << "the sequence should switch states";
  });
}

TEST(FramePass, LevelsAreChosenByMask) {
  const KernelLevels<FramePassKernels> levels = framePassLevels();
  test::expectLevelsChosenByMask(levels);
}

}  // namespace
}  // namespace kelbrin
