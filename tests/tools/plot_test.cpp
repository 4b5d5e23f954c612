// The run's plot: the scale, the bins that bound it, and an SVG that parses,
// stays small for any length and shows the thresholds and ticks.

#include "tools/kelbrin/plot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace kelbrin::tool {
namespace {

struct FrameInput {
  float ratio;
  uint8_t state;
};

std::vector<FrameInput> randomFrames(int64_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<FrameInput> frames;
  uint8_t state = 0;
  for (int64_t i = 0; i < n; ++i) {
    if (rng() % 300 == 0) state ^= 1;
    const float magnitude = 100.0f + static_cast<float>(rng() % 20000);
    frames.push_back({(rng() % 5 == 0) != (state == 1) ? magnitude : -magnitude, state});
  }
  return frames;
}

// The evidence given beside the plug-in rule's state ("auto" mode).
double evidenceOf(const FrameInput& f) {
  return f.state ? 1.5 : -0.25;
}

PlotRecord plotOf(const std::vector<FrameInput>& frames, bool autoMode = false) {
  PlotRecord plot;
  for (const FrameInput& f : frames) {
    if (autoMode) {
      plotFrame(plot, f.ratio, f.state, 1 - f.state, evidenceOf(f));
    } else {
      plotFrame(plot, f.ratio, f.state);
    }
  }
  return plot;
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(Plot, ScaleShowsHundredsToTensOfThousands) {
  EXPECT_EQ(plotScale(100.0f), 0.0);
  EXPECT_EQ(plotScale(-100.0f), 0.0);
  EXPECT_DOUBLE_EQ(plotScale(1000.0f), 1.0);
  EXPECT_DOUBLE_EQ(plotScale(-10000.0f), -2.0);
  EXPECT_DOUBLE_EQ(plotScale(175.0f), std::log10(1.75));
  EXPECT_EQ(plotScale(std::nanf("")), 0.0);
}

TEST(Plot, BinsHoldWhatBinningTheFramesDirectlyGives) {
  struct Case {
    int64_t frames;
    size_t bins;
    int64_t binFrames;
  };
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
      const int64_t end = std::min(first + plot.binFrames, c.frames);
      PlotBin expected{end - first, 1e9f, -1e9f, 0.0, 0, end - first, 0, end - first, 0.0};
      for (int64_t f = first; f < end; ++f) {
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
      EXPECT_NEAR(b.sum, expected.sum, 1e-6 * b.frames) << "bin " << i;
      EXPECT_EQ(b.shifted, expected.shifted) << "bin " << i;
      EXPECT_EQ(b.pluginFrames, expected.pluginFrames) << "bin " << i;
      EXPECT_EQ(b.pluginShifted, expected.pluginShifted) << "bin " << i;
      EXPECT_EQ(b.evidenceFrames, expected.evidenceFrames) << "bin " << i;
      EXPECT_NEAR(b.evidence, expected.evidence, 1e-9 * b.frames) << "bin " << i;
    }
  }
}

TEST(Plot, PicturesParseAndStaySmallForAnyLength) {
  if (std::system("python3 -c 'import xml.dom.minidom' >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "python3 is needed to parse the pictures";
  }
  test::TempDir dir("kelbrin-plot");
  PlotLabels labels;
  // Markup, a control character and bytes that are not UTF-8 in the name.
  labels.inputName = "<a & \"b\">\x01\xff\xc3(.mkv";
  labels.decision = "auto";
  for (int64_t n : {0, 1, 100, 1000, 100000}) {
    SCOPED_TRACE(n);
    const std::string svg = plotSvg(plotOf(randomFrames(n, 9), n == 100), labels);
    EXPECT_LT(svg.size(), 200000u);  // a 1000-frame picture is about 70 kB
    // A step per column in each of the range's two edges and the mean line.
    EXPECT_LE(count(svg, " H"), 3u * kPlotBins);
    const std::string path = (dir.path() / "plot.svg").string();
    std::ofstream(path, std::ios::binary) << plotSvg(plotOf(randomFrames(n, 9)), labels);
    EXPECT_EQ(std::system(("python3 -c 'import sys, xml.dom.minidom; "
                           "d = xml.dom.minidom.parse(sys.argv[1]); "
                           "assert d.documentElement.tagName == \"svg\"' '" +
                           path + "'")
                              .c_str()),
              0);
  }
}

TEST(Plot, ThresholdsTicksAndBandsAreShown) {
  struct Case {
    int64_t frames;
    int32_t engage, revert;
    bool plugin;
    std::vector<std::string> shown;
  };
  const std::string minus = "\xE2\x88\x92";
  const Case cases[] = {
      {100,
       175,
       175,
       false,
       {">engage +175<", ">revert " + minus + "175<", ">0<", ">50<", ">100<"}},
      {100000,
       130,
       220,
       true,
       {">engage +130<", ">revert " + minus + "220<", ">0<", ">20000<", ">100000<",
        ">plug-in rule<", ">evidence<", "128 per column"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frames);
    PlotLabels labels;
    labels.inputName = "clip.mkv";
    labels.engage = c.engage;
    labels.revert = c.revert;
    const std::string svg = plotSvg(plotOf(randomFrames(c.frames, 2), c.plugin), labels);
    std::vector<std::string> shown = c.shown;
    // The percentage ticks, on both sides of equal sums.
    for (const char* tick : {">+1000<", ">+10000<",
                             ">\xC2\xB1"
                             "100<"})
      shown.push_back(tick);
    shown.push_back(">" + minus + "1000<");
    shown.push_back(">" + minus + "10000<");
    shown.push_back(">kelbrin: clip.mkv<");
    for (const std::string& s : shown) EXPECT_NE(svg.find(s), std::string::npos) << s;
    EXPECT_EQ(svg.find("plug-in rule") != std::string::npos, c.plugin);
    EXPECT_EQ(svg.find(">evidence<") != std::string::npos, c.plugin);
    EXPECT_NE(svg.find("#e41a1c"), std::string::npos);  // Shifted
    EXPECT_NE(svg.find("#2ca02c"), std::string::npos);  // Normal
  }
}

}  // namespace
}  // namespace kelbrin::tool
