/*
 * Checks the two scalar field kernels on pictures whose results can be worked out by hand.
 * measureCombScalar sums, per pixel, how far a row lies from the mean of the rows above and below
 * it, within a window that leaves out the top and bottom of the picture. composeShiftedScalar
 * keeps the odd source rows and takes the even ones from the previous frame, or interpolates them
 * at frame 0 and when there is none. Several pictures are padded or bottom-up, so the pitch has to
 * be honoured.
 */
#include "core/field_kernels.h"

#include <gtest/gtest.h>

#include "support/picture.h"

namespace kelbrin {
namespace {

using test::grey;
using test::Picture;

// Black and white rows in turn give the largest score: both neighbours of a row are its opposite,
// so each measured pixel adds 3 * 255 = 765.
void fillAlternating(Picture& p) {
  p.fill([](int32_t y, int32_t) { return y % 2 ? 0x00FFFFFFu : 0u; });
}

TEST(MeasureComb, UniformPictureScoresZero) {
  Picture p(64, 100);
  // Columns differ but rows do not, so a measure that compared pixels sideways would not give 0.
  p.fill([](int32_t, int32_t x) { return 0x00123456u + x; });
  EXPECT_EQ(measureCombScalar(p.view()), 0u);
}

TEST(MeasureComb, AlternatingRowsScore765PerMeasuredPixel) {
  Picture p(720, 576);
  fillAlternating(p);
  // The window leaves 576 - 40 = 536 row triples.
  EXPECT_EQ(measureCombScalar(p.view()), 765ull * 720 * 536);
}

TEST(MeasureComb, TopByteIsIgnored) {
  Picture p(8, 60);
  p.fill([](int32_t y, int32_t) { return y % 3 ? 0xFF000000u : 0x00000000u; });
  EXPECT_EQ(measureCombScalar(p.view()), 0u);
}

TEST(MeasureComb, SumsDoNotWrapAt32Bits) {
  Picture p(3840, 2160, 0);
  fillAlternating(p);
  // 765 * 3840 * 2120 = 6227712000, past the 4294967295 a 32-bit sum can hold.
  const uint64_t expected = 765ull * 3840 * 2120;
  ASSERT_GT(expected, 0xFFFFFFFFull);
  EXPECT_EQ(measureCombScalar(p.view()), expected);
}

// Only stored rows 21 to h-18 are looked at.
TEST(MeasureComb, WindowIsRows21ToHMinus18) {
  struct Case {
    int32_t row;
    bool counts;
  };
  const int32_t h = 100;
  for (const Case c : {Case{0, false}, Case{20, false}, Case{21, true}, Case{h - 18, true},
                       Case{h - 17, false}, Case{h - 1, false}, Case{50, true}}) {
    for (const bool bottomUp : {false, true}) {
      Picture p(5, h, 2, bottomUp);
      p.fill([](int32_t, int32_t) { return grey(100); });
      // Rows 21 and h-18 serve only as outer neighbours, of the first and the last triple, so
      // their change reaches the sum through the mean.
      p.fillRow(c.row, grey(200));
      EXPECT_EQ(measureCombScalar(p.view()) != 0, c.counts) << "row " << c.row;
    }
  }
}

TEST(MeasureComb, HandCheckedSingleRowWindow) {
  // 41 rows: only y = 21 is measured, comparing row 22 with rows 21 and 23.
  Picture p(2, 41);
  p.fill([](int32_t, int32_t) { return 0u; });
  p.at(21, 0) = 0x00010203;  // Y 6
  p.at(23, 0) = 0x00000001;  // Y 1 -> m = 3
  p.at(22, 0) = 0x00000A00;  // Y 10 -> |3 - 10| = 7
  p.at(22, 1) = 0x00000001;  // m = 0 -> 1
  EXPECT_EQ(measureCombScalar(p.view()), 8u);
}

TEST(MeasureComb, TooSmallPicturesScoreZeroAndReadNothing) {
  for (const auto& size : {std::pair<int32_t, int32_t>{10, 40}, {10, 0}, {0, 576}, {0, 0}}) {
    // The data pointer is null, so the size must be checked before any pixel is read.
    BitmapView view{nullptr, size.first, size.second, 4 * size.first};
    EXPECT_EQ(measureCombScalar(view), 0u);
  }
  Picture p(3, 41);
  fillAlternating(p);
  EXPECT_EQ(measureCombScalar(p.view()), 765u * 3);
}

TEST(MeasureComb, BottomUpViewMeasuresStoredRows) {
  // The same stored rows give the same sum whatever the memory order.
  Picture topDown(7, 60, 1, false);
  Picture bottomUp(7, 60, 5, true);
  auto pattern = [](int32_t y, int32_t x) { return grey((y * 37 + x * 11) % 256); };
  topDown.fill(pattern);
  bottomUp.fill(pattern);
  // Without this, two sums of 0 would count as equal and prove nothing.
  EXPECT_NE(measureCombScalar(topDown.view()), 0u);
  EXPECT_EQ(measureCombScalar(topDown.view()), measureCombScalar(bottomUp.view()));
}

// Source rows 1 and 3 of a 4-row picture and their per-channel averages.
constexpr Pixel kRow1 = 0x7F112233;
constexpr Pixel kRow3 = 0x80446688;
// Each channel rounds down by itself and the top byte is cleared: (0x11 + 0x44) / 2 = 0x2A, (0x33
// + 0x88) / 2 = 0x5D.
constexpr Pixel kRow1And3 = 0x002A445D;

TEST(ComposeShifted, FrameZeroInterpolatesEvenRows) {
  for (const bool bottomUp : {false, true}) {
    Picture source(3, 4, 2, bottomUp), previous(3, 4), output(3, 4, 1, !bottomUp);
    source.fillRow(0, 0x00FFFFFF);
    source.fillRow(1, kRow1);
    source.fillRow(2, 0x00FFFFFF);
    source.fillRow(3, kRow3);
    previous.fill([](int32_t, int32_t) { return 0x00ABCDEFu; });
    composeShiftedScalar(source.view(), previous.view(), 0, output.view());
    // Row 0 has no row above it, so it copies row 1 without the top byte; the odd rows keep
    // theirs.
    EXPECT_EQ(output.row(0), std::vector<Pixel>(3, kRow1 & 0x00FFFFFF));
    EXPECT_EQ(output.row(1), std::vector<Pixel>(3, kRow1));
    EXPECT_EQ(output.row(2), std::vector<Pixel>(3, kRow1And3));
    EXPECT_EQ(output.row(3), std::vector<Pixel>(3, kRow3));
    EXPECT_TRUE(output.guardsIntact());
  }
}

TEST(ComposeShifted, LaterFramesTakeEvenRowsFromPrevious) {
  Picture source(4, 5, 3, true), previous(4, 5, 1, false), output(4, 5, 0, false);
  // Distinct top bytes show that both kinds of row are copied whole, not masked as interpolated
  // ones are.
  source.fill([](int32_t y, int32_t x) { return 0xAA000000u | grey(y * 10 + x); });
  previous.fill([](int32_t y, int32_t x) { return 0xBB000000u | grey(100 + y * 10 + x); });
  composeShiftedScalar(source.view(), previous.view(), 1, output.view());
  for (int32_t y = 0; y < 5; ++y) {
    EXPECT_EQ(output.row(y), y % 2 ? source.row(y) : previous.row(y)) << "row " << y;
  }
  EXPECT_TRUE(output.guardsIntact());
}

TEST(ComposeShifted, OddHeightAndOneRowUseTheNeighbourThatExists) {
  Picture three(2, 3);
  three.fillRow(0, 0x00FFFFFF);
  three.fillRow(1, kRow1);
  three.fillRow(2, 0x00FFFFFF);
  Picture out3(2, 3);
  composeShiftedScalar(three.view(), three.view(), 0, out3.view());
  EXPECT_EQ(out3.row(0), std::vector<Pixel>(2, kRow1 & 0x00FFFFFF));
  EXPECT_EQ(out3.row(2), std::vector<Pixel>(2, kRow1 & 0x00FFFFFF));

  Picture one(3, 1), out1(3, 1);
  one.fill([](int32_t, int32_t x) { return 0xFF010203u + x; });
  composeShiftedScalar(one.view(), one.view(), 0, out1.view());
  // With no odd row to draw on, row 0 falls back to itself, top byte cleared.
  EXPECT_EQ(out1.row(0), (std::vector<Pixel>{0x010203, 0x010204, 0x010205}));
  EXPECT_TRUE(out1.guardsIntact());
}

TEST(ComposeShifted, MissingPreviousIsInterpolatedAsAtFrameZero) {
  Picture source(3, 4), atZero(3, 4), missing(3, 4);
  source.fill([](int32_t y, int32_t x) { return grey(y * 50 + x); });
  composeShiftedScalar(source.view(), source.view(), 0, atZero.view());
  // Frame number 7 would normally call for the previous frame; the null data alone brings on
  // interpolation.
  composeShiftedScalar(source.view(), BitmapView{nullptr, 3, 4, 12}, 7, missing.view());
  for (int32_t y = 0; y < 4; ++y) EXPECT_EQ(missing.row(y), atZero.row(y));
}

TEST(ComposeShifted, EmptyPictureTouchesNothing) {
  Picture source(4, 0), output(4, 0), narrow(0, 5);
  composeShiftedScalar(source.view(), source.view(), 0, output.view());
  composeShiftedScalar(narrow.view(), narrow.view(), 3, narrow.view());
  EXPECT_TRUE(output.guardsIntact());
  EXPECT_TRUE(narrow.guardsIntact());
}

}  // namespace
}  // namespace kelbrin
