#pragma once
// A picture of a run as a self-contained SVG (plain SVG 1.1: no scripts, no
// external fonts or images): the per-frame percentage on a signed log scale
// with both thresholds, and the decided state as a red (Shifted) and green
// (Normal) band, frames along the bottom; in "auto" mode also the state the
// plug-in's rule decides and the look-ahead's evidence as bands of their own.
// Intended calls:
//
//   PlotRecord plot;                                   // once per run
//   plotFrame(plot, shiftRatio, state);                // per frame, in order
//   plotFrame(plot, shiftRatio, state, pluginState, evidence);  // ... in "auto" mode
//   plotSvg(plot, PlotLabels{...})                     // at the end: the file's text
//
// Memory and picture size are bounded whatever the length: frames are kept in
// at most kPlotBins bins of a power-of-two width; when they are full,
// neighbouring bins merge in pairs and the width doubles. A bin is one column
// of the picture: the lowest and highest percentage, their mean on the plot's
// scale, the share of frames decided Shifted and the mean evidence.

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace kelbrin::tool {

constexpr int32_t kPlotBins = 1000;

struct PlotBin {
  int64_t frames;
  float low, high;                      // extremes on the plot's scale (plotScale)
  double sum;                           // of the frames' values on that scale
  int64_t shifted;                      // frames decided Shifted
  int64_t pluginFrames, pluginShifted;  // frames given the plug-in rule's state; of them Shifted
  int64_t evidenceFrames;               // frames given the look-ahead's evidence
  double evidence;                      // its sum over them
};

struct PlotRecord {
  std::vector<PlotBin> bins;  // bin i holds frames [i * binFrames, (i + 1) * binFrames)
  int64_t binFrames = 1;
  int64_t frames = 0;
  float lowest = 0.0f, highest = 0.0f;  // percentages, for the caption
};

// The plot's vertical scale: sign(p) * log10(|p| / 100), so +-100 (equal sums
// and the least a percentage can be) is 0, +-1000 is +-1, +-10000 is +-2.
double plotScale(float shiftRatio);

// Records the next frame: its percentage (shiftRatioOf), its decided state
// and, where given (0 or 1), the state the plug-in's rule decided; give that
// for every frame of the run or for none. `evidence`, where finite, is the
// look-ahead's for the composition (a frame without one, such as a lost
// frame, gives none).
void plotFrame(PlotRecord& plot, float shiftRatio, uint8_t state, int pluginState = -1,
               double evidence = std::numeric_limits<double>::quiet_NaN());

struct PlotLabels {
  std::string inputName;  // for the title; any bytes
  int32_t engage = 175;   // the thresholds drawn
  int32_t revert = 175;
  std::string decision;  // how the band was decided, e.g. "plugin"; empty: not said
};

std::string plotSvg(const PlotRecord& plot, const PlotLabels& labels);

}  // namespace kelbrin::tool
