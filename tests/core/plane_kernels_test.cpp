// The field-shifted plane: hand-checked planes, the agreement with the 32-bit
// frame's composition, and every fast level against the scalar reference on
// seeded random planes of every awkward size, with guard bands around every
// buffer, a different pitch for each and at least one negative.

#include "core/plane_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/cpu_features.h"
#include "core/field_kernels.h"
#include "core/frame_pass.h"
#include "support/kernel_check.h"
#include "support/level_choice.h"
#include "support/picture.h"
#include "support/plane_buffer.h"

namespace kelbrin {
namespace {

using test::forEachFastLevel;
using test::forEveryLevel;
using test::PlaneBuffer;
using test::testSeed;
using Rows = std::vector<std::vector<uint32_t>>;  // samples, row by row

using Level = KernelLevel<PlaneKernels>;

PlaneBuffer planeOf(const Rows& rows, int32_t sampleBytes, int32_t padding, bool bottomUp) {
  const int32_t samples = static_cast<int32_t>(rows[0].size());
  PlaneBuffer plane(samples * sampleBytes, static_cast<int32_t>(rows.size()), padding, bottomUp, 1);
  plane.fill(sampleBytes, [&](int32_t r, int32_t s) { return rows[r][s]; });
  return plane;
}

Rows samplesOf(PlaneBuffer& plane, int32_t sampleBytes) {
  Rows rows(plane.rows(), std::vector<uint32_t>(plane.rowBytes() / sampleBytes));
  for (int32_t r = 0; r < plane.rows(); ++r)
    for (size_t s = 0; s < rows[r].size(); ++s)
      rows[r][s] = plane.sample(r, int32_t(s), sampleBytes);
  return rows;
}

// A plane small enough to write out, through every level.
void checkHand(const char* name, int32_t sampleBytes, int32_t parity, bool withPrevious,
               const Rows& sourceRows, const Rows& previousRows, const Rows& expected) {
  forEveryLevel(planeKernelLevels(), [&](const Level& level) {
    SCOPED_TRACE(std::string(level.name) + ": " + name);
    PlaneBuffer source = planeOf(sourceRows, sampleBytes, 3, false);
    PlaneBuffer previous = planeOf(previousRows, sampleBytes, 0, true);
    PlaneBuffer output(source.rowBytes(), source.rows(), 5, true);
    PlaneView previousView = previous.view();
    if (!withPrevious) previousView.data = nullptr;
    level.fns.composePlane(source.view(), previousView, output.view(), parity, sampleBytes);
    EXPECT_EQ(samplesOf(output, sampleBytes), expected);
    EXPECT_TRUE(output.guardsIntact());
  });
}

// Four rows of 8-bit samples, chosen so that each output row shows where it
// came from, and sums that are odd (rounded down) and reach 255 + 254.
const Rows kSource8 = {{10, 20, 30, 255}, {11, 0, 255, 254}, {12, 21, 31, 0}, {14, 1, 254, 255}};
const Rows kPrevious8 = {
    {100, 101, 102, 103}, {110, 111, 112, 113}, {120, 121, 122, 123}, {130, 131, 132, 133}};

TEST(ComposeShiftedPlane, HandCheckedFourRows8Bit) {
  const Rows& s = kSource8;
  const Rows& p = kPrevious8;
  // Row 0 takes row 1 twice; row 2 the mean of rows 1 and 3.
  checkHand("parity 0, interpolated", 1, 0, false, s, p, {s[1], s[1], {12, 0, 254, 254}, s[3]});
  // Row 1 the mean of rows 0 and 2; the last row takes row 2 twice.
  checkHand("parity 1, interpolated", 1, 1, false, s, p, {s[0], {11, 20, 30, 127}, s[2], s[2]});
  checkHand("parity 0, from previous", 1, 0, true, s, p, {p[0], s[1], p[2], s[3]});
  checkHand("parity 1, from previous", 1, 1, true, s, p, {s[0], p[1], s[2], p[3]});
}

// Four rows of 16-bit words: means that need the 17th bit (0xFFFF + 0x8000),
// and a carry from the high byte into the low one (0x0100 + 0x0001), which a
// byte-wise mean gets wrong.
const Rows kSource16 = {{0x0001, 0xFFFF, 0x0100},
                        {0x03FF, 0xFFFE, 0x0000},
                        {0x0002, 0x8000, 0x0001},
                        {0x0200, 0xFFFF, 0x03FF}};
const Rows kPrevious16 = {{0x1111, 0x2222, 0x3333},
                          {0x4444, 0x5555, 0x6666},
                          {0x7777, 0x8888, 0x9999},
                          {0xAAAA, 0xBBBB, 0xCCCC}};

TEST(ComposeShiftedPlane, HandCheckedFourRows16Bit) {
  const Rows& s = kSource16;
  const Rows& p = kPrevious16;
  checkHand("parity 0, interpolated", 2, 0, false, s, p,
            {s[1], s[1], {0x02FF, 0xFFFE, 0x01FF}, s[3]});
  checkHand("parity 1, interpolated", 2, 1, false, s, p,
            {s[0], {0x0001, 0xBFFF, 0x0080}, s[2], s[2]});
  checkHand("parity 0, from previous", 2, 0, true, s, p, {p[0], s[1], p[2], s[3]});
  checkHand("parity 1, from previous", 2, 1, true, s, p, {s[0], p[1], s[2], p[3]});
}

TEST(ComposeShiftedPlane, HandCheckedShortAndOddPlanes) {
  const Rows one = {{7, 9, 200}};
  const Rows onePrevious = {{1, 2, 3}};
  const Rows two = {{10, 20, 30}, {40, 50, 60}};
  const Rows twoPrevious = {{1, 2, 3}, {4, 5, 6}};
  const Rows five = {{0, 255}, {10, 100}, {21, 200}, {31, 50}, {40, 7}};
  const Rows fivePrevious = {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}};
  const Rows oneWord = {{0xFFFF, 0x1234}};
  const Rows twoWords = {{0x0102, 0xFFFF}, {0x0304, 0x0001}};
  const Rows noWords = {{0, 0}, {0, 0}};  // a previous frame not used
  const Rows five16 = {
      {0x0000, 0xFFFF}, {0x0010, 0x0100}, {0x0021, 0x0200}, {0x0031, 0x0050}, {0x0040, 0x0007}};
  // A one-row plane takes row 0 itself.
  checkHand("one row, parity 0, interpolated", 1, 0, false, one, onePrevious, one);
  checkHand("one row, parity 1", 1, 1, false, one, onePrevious, one);
  checkHand("one row, parity 0, from previous", 1, 0, true, one, onePrevious, onePrevious);
  checkHand("one row, parity 1, from previous", 1, 1, true, one, onePrevious, one);
  checkHand("one row of words, parity 0, interpolated", 2, 0, false, oneWord, noWords, oneWord);
  // Each row of a two-row plane is the other's only neighbour.
  checkHand("two rows, parity 0, interpolated", 1, 0, false, two, twoPrevious, {two[1], two[1]});
  checkHand("two rows, parity 1, interpolated", 1, 1, false, two, twoPrevious, {two[0], two[0]});
  checkHand("two rows, parity 1, from previous", 1, 1, true, two, twoPrevious,
            {two[0], twoPrevious[1]});
  checkHand("two rows of words, parity 0, interpolated", 2, 0, false, twoWords, noWords,
            {twoWords[1], twoWords[1]});
  // Five rows: with parity 0 the last row is interpolated from the one above.
  checkHand("five rows, parity 0, interpolated", 1, 0, false, five, fivePrevious,
            {five[1], five[1], {20, 75}, five[3], five[3]});
  checkHand("five rows, parity 1, interpolated", 1, 1, false, five, fivePrevious,
            {five[0], {10, 227}, five[2], {30, 103}, five[4]});
  checkHand("five rows, parity 0, from previous", 1, 0, true, five, fivePrevious,
            {fivePrevious[0], five[1], fivePrevious[2], five[3], fivePrevious[4]});
  checkHand("five rows of words, parity 0, interpolated", 2, 0, false, five16, fivePrevious,
            {five16[1], five16[1], {0x0020, 0x00A8}, five16[3], five16[3]});
  checkHand("five rows of words, parity 1, interpolated", 2, 1, false, five16, fivePrevious,
            {five16[0], {0x0010, 0x80FF}, five16[2], {0x0030, 0x0103}, five16[4]});
}

// Every byte of an empty plane's buffers is a canary, so any write shows;
// without data behind source and previous, any read faults.
TEST(ComposeShiftedPlane, EmptyPlanesReadAndWriteNothing) {
  forEveryLevel(planeKernelLevels(), [](const Level& level) {
    for (const auto& size : {std::pair<int32_t, int32_t>{0, 0}, {0, 5}, {8, 0}}) {
      for (const bool withData : {false, true}) {
        SCOPED_TRACE(std::string(level.name) + ": " + std::to_string(size.first) + " bytes, " +
                     std::to_string(size.second) + " rows" + (withData ? "" : ", no data"));
        PlaneBuffer source(size.first, size.second);
        PlaneBuffer previous(size.first, size.second, 0, true);
        PlaneBuffer output(size.first, size.second, 5, true);
        PlaneView sourceView = source.view(), previousView = previous.view();
        if (!withData) sourceView.data = previousView.data = nullptr;
        level.fns.composePlane(sourceView, previousView, output.view(), 0, 1);
        level.fns.composePlane(sourceView, previousView, output.view(), 1, 2);
        EXPECT_TRUE(output.guardsIntact());
        EXPECT_TRUE(source.guardsIntact());
        EXPECT_TRUE(previous.guardsIntact());
      }
    }
  });
}

// A bgr0 picture viewed as one plane of 4 * w bytes composes as the 32-bit
// frame does, with parity 0 on the stored rows.
TEST(ComposeShiftedPlane, AgreesWithThe32BitFrame) {
  std::mt19937 rng(testSeed());
  forEveryLevel(planeKernelLevels(), [&](const Level& level) {
    const ComposePlaneFn composePlane = level.fns.composePlane;
    for (const int32_t w : {1, 2, 3, 5, 8, 17, 720}) {
      for (const int32_t h : {1, 2, 3, 4, 5, 41}) {
        SCOPED_TRACE(::testing::Message() << level.name << " " << w << "x" << h);
        test::Picture source(w, h, 1, true), previous(w, h, 2, false);
        test::Picture frame(w, h, 0, true), plane(w, h, 3, false);
        source.fill([&](int32_t, int32_t) { return static_cast<Pixel>(rng()); });
        previous.fill([&](int32_t, int32_t) { return static_cast<Pixel>(rng()); });
        const auto asPlane = [](const BitmapView& v) {
          return PlaneView{reinterpret_cast<uint8_t*>(v.data), 4 * v.w, v.h, v.pitch};
        };
        const PlaneView noPrevious{nullptr, 4 * w, h, 0};

        // After frame 0, with the previous frame: the same bytes.
        composeShiftedScalar(source.view(), previous.view(), 3, frame.view());
        composePlane(asPlane(source.view()), asPlane(previous.view()), asPlane(plane.view()), 0, 1);
        for (int32_t y = 0; y < h; ++y) EXPECT_EQ(plane.row(y), frame.row(y)) << "row " << y;

        // At frame 0: the same, except the one stated difference: the 32-bit
        // frame clears the top byte of interpolated pixels, the plane averages it
        // like any other byte.
        composeShiftedScalar(source.view(), previous.view(), 0, frame.view());
        composePlane(asPlane(source.view()), noPrevious, asPlane(plane.view()), 0, 1);
        for (int32_t y = 0; y < h; ++y) {
          for (int32_t x = 0; x < w; ++x) {
            if (y % 2) {
              ASSERT_EQ(plane.at(y, x), frame.at(y, x)) << y << " " << x;
              continue;
            }
            const uint32_t upper = source.at(upperNeighbour(y, h), x) >> 24;
            const uint32_t lower = source.at(lowerNeighbour(y, h), x) >> 24;
            ASSERT_EQ(frame.at(y, x) >> 24, 0u);
            ASSERT_EQ(plane.at(y, x), frame.at(y, x) | ((upper + lower) / 2) << 24)
                << y << " " << x;
          }
        }
        EXPECT_TRUE(plane.guardsIntact());
      }
    }
  });
}

struct NamedFill {
  const char* name;
  std::function<uint32_t(std::mt19937&, int32_t r, uint32_t max)> sample;
};

const std::vector<NamedFill>& fills() {
  static const std::vector<NamedFill> all = {
      {"random", [](std::mt19937& g, int32_t, uint32_t max) { return g() & max; }},
      {"near zero", [](std::mt19937& g, int32_t, uint32_t) { return g() % 4; }},
      {"near max", [](std::mt19937& g, int32_t, uint32_t max) { return max - g() % 4; }},
      {"10-bit", [](std::mt19937& g, int32_t, uint32_t max) { return g() % 1024 & max; }},
      {"alternating rows",
       [](std::mt19937& g, int32_t r, uint32_t max) { return r % 2 ? max - g() % 2 : g() % 2; }},
  };
  return all;
}

// Four buffers, each with a pitch of its own (all paddings different, some odd),
// a start off the allocation's alignment, and at least one bottom-up.
struct Layout {
  int32_t padding[4];
  bool bottomUp[4];
  int32_t offset[4];
  explicit Layout(std::mt19937& rng) {
    int32_t pads[8] = {0, 1, 2, 3, 5, 8, 17, 64};
    std::shuffle(pads, pads + 8, rng);
    const uint32_t flips = 1 + rng() % 15;  // never all top-down
    for (int i = 0; i < 4; ++i) {
      padding[i] = pads[i];
      bottomUp[i] = (flips >> i) & 1;
      offset[i] = static_cast<int32_t>(rng() % 32);
    }
  }
};

struct Case {
  int32_t samples, rows, sampleBytes, parity;
  bool withPrevious;
};

// One plane through the reference and through `level`; every output byte
// must agree, no guard byte change and no input byte change. Returns false at
// the first difference.
bool sameAsReference(const Level& level, std::mt19937& rng, const Case& c, const NamedFill& fill) {
  const int32_t rowBytes = c.samples * c.sampleBytes;
  const uint32_t max = c.sampleBytes == 2 ? 0xFFFF : 0xFF;
  const Layout l(rng);
  PlaneBuffer source(rowBytes, c.rows, l.padding[0], l.bottomUp[0], l.offset[0]);
  PlaneBuffer previous(rowBytes, c.rows, l.padding[1], l.bottomUp[1], l.offset[1]);
  PlaneBuffer reference(rowBytes, c.rows, l.padding[2], l.bottomUp[2], l.offset[2]);
  PlaneBuffer fast(rowBytes, c.rows, l.padding[3], l.bottomUp[3], l.offset[3]);
  source.fill(c.sampleBytes, [&](int32_t r, int32_t) { return fill.sample(rng, r, max); });
  previous.fill(c.sampleBytes, [&](int32_t r, int32_t) { return fill.sample(rng, r, max); });
  // Outputs start different in every byte, so a byte left unwritten shows.
  reference.fill(1, [&](int32_t, int32_t) { return rng() & 0xFF; });
  for (int32_t r = 0; r < c.rows; ++r) {
    const uint8_t* from = reference.row(r);
    uint8_t* to = fast.row(r);
    for (int32_t x = 0; x < rowBytes; ++x) to[x] = static_cast<uint8_t>(~from[x]);
  }
  const std::vector<uint8_t> sourceBefore = source.bytes(), previousBefore = previous.bytes();
  PlaneView previousView = previous.view();
  if (!c.withPrevious) previousView.data = nullptr;

  planeKernelLevels().reference().fns.composePlane(source.view(), previousView, reference.view(),
                                                   c.parity, c.sampleBytes);
  level.fns.composePlane(source.view(), previousView, fast.view(), c.parity, c.sampleBytes);

  SCOPED_TRACE(::testing::Message()
               << level.name << ": " << c.samples << " samples of " << c.sampleBytes << " bytes x "
               << c.rows << " rows, " << fill.name << ", parity " << c.parity
               << (c.withPrevious ? ", from previous" : ", interpolated"));
  for (int32_t r = 0; r < c.rows; ++r) {
    if (fast.rowCopy(r) != reference.rowCopy(r)) {
      ADD_FAILURE() << "output row " << r << " differs";
      break;
    }
  }
  EXPECT_TRUE(fast.guardsIntact());
  EXPECT_TRUE(reference.guardsIntact());
  EXPECT_TRUE(source.guardsIntact() && previous.guardsIntact());
  EXPECT_TRUE(source.bytes() == sourceBefore && previous.bytes() == previousBefore);
  return !::testing::Test::HasFailure();
}

bool checkSize(const Level& level, std::mt19937& rng, int32_t samples, int32_t rows,
               int32_t sampleBytes) {
  for (const NamedFill& fill : fills()) {
    for (const int32_t parity : {0, 1}) {
      for (const bool withPrevious : {false, true}) {
        if (!sameAsReference(level, rng, Case{samples, rows, sampleBytes, parity, withPrevious},
                             fill))
          return false;
      }
    }
  }
  return true;
}

// Rows from one sample to three vectors and a little more, of every row count
// that has edges of its own.
TEST(ComposeShiftedPlane, EveryLevelMatchesTheReferenceOnShortRows) {
  forEachFastLevel(planeKernelLevels(), [](const Level& level) {
    std::mt19937 rng(testSeed());
    for (const int32_t sampleBytes : {1, 2}) {
      for (int32_t samples = 1; samples * sampleBytes <= 3 * 32 + 4; ++samples) {
        for (const int32_t rows : {1, 2, 3, 4, 5, 6, 7, 10}) {
          if (!checkSize(level, rng, samples, rows, sampleBytes)) return;
        }
      }
    }
  });
}

// Real row widths (PAL luma and chroma, 1080p, 4K and their odd neighbours)
// and whole planes of real size (4K luma rows are as wide as any).
TEST(ComposeShiftedPlane, EveryLevelMatchesTheReferenceOnRealSizes) {
  forEachFastLevel(planeKernelLevels(), [](const Level& level) {
    std::mt19937 rng(testSeed() + 1);
    for (const int32_t sampleBytes : {1, 2}) {
      for (const int32_t samples : {359, 360, 361, 719, 720, 960, 1919, 1920, 3839, 3840}) {
        for (const int32_t rows : {1, 2, 3, 4, 9}) {
          if (!checkSize(level, rng, samples, rows, sampleBytes)) return;
        }
      }
    }
    const Case planes[] = {{720, 576, 1, 0, false},   {360, 288, 1, 1, false},
                           {1920, 1080, 2, 0, false}, {960, 540, 2, 1, false},
                           {1920, 1080, 1, 1, false}, {720, 577, 1, 0, true}};
    for (const Case& c : planes) {
      if (!sameAsReference(level, rng, c, fills()[0])) return;
    }
  });
}

TEST(ComposeShiftedPlane, LevelsAreChosenByMask) {
  const KernelLevels<PlaneKernels> levels = planeKernelLevels();
  test::expectLevelsChosenByMask(levels);
  // The same levels as the frame pass, and the public entry uses the fastest.
  ASSERT_EQ(levels.size(), framePassLevels().size());
  for (size_t i = 0; i < levels.size(); ++i) {
    EXPECT_STREQ(levels[i].name, framePassLevels()[i].name);
    EXPECT_EQ(levels[i].needs, framePassLevels()[i].needs);
  }
  EXPECT_STREQ(activeKernelLevel(levels).name, activeKernelLevel(framePassLevels()).name);
  PlaneBuffer source = planeOf(kSource8, 1, 0, false);
  PlaneBuffer output(4, 4, 2, true);
  const PlaneView none{nullptr, 4, 4, 0};
  composeShiftedPlane(source.view(), none, output.view(), 1, 1);
  EXPECT_EQ(samplesOf(output, 1), (Rows{kSource8[0], {11, 20, 30, 127}, kSource8[2], kSource8[2]}));
}

}  // namespace
}  // namespace kelbrin
