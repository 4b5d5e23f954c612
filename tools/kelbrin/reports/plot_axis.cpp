// The plot's record of a run and its vertical axis: the arithmetic of bins,
// quantiles and ticks, apart from the drawing (plot.cpp).
#include "tools/kelbrin/reports/plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/lookahead_decision.h"

namespace kelbrin::tool {
namespace {

// The share of a side's frames that always fits on the axis, and the least
// room the axis leaves beyond them.
constexpr double kBulkShare = 0.99;
constexpr double kLeastHeadroom = 0.3;  // on the plot's scale: a factor of 2
// The least the axis spans: 100 to 150 on the plot's scale.
const double kLeastSpan = std::log10(1.5);

void addTo(PlotBin& into, const PlotBin& from) {
  if (from.frames == 0) return;
  if (into.frames == 0) {
    into.low = from.low;
    into.high = from.high;
  } else {
    into.low = std::min(into.low, from.low);
    into.high = std::max(into.high, from.high);
  }
  into.frames += from.frames;
  into.sum += from.sum;
  into.shifted += from.shifted;
  into.bottomLate += from.bottomLate;
  into.video += from.video;
  into.pluginFrames += from.pluginFrames;
  into.pluginShifted += from.pluginShifted;
  into.evidenceFrames += from.evidenceFrames;
  into.evidence += from.evidence;
}

// The value on the plot's scale below which `share` of a side's frames lie
// (the upper edge of the bucket holding that rank); 0 without frames.
double sideQuantile(const std::vector<int64_t>& histogram, double share) {
  int64_t total = 0;
  for (int64_t n : histogram) total += n;
  if (total == 0) return 0.0;
  const int64_t rank =
      std::max<int64_t>(1, static_cast<int64_t>(std::ceil(share * static_cast<double>(total))));
  int64_t seen = 0;
  for (size_t i = 0; i < histogram.size(); ++i) {
    seen += histogram[i];
    if (seen >= rank) return static_cast<double>(i + 1) / kPlotBucketsPerUnit;
  }
  return static_cast<double>(histogram.size()) / kPlotBucketsPerUnit;
}

// How far a side's axis reaches at most. A side's extremes are mostly a
// handful of frames whose one comb sum is near nothing (a cut, a flash, a
// black frame), far beyond the rest; an axis fitted to them leaves the rest a
// sliver. Whatever the footage, 99 % of a side's frames lie within this and
// take at least half of that side's height: the limit is twice their value
// on the plot's scale (the square of their percentage over 100), at least a
// factor of 2 beyond it. A side of fewer than 100 frames is never cut: its
// 99th percentile is its largest value.
double sideLimit(const std::vector<int64_t>& histogram) {
  const double bulk = sideQuantile(histogram, kBulkShare);
  return bulk + std::max(bulk, kLeastHeadroom);
}

std::string tickLabel(double magnitude, bool negative) {
  if (magnitude <= 100.0) {
    return "\xC2\xB1"
           "100";  // +-100
  }
  char digits[32];
  std::snprintf(digits, sizeof digits, "%.0f", magnitude);
  return (negative ? kPlotMinus : "+") + std::string(digits);
}

// The ticks of one family of percentages (100, then `next` of each in turn)
// within the axis, or none when they crowd: fewer than `gap` units apart on
// the plot's scale, or more than 8 on a side.
template <class Next>
std::vector<PlotTick> ticksOf(double low, double high, double gap, Next next) {
  std::vector<PlotTick> ticks{{0.0, tickLabel(100.0, false)}};
  for (int side : {1, -1}) {
    const double reach = side > 0 ? high : -low;
    double last = 0.0;
    int count = 0;
    for (double m = next(100.0); plotScale(static_cast<float>(m)) <= reach + 1e-9; m = next(m)) {
      const double at = plotScale(static_cast<float>(m));
      if (at - last < gap || ++count > 8) return {};
      ticks.push_back({side * at, tickLabel(m, side < 0)});
      last = at;
    }
  }
  std::sort(ticks.begin(), ticks.end(),
            [](const PlotTick& a, const PlotTick& b) { return a.at < b.at; });
  return ticks;
}

// Even steps in percent where the axis spans up to about one decade each
// way (150, 200, 250), 1-2-5 and whole decades beyond; the densest family
// that does not crowd.
std::vector<PlotTick> chooseTicks(double low, double high, double gap) {
  if (std::max(high, -low) <= 1.05) {
    for (double step : {10.0, 20.0, 25.0, 50.0, 100.0, 200.0, 250.0}) {
      std::vector<PlotTick> t =
          ticksOf(low, high, gap, [step](double m) { return (std::floor(m / step) + 1) * step; });
      if (!t.empty()) return t;
    }
  }
  for (const std::vector<double>& steps :
       {std::vector<double>{2, 2.5, 2}, std::vector<double>{2, 5}, std::vector<double>{10}}) {
    std::vector<PlotTick> t = ticksOf(low, high, gap, [&steps](double m) {
      // 1, 2, 5 within a decade: the multiplier that follows m's.
      const double power = std::pow(10.0, std::floor(std::log10(m) + 1e-9));
      double at = power;
      for (size_t i = 0;; i = (i + 1) % steps.size()) {
        at *= steps[i];
        if (at > m * (1 + 1e-9)) return at;
      }
    });
    if (!t.empty()) return t;
  }
  // Decades too dense: every n-th.
  for (int every = 2;; every *= 2) {
    std::vector<PlotTick> t =
        ticksOf(low, high, gap, [every](double m) { return m * std::pow(10.0, every); });
    if (!t.empty() || every > 64) return t;
  }
}

}  // namespace

double plotScale(float shiftRatio) {
  const double p = shiftRatio;
  if (!(std::fabs(p) > 100.0)) return 0.0;  // also not a number
  const double v = std::log10(std::fabs(p) / 100.0);
  return p > 0 ? v : -v;
}

void plotFrame(PlotRecord& plot, float shiftRatio, PlotChoice decided, int pluginState,
               double evidence) {
  if (plot.frames / plot.binFrames >= kPlotBins) {
    // Full: pairs merge, every bin twice as wide.
    std::vector<PlotBin>& bins = plot.bins;
    for (size_t i = 0; 2 * i < bins.size(); ++i) {
      PlotBin merged = bins[2 * i];
      if (2 * i + 1 < bins.size()) addTo(merged, bins[2 * i + 1]);
      bins[i] = merged;
    }
    bins.resize((bins.size() + 1) / 2);
    plot.binFrames *= 2;
  }
  const size_t index = static_cast<size_t>(plot.frames / plot.binFrames);
  if (plot.bins.size() <= index) {
    if (plot.bins.capacity() < static_cast<size_t>(kPlotBins)) plot.bins.reserve(kPlotBins);
    plot.bins.push_back(PlotBin{0, 0.0f, 0.0f, 0.0, 0, 0, 0, 0, 0, 0, 0.0});
  }
  const float v = static_cast<float>(plotScale(shiftRatio));
  const uint8_t shifted = decided.choice != kAsItCame ? 1 : 0;
  const bool hasEvidence = std::isfinite(evidence);
  PlotBin one{1,
              v,
              v,
              v,
              shifted,
              decided.choice == kTopFromBefore ? 1 : 0,
              decided.video && !shifted ? 1 : 0,
              pluginState >= 0 ? 1 : 0,
              pluginState > 0 ? 1 : 0,
              hasEvidence,
              hasEvidence ? evidence : 0.0};
  addTo(plot.bins[index], one);
  if (v != 0.0f) {
    std::vector<int64_t>& side = v > 0 ? plot.above : plot.below;
    if (side.empty()) side.assign(kPlotBuckets, 0);
    const double bucket = std::fabs(static_cast<double>(v)) * kPlotBucketsPerUnit;
    ++side[static_cast<size_t>(std::min<double>(bucket, kPlotBuckets - 1))];
  }
  if (plot.frames == 0) {
    plot.lowest = plot.highest = shiftRatio;
  } else {
    plot.lowest = std::min(plot.lowest, shiftRatio);
    plot.highest = std::max(plot.highest, shiftRatio);
  }
  ++plot.frames;
}

PlotAxis plotAxis(const PlotRecord& plot, const PlotLabels& labels) {
  PlotAxis axis{};
  double high = 0.0, low = 0.0;
  for (const PlotBin& b : plot.bins) {
    high = std::max(high, static_cast<double>(b.high));
    low = std::min(low, static_cast<double>(b.low));
  }
  const double highLimit = sideLimit(plot.above), lowLimit = -sideLimit(plot.below);
  axis.clippedHigh = high > highLimit;
  axis.clippedLow = low < lowLimit;
  high = std::min(high, highLimit);
  low = std::max(low, lowLimit);
  if (labels.thresholdsDecide) {
    high = std::max(high, plotScale(static_cast<float>(labels.engage)));
    low = std::min(low, -plotScale(static_cast<float>(labels.revert)));
  }
  if (high - low < kLeastSpan) {
    const double more = (kLeastSpan - (high - low)) / 2;
    high += more;
    low -= more;
  }
  const double margin = 0.04 * (high - low);
  axis.high = high + margin;
  axis.low = low - margin;
  axis.ticks =
      chooseTicks(axis.low, axis.high, kPlotTickGap * (axis.high - axis.low) / kPlotAreaHeight);
  return axis;
}

}  // namespace kelbrin::tool
