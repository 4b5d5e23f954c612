// The run's plot: the scale, the bins that bound it, an axis that fits the
// percentages, and pictures in each format that stay small for any length
// and mark what lies beyond the axis.

#include "tools/kelbrin/reports/plot.h"

#include "core/lookahead_decision.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#ifdef KELBRIN_HAVE_CAIRO
#include <cairo.h>
#endif

#include "support/temp_dir.h"

namespace kelbrin::tool {
namespace {

// One frame as the tests feed it to the plot: its signed percentage and the decision's state, 0 or
// 1.
struct FrameInput {
  float ratio;
  uint8_t state;
};

// A given seed yields the same frames everywhere: the standard fixes mt19937's output, and plain
// remainders avoid the library's distributions, whose results may differ between implementations.
std::vector<FrameInput> randomFrames(int64_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<FrameInput> frames;
  uint8_t state = 0;
  for (int64_t i = 0; i < n; ++i) {
    // The state flips about once in 300 frames, which gives long stretches of one state rather
    // than noise.
    if (rng() % 300 == 0) state ^= 1;
    // Magnitudes run from 100 to 20099, so the values spread over more than two decades.
    const float magnitude = 100.0f + static_cast<float>(rng() % 20000);
    // In state 1 about four frames in five are positive, in state 0 about one in five. The sign
    // mostly follows the state but can't be used in its place.
    frames.push_back({(rng() % 5 == 0) != (state == 1) ? magnitude : -magnitude, state});
  }
  return frames;
}

// State 1 becomes a choice that the plot has to count as shifted, and state 0 one that it must
// not.
PlotChoice decided(const FrameInput& f) {
  return PlotChoice{static_cast<uint8_t>(f.state ? kBottomFromBefore : kAsItCame), false};
}

// The evidence given beside the plug-in rule's state ("auto" mode).
double evidenceOf(const FrameInput& f) {
  // The two values differ in size as well as in sign, so a mixed-up state shows in a bin's sum.
  // Both are exact in binary.
  return f.state ? 1.5 : -0.25;
}

// Feeds the frames to a fresh record in order, as a run would. In auto mode the plug-in's state is
// given as the opposite of the decision, so the two counts can't pass for each other: a bin of 10
// frames with 3 shifted must show 7 for the plug-in.
PlotRecord plotOf(const std::vector<FrameInput>& frames, bool autoMode = false) {
  PlotRecord plot;
  for (const FrameInput& f : frames) {
    if (autoMode) {
      plotFrame(plot, f.ratio, decided(f), 1 - f.state, evidenceOf(f));
    } else {
      plotFrame(plot, f.ratio, decided(f));
    }
  }
  return plot;
}

// The scale is the base-10 logarithm of the magnitude over 100, with the ratio's sign put back.
// 1000 gives log10(10) = 1 and -10000 gives -2, while +100 and -100 meet at 0.
TEST(Plot, ScaleShowsHundredsToTensOfThousands) {
  EXPECT_EQ(plotScale(100.0f), 0.0);
  EXPECT_EQ(plotScale(-100.0f), 0.0);
  EXPECT_DOUBLE_EQ(plotScale(1000.0f), 1.0);
  EXPECT_DOUBLE_EQ(plotScale(-10000.0f), -2.0);
  EXPECT_DOUBLE_EQ(plotScale(175.0f), std::log10(1.75));
  // Not-a-number has to become 0; passed on, it would spoil the sum of its whole bin.
  EXPECT_EQ(plotScale(std::nanf("")), 0.0);
}

TEST(Plot, BinsHoldWhatBinningTheFramesDirectlyGives) {
  struct Case {
    int64_t frames;
    size_t bins;
    int64_t binFrames;
  };
  // Up to 1000 frames have a bin each. With 1001 a bin holds 2 frames, which makes 501 bins, the
  // last with one frame. 100000 frames need 128 per bin: 64 would still take 1563 bins, while 128
  // takes 782.
  for (const Case& c : {Case{1, 1, 1}, Case{100, 100, 1}, Case{1000, 1000, 1}, Case{1001, 501, 2},
                        Case{100000, 782, 128}}) {
    SCOPED_TRACE(c.frames);
    const std::vector<FrameInput> frames = randomFrames(c.frames, 5);
    const PlotRecord plot = plotOf(frames, true);
    ASSERT_EQ(plot.bins.size(), c.bins);
    ASSERT_EQ(plot.binFrames, c.binFrames);
    EXPECT_EQ(plot.frames, c.frames);
    for (size_t i = 0; i < plot.bins.size(); ++i) {
      const int64_t first = static_cast<int64_t>(i) * plot.binFrames;
      // The last bin may be short. For 100000 frames, bin 781 starts at 99968 and holds 32.
      const int64_t end = std::min(first + plot.binFrames, c.frames);
      // The values go by position, so this line must follow any change in the order of PlotBin's
      // members. Low and high start far outside the scale, so the first frame replaces both. Every
      // frame comes with the plug-in's state and evidence here, hence those counts equal the bin's
      // frames.
      PlotBin expected{end - first, 1e9f, -1e9f, 0.0, 0, 0, 0, end - first, 0, end - first, 0.0};
      for (int64_t f = first; f < end; ++f) {
        // Narrowed to float before comparing, so that low and high can be required to match
        // exactly below.
        const float v = static_cast<float>(plotScale(frames[f].ratio));
        expected.low = std::min(expected.low, v);
        expected.high = std::max(expected.high, v);
        expected.sum += v;
        expected.shifted += frames[f].state;
        expected.pluginShifted += 1 - frames[f].state;
        expected.evidence += evidenceOf(frames[f]);
      }
      const PlotBin& b = plot.bins[i];
      ASSERT_EQ(b.frames, expected.frames) << "bin " << i;
      EXPECT_EQ(b.low, expected.low) << "bin " << i;
      EXPECT_EQ(b.high, expected.high) << "bin " << i;
      // The record may add the same values in another order than this loop, and rounding then
      // differs; the tolerance grows with the number of frames added.
      EXPECT_NEAR(b.sum, expected.sum, 1e-6 * b.frames) << "bin " << i;
      EXPECT_EQ(b.shifted, expected.shifted) << "bin " << i;
      EXPECT_EQ(b.pluginFrames, expected.pluginFrames) << "bin " << i;
      EXPECT_EQ(b.pluginShifted, expected.pluginShifted) << "bin " << i;
      EXPECT_EQ(b.evidenceFrames, expected.evidenceFrames) << "bin " << i;
      EXPECT_NEAR(b.evidence, expected.evidence, 1e-9 * b.frames) << "bin " << i;
    }
  }
}

// Frames about as real footage gives them: +-100 to +-260, the sign with the
// state but one frame in five; `extreme` frames replaced by `extremeRatio`.
std::vector<FrameInput> footageFrames(int64_t n, uint32_t seed,
                                      const std::vector<int64_t>& extreme = {},
                                      float extremeRatio = 0) {
  std::mt19937 rng(seed);
  std::vector<FrameInput> frames;
  uint8_t state = 0;
  for (int64_t i = 0; i < n; ++i) {
    if (rng() % 300 == 0) state ^= 1;
    // Magnitudes run from 100 to 260.
    const float magnitude = 100.0f + static_cast<float>(rng() % 161);
    frames.push_back({(rng() % 5 == 0) != (state == 1) ? magnitude : -magnitude, state});
  }
  // Replaced only after all random numbers are drawn, so the other frames are the same with or
  // without extremes. Each index must be below n.
  for (int64_t at : extreme) frames[at].ratio = extremeRatio;
  return frames;
}

// Draws a plot and returns the image's bytes. It uses EXPECT because gtest's ASSERT macros can't
// stand in a function that returns a value; after a failure the caller still gets whatever was
// written.
std::string drawn(const PlotRecord& plot, const PlotLabels& labels, PlotFormat format) {
  std::string bytes, error;
  EXPECT_TRUE(plotImage(plot, labels, format, bytes, error)) << error;
  EXPECT_EQ(error, "");
  return bytes;
}

TEST(Plot, FormatIsTheNamesExtension) {
  struct Case {
    std::string path;
    bool known;
    PlotFormat format;
  };
  // Case is ignored, and only the last dot of the last path component counts: "run.svg.bak" and
  // "dir.png/run" are no pictures. A name that is nothing but ".png" has no extension either.
  for (const Case& c : std::vector<Case>{{"run.svg", true, PlotFormat::kSvg},
                                         {"RUN.PNG", true, PlotFormat::kPng},
                                         {"a.b/run.Pdf", true, PlotFormat::kPdf},
                                         {"file:run.png", true, PlotFormat::kPng},
                                         {"run.gif", false, {}},
                                         {"run", false, {}},
                                         {"run.svg.bak", false, {}},
                                         {"dir.png/run", false, {}},
                                         {".png", false, {}},
                                         {"run.", false, {}}}) {
    SCOPED_TRACE(c.path);
    PlotFormat format = PlotFormat::kSvg;
    ASSERT_EQ(plotFormatOf(c.path, format), c.known);
    // For an unknown extension the format has no meaning, so it is not compared.
    if (c.known) {
      EXPECT_EQ(format, c.format);
    }
  }
}

TEST(Plot, EachFormatIsWrittenAndStaysSmallForAnyLength) {
  if (!plotDrawingAvailable()) GTEST_SKIP() << "built without cairo";
  // The command gives 0 only where python3 runs and has the XML module. Elsewhere the parse of the
  // SVG is left out and the other checks still run.
  const bool python = std::system("python3 -c 'import xml.dom.minidom' >/dev/null 2>&1") == 0;
  test::TempDir dir("kelbrin-plot");
  PlotLabels labels;
  // Markup, a control character and bytes that are not UTF-8 in the name.
  labels.inputName = "<a & \"b\">\x01\xff\xc3(.mkv";
  labels.decision = "auto";
  struct Case {
    PlotFormat format;
    std::string magic;
  };
  for (const Case& c : std::vector<Case>{{PlotFormat::kSvg, "<?xml"},
                                         {PlotFormat::kPng, "\x89PNG\r\n\x1a\n"},
                                         {PlotFormat::kPdf, "%PDF-"}}) {
    // 0 checks that a run without frames still gives a valid picture; 100000 checks that the size
    // follows the number of bins, not of frames.
    for (int64_t n : {0, 1, 100, 1000, 100000}) {
      SCOPED_TRACE(c.magic + " " + std::to_string(n));
      // Only the 100-frame run carries the plug-in's state and evidence, so both kinds of record
      // are drawn in each format.
      const std::string bytes = drawn(plotOf(randomFrames(n, 9), n == 100), labels, c.format);
      EXPECT_EQ(bytes.substr(0, c.magic.size()), c.magic);
      EXPECT_LT(bytes.size(), 400000u);
      if (c.format == PlotFormat::kPng) {
        ASSERT_GT(bytes.size(), 24u);
        // In a PNG the 8-byte signature and a 4-byte length come before "IHDR", then the width,
        // high byte first: 0x04b0 is 1200. The explicit length of 8 is needed because the literal
        // contains zero bytes.
        EXPECT_EQ(bytes.substr(12, 8), std::string("IHDR\0\0\x04\xb0", 8));  // 1200 wide
      }
      if (c.format == PlotFormat::kSvg && python) {
        const std::string path = (dir.path() / "plot.svg").string();
        // The temporary stream closes at the end of this statement, so the file is complete before
        // python reads it.
        std::ofstream(path, std::ios::binary) << bytes;
        // A real parser would refuse an unescaped '<', the control character or the broken UTF-8
        // of the input name, so this also checks how the labels are written.
        EXPECT_EQ(std::system(("python3 -c 'import sys, xml.dom.minidom; "
                               "d = xml.dom.minidom.parse(sys.argv[1]); "
                               "assert d.documentElement.tagName == \"svg\"' '" +
                               path + "'")
                                  .c_str()),
                  0);
      }
    }
  }
}

// The axis spans what is plotted, not a fixed range: real footage stays
// within a few hundred percent, and a handful of frames far beyond the rest
// are left beyond the axis (and marked) instead of squashing it.
TEST(Plot, AxisFitsThePercentages) {
  struct Case {
    std::string name;
    std::vector<FrameInput> frames;
    // Whether engage and revert took part in the decision, in which case the axis has to show
    // them.
    bool thresholdsDecide;
    int32_t engage, revert;
    double most;   // the axis ends lie within this percentage either way...
    double least;  // ... and beyond this one
    bool clippedHigh, clippedLow;
  };
  std::vector<FrameInput> oneFrame{{-180.0f, 0}};
  std::vector<FrameInput> shortStretch = footageFrames(3000, 4);
  // All of these are made negative, so the 40 frames set next are the only ones above zero. They
  // are over 1 % of the run, enough to stay on the axis, unlike the one or three stray frames in
  // the cases before.
  for (int64_t i = 0; i < 3000; ++i) shortStretch[i].ratio = -std::fabs(shortStretch[i].ratio);
  for (int64_t i = 1000; i < 1040; ++i) shortStretch[i].ratio = 3000.0f;
  for (const Case& c : std::vector<Case>{
           {"footage", footageFrames(3000, 1), false, 175, 175, 400, 250, false, false},
           {"one frame far above", footageFrames(3000, 1, {1500}, 50000.0f), false, 175, 175, 1000,
            250, true, false},
           {"three frames far below", footageFrames(3000, 1, {10, 20, 2999}, -1e7f), false, 175,
            175, 1000, 250, false, true},
           {"spread over decades", randomFrames(3000, 3), false, 175, 175, 40000, 19000, false,
            false},
           {"a short stretch far above", shortStretch, false, 175, 175, 5000, 2900, false, false},
           {"one frame", oneFrame, false, 175, 175, 300, 100, false, false},
           {"no frames", {}, false, 175, 175, 300, 100, false, false},
           {"thresholds that decided", footageFrames(3000, 1), true, 300, 400, 600, 400, false,
            false},
       }) {
    SCOPED_TRACE(c.name);
    PlotLabels labels;
    labels.thresholdsDecide = c.thresholdsDecide;
    labels.engage = c.engage;
    labels.revert = c.revert;
    const PlotAxis axis = plotAxis(plotOf(c.frames), labels);
    EXPECT_LE(axis.high, plotScale(static_cast<float>(c.most)));
    EXPECT_GE(axis.low, -plotScale(static_cast<float>(c.most)));
    // Both sides exist even when all frames lie on one side or there are none.
    EXPECT_GT(axis.high, 0);
    EXPECT_LT(axis.low, 0);
    if (c.frames.size() > 1) {
      // Only the longer side has to reach this far: in the short stretch that is the upper one,
      // which must pass 2900 to show its 3000.
      EXPECT_GE(std::max(axis.high, -axis.low), plotScale(static_cast<float>(c.least)));
    }
    // The footage ends at 260, so without the thresholds the axis could stop short of 300 and 400.
    // Engage belongs to the positive side and revert to the negative.
    if (c.thresholdsDecide) {
      EXPECT_GT(axis.high, plotScale(static_cast<float>(c.engage)));
      EXPECT_LT(axis.low, -plotScale(static_cast<float>(c.revert)));
    }
    EXPECT_EQ(axis.clippedHigh, c.clippedHigh);
    EXPECT_EQ(axis.clippedLow, c.clippedLow);
    // Labelled ticks within the axis, in order, equal sums among them.
    ASSERT_GE(axis.ticks.size(), 3u);
    // The label is a plus-minus sign in UTF-8 followed by 100. The literal is split because a hex
    // escape would otherwise swallow the digits after it.
    EXPECT_TRUE(std::any_of(axis.ticks.begin(), axis.ticks.end(), [](const PlotTick& t) {
      return t.at == 0 && t.label ==
                              "\xC2\xB1"
                              "100";
    }));
    for (size_t i = 0; i < axis.ticks.size(); ++i) {
      EXPECT_GE(axis.ticks[i].at, axis.low);
      EXPECT_LE(axis.ticks[i].at, axis.high);
      if (i > 0) {
        // The gap is in scale units: 0.02 is a step of about 4.7 % in the percentage. It keeps
        // labels from falling on one another.
        EXPECT_GT(axis.ticks[i].at, axis.ticks[i - 1].at + 0.02);
      }
    }
  }
}

TEST(Plot, TicksAndCaptionSayWhatIsShown) {
  struct Case {
    std::vector<FrameInput> frames;
    bool autoMode;
    std::vector<std::string> ticks;
    std::vector<std::string> caption;
  };
  // The true minus sign in UTF-8, not the ASCII hyphen, so a search for "-150" would find nothing.
  const std::string minus = "\xE2\x88\x92";
  // One of the two frames is shifted, hence 50.0 %, and -1234.4 must appear rounded to a whole
  // percentage.
  std::vector<FrameInput> twoFrames{{-1234.4f, 0}, {345.0f, 1}};
  for (const Case& c : std::vector<Case>{
           {footageFrames(1000, 1),
            false,
            {"+150", "+200", "+250", minus + "150", minus + "250"},
            {"1000 frames, 1 per column; decision: plugin"}},
           {randomFrames(100000, 2),
            true,
            {"+1000", "+10000", minus + "1000", minus + "10000"},
            {"100000 frames, 128 per column; decision: auto"}},
           {twoFrames,
            false,
            {},
            {"2 frames", "Shifted 1 (50.0 %)", "percentages " + minus + "1234 to +345"}},
       }) {
    SCOPED_TRACE(c.frames.size());
    PlotLabels labels;
    labels.decision = c.autoMode ? "auto" : "plugin";
    labels.thresholdsDecide = !c.autoMode;
    const PlotRecord plot = plotOf(c.frames, c.autoMode);
    std::vector<std::string> ticks;
    for (const PlotTick& t : plotAxis(plot, labels).ticks) ticks.push_back(t.label);
    // The listed ticks must be among those drawn; others may stand between them. The caption is
    // likewise searched for pieces.
    for (const std::string& t : c.ticks) {
      EXPECT_NE(std::find(ticks.begin(), ticks.end(), t), ticks.end()) << t;
    }
    const std::string caption = plotCaption(plot, labels);
    for (const std::string& s : c.caption) EXPECT_NE(caption.find(s), std::string::npos) << caption;
  }
}

#ifdef KELBRIN_HAVE_CAIRO
// Read back from the PNG: the pixels of exactly this colour, as (x, y).
std::vector<std::pair<int, int>> pixelsOf(const std::string& png, uint32_t rgb, int& height) {
  struct Reader {
    // Only a reference, so the PNG's bytes must outlive the reading.
    const std::string& bytes;
    size_t at = 0;
  } reader{png};
  cairo_surface_t* image = cairo_image_surface_create_from_png_stream(
      [](void* closure, unsigned char* data, unsigned int length) {
        // A lambda that captures nothing converts to the C callback cairo takes, so its state has
        // to come through the closure pointer.
        Reader& r = *static_cast<Reader*>(closure);
        if (r.bytes.size() - r.at < length) return CAIRO_STATUS_READ_ERROR;
        std::memcpy(data, r.bytes.data() + r.at, length);
        r.at += length;
        return CAIRO_STATUS_SUCCESS;
      },
      &reader);
  std::vector<std::pair<int, int>> found;
  // A failed read still returns a surface, one in an error state without pixel data; the test of
  // data in the loop then keeps it from being read.
  EXPECT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS);
  const int width = cairo_image_surface_get_width(image);
  height = cairo_image_surface_get_height(image);
  const unsigned char* data = cairo_image_surface_get_data(image);
  const int stride = cairo_image_surface_get_stride(image);
  for (int y = 0; data && y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint32_t pixel;
      // Rows are found by the stride, which may exceed 4 bytes times the width. Copying the pixel
      // avoids reading a 32-bit value through a byte pointer.
      std::memcpy(&pixel, data + static_cast<size_t>(y) * stride + 4 * x, 4);
      // The top byte holds alpha or nothing of use, so only the 24 colour bits are compared.
      // Blended pixels at a shape's rim don't match.
      if ((pixel & 0xFFFFFF) == rgb) found.emplace_back(x, y);
    }
  }
  // The pixel data belongs to the surface and goes with it; the points found are copies.
  cairo_surface_destroy(image);
  return found;
}
#endif

