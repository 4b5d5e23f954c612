#pragma once
// A picture of a run, drawn with cairo as SVG, PNG or PDF: the per-frame
// percentage on a signed log scale, the decision as a band (red: re-paired,
// the top field late; orange: the bottom field late; green: as it came;
// grey: interlaced video as it came), frames along the bottom; with the thresholds where
// they decided the band ("plugin" mode), and in "auto" mode the state the
// plug-in's rule decides and the look-ahead's evidence as bands of their own.
// Intended calls:
//
//   PlotRecord plot;                                   // once per run
//   plotFrame(plot, shiftRatio, decided);              // per frame, in order
//   plotFrame(plot, shiftRatio, decided, pluginState, evidence);  // ... in "auto" mode
//   plotImage(plot, PlotLabels{...}, format, bytes)    // at the end: the file's bytes
//
// Memory and picture size are bounded whatever the length: frames are kept in
// at most kPlotBins bins of a power-of-two width; when they are full,
// neighbouring bins merge in pairs and the width doubles. A bin is one column
// of the picture: the lowest and highest percentage, their mean on the plot's
// scale, the share of frames decided Shifted and the mean evidence. A
// histogram of the values on the plot's scale, per sign, lets the axis leave
// out the few frames far beyond the rest.

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/shift_settings.h"

namespace kelbrin::tool {

constexpr int32_t kPlotBins = 1000;
// The histogram's buckets on each side, each 1/kPlotBucketsPerUnit of the
// plot's scale wide; the last one holds everything beyond.
constexpr int32_t kPlotBucketsPerUnit = 128;
constexpr int32_t kPlotBuckets = 8 * kPlotBucketsPerUnit;

struct PlotBin {
  int64_t frames;
  float low, high;     // extremes on the plot's scale (plotScale)
  double sum;          // of the frames' values on that scale
  int64_t shifted;     // frames decided Shifted
  int64_t bottomLate;  // of them, re-paired with the top field from the frame before
  int64_t video;       // frames left as they came as interlaced video
  int64_t pluginFrames, pluginShifted;  // frames given the plug-in rule's state; of them Shifted
  int64_t evidenceFrames;               // frames given the look-ahead's evidence
  double evidence;                      // its sum over them
};

struct PlotRecord {
  std::vector<PlotBin> bins;  // bin i holds frames [i * binFrames, (i + 1) * binFrames)
  int64_t binFrames = 1;
  int64_t frames = 0;
  float lowest = 0.0f, highest = 0.0f;  // percentages, for the caption
  // Frames by their value's size on the plot's scale: above 0, below 0.
  std::vector<int64_t> above, below;
};

// The plot's vertical scale: sign(p) * log10(|p| / 100), so +-100 (equal sums
// and the least a percentage can be) is 0, +-1000 is +-1, +-10000 is +-2.
double plotScale(float shiftRatio);

// What the band shows of a frame: what was output and what it was.
struct PlotChoice {
  uint8_t choice;  // core/lookahead_decision.h's: as it came, or a field from the frame before
  bool video;      // left as it came as interlaced video
};

// Records the next frame: its percentage (shiftRatioOf), its decision and,
// where given (0 or 1), the state the plug-in's rule decided; give that for
// every frame of the run or for none. `evidence`, where finite, is the
// look-ahead's for re-pairing it (a frame without one, such as a lost
// frame, gives none).
void plotFrame(PlotRecord& plot, float shiftRatio, PlotChoice decided, int pluginState = -1,
               double evidence = std::numeric_limits<double>::quiet_NaN());

struct PlotLabels {
  std::string inputName;               // for the title; any bytes
  int32_t engage = kDefaultThreshold;  // the plug-in rule's thresholds
  int32_t revert = kDefaultThreshold;
  // The thresholds decided the band ("plugin" mode): the axis reaches them.
  // Otherwise they are drawn only where the percentages reach.
  bool thresholdsDecide = true;
  std::string decision;  // how the band was decided, e.g. "plugin"; empty: not said
};

// The minus sign of the plot's labels (U+2212).
constexpr const char* kPlotMinus = "\xE2\x88\x92";
// The height of the percentage area, and the least distance between two
// labelled ticks on it, in pixels.
constexpr double kPlotAreaHeight = 340;
constexpr double kPlotTickGap = 22;

struct PlotTick {
  double at;  // on the plot's scale
  std::string label;
};

// The vertical axis: from `low` to `high` on the plot's scale (always across
// 0), the ticks within it, and whether frames lie beyond either end.
struct PlotAxis {
  double low, high;
  std::vector<PlotTick> ticks;
  bool clippedLow = false, clippedHigh = false;
};

PlotAxis plotAxis(const PlotRecord& plot, const PlotLabels& labels);

// The line under the title: frames, columns, decision, share Shifted and the
// range of the percentages.
std::string plotCaption(const PlotRecord& plot, const PlotLabels& labels);

enum class PlotFormat { kSvg, kPng, kPdf };

// The format a plot file's name asks for by its extension (".svg", ".png",
// ".pdf", in any case); false for any other name.
bool plotFormatOf(const std::string& path, PlotFormat& format);

// Whether this build can draw (it was built with cairo).
bool plotDrawingAvailable();

// The picture as the file's bytes; false, with `error` said, when it cannot
// be drawn (no cairo in the build, or memory ran out).
bool plotImage(const PlotRecord& plot, const PlotLabels& labels, PlotFormat format,
               std::string& bytes, std::string& error);

}  // namespace kelbrin::tool