// A frame beyond the axis is marked at the axis' edge, in its own column.
TEST(Plot, FramesBeyondTheAxisAreMarkedAtItsEdge) {
#ifndef KELBRIN_HAVE_CAIRO
  GTEST_SKIP() << "built without cairo";
#else
  // Has to equal the colour the plot draws its marks in, since only exact matches are found.
  constexpr uint32_t kMark = 0x6a3d9a;
  struct Case {
    float ratio;  // of frame 500 of 1000
    int edge;     // +1 marked at the top, -1 at the bottom, 0 not at all
  };
  // 200 lies within the footage's 100 to 260 and needs no mark. The other two are so far out that
  // the axis must leave them beyond its ends.
  for (const Case& c : std::vector<Case>{{200.0f, 0}, {1e6f, 1}, {-1e6f, -1}}) {
    SCOPED_TRACE(c.ratio);
    // 1000 frames still have a bin each, so frame 500 keeps a column of its own.
    const std::string png =
        drawn(plotOf(footageFrames(1000, 7, {500}, c.ratio)), PlotLabels{}, PlotFormat::kPng);
    int height = 0;
    const std::vector<std::pair<int, int>> marks = pixelsOf(png, kMark, height);
    if (c.edge == 0) {
      // This also shows that nothing else in such a picture uses the mark's colour, so the pixels
      // found in the other cases are marks.
      EXPECT_TRUE(marks.empty());
      continue;
    }
    // Column 500 of 1000 is the plot area's middle, x 592.
    std::vector<int> rows;
    for (const auto& [x, y] : marks) {
      if (x >= 586 && x <= 598) rows.push_back(y);
    }
    // Must stop the test here, because min_element on an empty list gives an end iterator that
    // can't be read.
    ASSERT_FALSE(rows.empty());
    const int top = *std::min_element(rows.begin(), rows.end());
    const int bottom = *std::max_element(rows.begin(), rows.end());
    EXPECT_LE(bottom - top, 8);  // one small mark
    if (c.edge > 0) {
      // Rows count downwards from the top of the picture, so the upper edge means small numbers.
      EXPECT_LT(bottom, height / 4);
    } else {
      EXPECT_GT(top, height / 2);
    }
  }
#endif
}

}  // namespace
}  // namespace kelbrin::tool
