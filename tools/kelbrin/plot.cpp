/*
 * Gathers one percentage and state per frame into a bounded row of bins and draws that row as an
 * SVG picture. plotFrame is to be called once per frame in frame order, since it places a frame by
 * the count so far; plotSvg then reads the finished PlotRecord without changing it. Both use
 * plotScale, so the bins already hold positions on the logarithmic scale while the record's lowest
 * and highest stay plain percentages. The drawing helpers append to one string, and as SVG paints
 * in document order, the order of the calls in plotSvg decides what lies on top.
 */
#include "tools/kelbrin/plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/lookahead_decision.h"

namespace kelbrin::tool {
namespace {

// The picture's layout, in SVG user units (pixels at 100 %).
constexpr double kWidth = 1200;
// The left margin holds the right-aligned scale and band labels. The plot ends at 92 + 1000 =
// 1092, which leaves 108 of the 1200 units for the threshold labels on the right.
constexpr double kLeft = 92;  // the plot area's left edge
constexpr double kPlotWidth = 1000;
constexpr double kTop = 66;
constexpr double kPlotHeight = 320;
// From here each row starts where the one above ends plus a gap: the state band at 394, the
// plug-in band at 413, the evidence at 422, the axis at 432, the legend at 486 and a total height
// of 512. Changing one height moves all that lies below it. The two thin rows keep their space
// even when they are not drawn.
constexpr double kBandTop = kTop + kPlotHeight + 8;
constexpr double kBandHeight = 16;
constexpr double kPluginTop = kBandTop + kBandHeight + 3;
constexpr double kPluginHeight = 6;
constexpr double kEvidenceTop = kPluginTop + kPluginHeight + 3;
constexpr double kEvidenceHeight = 6;
constexpr double kAxisTop = kEvidenceTop + kEvidenceHeight + 4;
constexpr double kLegendTop = kAxisTop + 54;
constexpr double kHeight = kLegendTop + 26;

// The state line's colours.
constexpr const char* kShiftedColour = "#e41a1c";
constexpr const char* kNormalColour = "#2ca02c";
constexpr const char* kRangeColour = "#a6cbe3";
constexpr const char* kMeanColour = "#0b4f8a";
constexpr const char* kEngageColour = "#a50f15";
constexpr const char* kRevertColour = "#00661e";
// Has to equal the ground value 0xf4 in evidenceColour, because evidenceBand recognises columns
// with nothing to draw by comparing with this text.
constexpr const char* kNoEvidenceColour = "#f4f4f4";
constexpr const char* kMinus = "\xE2\x88\x92";  // U+2212

// A coordinate to a tenth, without a trailing ".0".
std::string num(double v) {
  char b[32];
  // Examples: 12.34 gives "12.3" and 12.0 gives "12". A value such as -0.04 prints as "-0.0", is
  // cut to "-0" and becomes "0" in the return.
  const int n = std::snprintf(b, sizeof b, "%.1f", v);
  if (n >= 2 && b[n - 2] == '.' && b[n - 1] == '0') b[n - 2] = '\0';
  return std::strcmp(b, "-0") == 0 ? "0" : b;
}

// Text as XML character data or attribute value: markup escaped, and bytes
// that are not valid UTF-8 of a character XML allows replaced by U+FFFD.
std::string xmlText(const std::string& s) {
  static const char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '&':
          out += "&amp;";
          break;
        case '<':
          out += "&lt;";
          break;
        case '>':
          out += "&gt;";
          break;
        case '"':
          out += "&quot;";
          break;
        default:
          // Tab and line breaks fall under 0x20 and are replaced as well, so the result stays on
          // one line.
          out += (c < 0x20 || c == 0x7F) ? kReplacement : std::string(1, static_cast<char>(c));
      }
      ++i;
      continue;
    }
    // The lead byte gives the sequence length. C0 and C1 could only begin overlong forms and F5
    // upwards would pass U+10FFFF, so they get 0 like a stray continuation byte.
    const size_t length = c >= 0xC2 && c <= 0xDF   ? 2
                          : c >= 0xE0 && c <= 0xEF ? 3
                          : c >= 0xF0 && c <= 0xF4 ? 4
                                                   : 0;
    // The lead byte's payload bits, to which each continuation byte adds six. For E2 88 92 the
    // code goes 0x2, 0x88, 0x2212. The bounds test comes before the loop so that a sequence cut
    // off by the end of the text is not read past it.
    uint32_t code = length == 2 ? c & 0x1F : length == 3 ? c & 0x0F : c & 0x07;
    bool valid = length > 0 && i + length <= s.size();
    for (size_t k = 1; valid && k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(s[i + k]);
      valid = (next & 0xC0) == 0x80;
      code = (code << 6) | (next & 0x3F);
    }
    // Rejects what has the right byte pattern but is no permitted character: overlong forms of
    // three and four bytes, values above U+10FFFF, surrogates, U+FFFE and U+FFFF.
    valid = valid && (length != 3 || code >= 0x800) && (length != 4 || code >= 0x10000) &&
            code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF) && code != 0xFFFE &&
            code != 0xFFFF;
    if (valid) {
      out.append(s, i, length);
      i += length;
    } else {
      // Only one byte is skipped, so a valid character right after a broken lead byte is still
      // found. A broken sequence may thus yield several replacement characters.
      out += kReplacement;
      ++i;
    }
  }
  return out;
}

// 1, 2 or 5 times a power of ten, giving at most about `ticks` steps over `span`.
int64_t niceStep(int64_t span, int ticks) {
  // The floor of 1 keeps the step at one frame or more, without which the loops that advance by it
  // would not end. A span of 1234 with 10 ticks gives raw 123.4 and power 100; 1 * 100 is too
  // small, so the step is 200.
  const double raw = std::max(1.0, static_cast<double>(span) / ticks);
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    if (m * power >= raw) return static_cast<int64_t>(m * power);
  }
  // Reached only if rounding in the logarithm leaves raw just above ten times the power.
  return static_cast<int64_t>(10 * power);
}

std::string percentageLabel(int decade) {
  // decade d stands for 10^(|d| + 2)
  if (decade == 0)
    return "\xC2\xB1"
           "100";  // +-100
  // Decade 1 gives "+1000", and decade -2 gives 10000 with the minus sign in front.
  std::string digits = "1" + std::string(static_cast<size_t>(std::abs(decade)) + 2, '0');
  return (decade > 0 ? "+" : kMinus) + digits;
}

// The frame count of 0 marks the bin as unused, and addTo then ignores its zero range.
PlotBin emptyBin() {
  return PlotBin{0, 0.0f, 0.0f, 0.0, 0, 0, 0, 0, 0.0};
}

// Adds counts and sums, not means, so bins can be merged repeatedly and each frame keeps equal
// weight when plotSvg divides. An empty side must not take part in the range: its zeros would pull
// low or high towards the middle of the scale.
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
  into.pluginFrames += from.pluginFrames;
  into.pluginShifted += from.pluginShifted;
  into.evidenceFrames += from.evidenceFrames;
  into.evidence += from.evidence;
}

// Maps the data to the picture. Frame numbers are edges, not centres: frame 0 is the left edge and
// the frame count itself the right one, so a bin spans from its first frame to the next bin's
// first.
struct Canvas {
  double halfRange;  // the scale runs from -halfRange to +halfRange
  int64_t frames;

  double x(int64_t frame) const {
    // The minimum of 1 avoids dividing by zero when the axis is drawn for an empty record.
    return kLeft + kPlotWidth * static_cast<double>(frame) /
                       static_cast<double>(std::max<int64_t>(frames, 1));
  }
  double y(double scaled) const {
    // Values beyond the scale are held at its edge. SVG's y grows downwards, so with a halfRange
    // of 2 the value 2 lies at 66, 0 at 226 and -2 at 386.
    const double v = std::clamp(scaled, -halfRange, halfRange);
    return kTop + kPlotHeight * (halfRange - v) / (2 * halfRange);
  }
};

void rect(std::string& svg, double x, double y, double w, double h, const char* fill) {
  svg += "<rect x=\"" + num(x) + "\" y=\"" + num(y) + "\" width=\"" + num(w) + "\" height=\"" +
         num(h) + "\" fill=\"" + fill + "\"/>\n";
}

// A band of state shares, one column per bin: Normal beneath, Shifted over
// it, runs of whole Shifted columns as one rectangle and a mixed column
// Shifted from the top in proportion.
template <class Share>
void stateBand(std::string& svg, const PlotRecord& plot, const Canvas& c, double top, double height,
               Share share) {
  // Without frames there is neither a width to fill nor a bin to ask for its share.
  if (plot.frames == 0) return;
  svg += "<g shape-rendering=\"crispEdges\">\n";
  rect(svg, c.x(0), top, c.x(plot.frames) - c.x(0), height, kNormalColour);
  svg += std::string("<g fill=\"") + kShiftedColour + "\">\n";
  const int64_t n = static_cast<int64_t>(plot.bins.size());
  for (int64_t i = 0; i < n;) {
    const double f = share(plot.bins[i]);
    int64_t j = i + 1;
    // Exact comparison works here because equal whole counts divide to exactly 1. Joining whole
    // columns keeps the file small; a mixed column always stands alone, since its height is its
    // own.
    if (f == 1.0) {
      while (j < n && share(plot.bins[j]) == 1.0) ++j;
    }
    if (f > 0) {
      const double x0 = c.x(i * plot.binFrames);
      const double x1 = c.x(std::min(j * plot.binFrames, plot.frames));
      // The fill comes from the enclosing group. A share of 0.25 in a band 16 high covers the top
      // 4 units and leaves the Normal ground visible below.
      svg += "<rect x=\"" + num(x0) + "\" y=\"" + num(top) + "\" width=\"" + num(x1 - x0) +
             "\" height=\"" + num(height * f) + "\"/>\n";
    }
    i = j;
  }
  svg += "</g>\n</g>\n";
}

// A colour between the band's ground (no evidence) and the state's colour
// (evidence of kEvidenceLimit for it), as "#rrggbb".
std::string evidenceColour(double evidence) {
  const bool shifted = evidence > 0;
  const double share = std::min(1.0, std::fabs(evidence) / kEvidenceLimit);
  // These must match kNormalColour and kShiftedColour, and the order matters: the sign test above
  // is the index, 0 for Normal and 1 for Shifted.
  const int full[2][3] = {{0x2c, 0xa0, 0x2c}, {0xe4, 0x1a, 0x1c}};  // Normal, Shifted
  const int ground = 0xf4;
  char out[8];
  int rgb[3];
  for (int k = 0; k < 3; ++k) {
    // Mixes each channel linearly. Half of kEvidenceLimit for Shifted gives 236, 135 and 136, that
    // is "#ec8788"; stronger evidence than the limit stays at the full colour.
    rgb[k] = static_cast<int>(std::lround(ground + (full[shifted][k] - ground) * share));
  }
  std::snprintf(out, sizeof out, "#%02x%02x%02x", rgb[0], rgb[1], rgb[2]);
  return out;
}

// The look-ahead's evidence, one column per bin: its mean as a shade of the
// state it speaks for.
void evidenceBand(std::string& svg, const PlotRecord& plot, const Canvas& c, double top,
                  double height) {
  svg += "<g shape-rendering=\"crispEdges\">\n";
  rect(svg, c.x(0), top, c.x(plot.frames) - c.x(0), height, kNoEvidenceColour);
  const int64_t n = static_cast<int64_t>(plot.bins.size());
  for (int64_t i = 0; i < n;) {
    const auto colourOf = [&](int64_t k) {
      const PlotBin& b = plot.bins[k];
      // The mean is taken over the frames that had evidence, not over all frames of the bin, so
      // frames without it do not pale the shade.
      return b.evidenceFrames ? evidenceColour(b.evidence / b.evidenceFrames)
                              : std::string(kNoEvidenceColour);
    };
    const std::string colour = colourOf(i);
    int64_t j = i + 1;
    while (j < n && colourOf(j) == colour) ++j;
    // Evidence of 0, or too weak to change a rounded channel, gives the ground colour too and is
    // left out like a column without evidence.
    if (colour != kNoEvidenceColour) {
      const double x0 = c.x(i * plot.binFrames);
      const double x1 = c.x(std::min(j * plot.binFrames, plot.frames));
      rect(svg, x0, top, x1 - x0, height, colour.c_str());
    }
    i = j;
  }
  svg += "</g>\n";
}

// The content goes in as it is, so text from outside has to pass through xmlText before it gets
// here.
std::string text(double x, double y, const std::string& content,
                 const std::string& attributes = "") {
  return "<text x=\"" + num(x) + "\" y=\"" + num(y) + "\"" + (attributes.empty() ? "" : " ") +
         attributes + ">" + content + "</text>\n";
}

}  // namespace

// A signed logarithm in decades beyond 100: 1000 gives 1, -10000 gives -2. Everything from -100 to
// 100 falls on 0, and the curve meets it without a jump because log10(1) is 0.
double plotScale(float shiftRatio) {
  const double p = shiftRatio;
  if (!(std::fabs(p) > 100.0)) return 0.0;  // also not a number
  const double v = std::log10(std::fabs(p) / 100.0);
  return p > 0 ? v : -v;
}

void plotFrame(PlotRecord& plot, float shiftRatio, uint8_t state, int pluginState,
               double evidence) {
  // True when the coming frame would need a bin past the last one. Doubling the width halves the
  // index, so a run of any length fits in kPlotBins bins. The division requires binFrames to be
  // non-zero.
  if (plot.frames / plot.binFrames >= kPlotBins) {
    // Full: pairs merge, every bin twice as wide.
    std::vector<PlotBin>& bins = plot.bins;
    // Works in place: bin i is written only after bins 2i and 2i + 1, which lie at or beyond it,
    // were read. With an odd number of bins the last has no partner and moves down alone, to be
    // filled by the frames that follow.
    for (size_t i = 0; 2 * i < bins.size(); ++i) {
      PlotBin merged = bins[2 * i];
      if (2 * i + 1 < bins.size()) addTo(merged, bins[2 * i + 1]);
      bins[i] = merged;
    }
    bins.resize((bins.size() + 1) / 2);
    plot.binFrames *= 2;
  }
  // Frames arrive one at a time, so the index is at most one past the last bin and a single
  // push_back is enough.
  const size_t index = static_cast<size_t>(plot.frames / plot.binFrames);
  if (plot.bins.size() <= index) {
    if (plot.bins.capacity() < static_cast<size_t>(kPlotBins)) plot.bins.reserve(kPlotBins);
    plot.bins.push_back(emptyBin());
  }
  const float v = static_cast<float>(plotScale(shiftRatio));
  const uint8_t shifted = state ? 1 : 0;
  // An infinite value or one that is not a number means the frame has no evidence; it must not
  // reach the sum, which it would spoil for the whole bin. Likewise a negative pluginState means
  // that no plug-in state was given.
  const bool hasEvidence = std::isfinite(evidence);
  PlotBin one{1,
              v,
              v,
              v,
              shifted,
              pluginState >= 0 ? 1 : 0,
              pluginState > 0 ? 1 : 0,
              hasEvidence,
              hasEvidence ? evidence : 0.0};
  addTo(plot.bins[index], one);
  if (plot.frames == 0) {
    // The first frame sets both ends, so the range does not include a zero that never occurred.
    plot.lowest = plot.highest = shiftRatio;
  } else {
    plot.lowest = std::min(plot.lowest, shiftRatio);
    plot.highest = std::max(plot.highest, shiftRatio);
  }
  // Comes last, because the bin index and the first-frame test above need the count without this
  // frame.
  ++plot.frames;
}

std::string plotSvg(const PlotRecord& plot, const PlotLabels& labels) {
  // At least +-10000; more where the percentages go further, up to +-10^7.
  double extreme = 2;
  for (const PlotBin& b : plot.bins) {
    extreme = std::max(
        {extreme, std::fabs(static_cast<double>(b.low)), std::fabs(static_cast<double>(b.high))});
  }
  // Rounds up to whole decades: a peak of +500000 is about 3.7 on the scale and gives 4, so the
  // labels reach 1000000. The small subtraction keeps rounding noise above a whole number from
  // adding a decade.
  const Canvas c{std::min(5.0, std::ceil(extreme - 1e-9)), plot.frames};
  const int decades = static_cast<int>(c.halfRange);
  const double engageY = c.y(plotScale(static_cast<float>(labels.engage)));
  // The revert threshold is given as a magnitude and applies to negative percentages, hence the
  // sign. It therefore lies below the engage line, which makes the height of the grey zone between
  // them positive.
  const double revertY = c.y(-plotScale(static_cast<float>(labels.revert)));
  int64_t shifted = 0;
  bool plugin = false, evidence = false;
  for (const PlotBin& b : plot.bins) {
    shifted += b.shifted;
    plugin = plugin || b.pluginFrames > 0;
    evidence = evidence || b.evidenceFrames > 0;
  }

  std::string svg;
  svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" + num(kWidth) +
         "\" height=\"" + num(kHeight) + "\" viewBox=\"0 0 " + num(kWidth) + " " + num(kHeight) +
         "\" font-family=\"DejaVu Sans, Verdana, Arial, sans-serif\" font-size=\"12\">\n";
  const std::string title = "kelbrin: " + xmlText(labels.inputName);
  svg += "<title>" + title + "</title>\n";
  rect(svg, 0, 0, kWidth, kHeight, "#ffffff");
  svg += text(kLeft, 26, title, "font-size=\"17\" font-weight=\"bold\"");
  if (plot.frames == 0) {
    svg += text(kLeft, 46, "no frames", "fill=\"#444444\"");
  } else {
    char caption[256];
    const double share = plot.frames ? 100.0 * static_cast<double>(shifted) / plot.frames : 0.0;
    // The temporary string from xmlText lives until the end of this statement, long enough for its
    // c_str(). Signs are printed apart from the magnitudes so that a negative value gets the
    // typographic minus.
    std::snprintf(caption, sizeof caption,
                  "%lld frames, %lld per column%s%s; Shifted %lld (%.1f %%); percentages %s%.0f "
                  "to %s%.0f",
                  static_cast<long long>(plot.frames), static_cast<long long>(plot.binFrames),
                  labels.decision.empty() ? "" : "; decision: ", xmlText(labels.decision).c_str(),
                  static_cast<long long>(shifted), share, plot.lowest < 0 ? kMinus : "+",
                  std::fabs(static_cast<double>(plot.lowest)), plot.highest < 0 ? kMinus : "+",
                  std::fabs(static_cast<double>(plot.highest)));
    svg += text(kLeft, 46, caption, "fill=\"#444444\"");
  }

  // The percentage area: frame, the zone where no threshold is passed, grid.
  svg += "<rect x=\"" + num(kLeft) + "\" y=\"" + num(kTop) + "\" width=\"" + num(kPlotWidth) +
         "\" height=\"" + num(kPlotHeight) + "\" fill=\"#fdfdfd\" stroke=\"#888888\"/>\n";
  rect(svg, kLeft, engageY, kPlotWidth, revertY - engageY, "#eeeeee");
  svg += "<g stroke=\"#e2e2e2\" stroke-width=\"1\" shape-rendering=\"crispEdges\">\n";
  for (int d = -decades; d < decades; ++d) {
    for (int k : {2, 5}) {
      // Between decade d and d+1 on the positive side, mirrored below.
      const double v = d >= 0 ? d + std::log10(k) : d + 1 - std::log10(k);
      svg += "<line x1=\"" + num(kLeft) + "\" x2=\"" + num(kLeft + kPlotWidth) + "\" y1=\"" +
             num(c.y(v)) + "\" y2=\"" + num(c.y(v)) + "\"/>\n";
    }
  }
  svg += "</g>\n<g stroke=\"#b8b8b8\" stroke-width=\"1\" shape-rendering=\"crispEdges\">\n";
  for (int d = -decades; d <= decades; ++d) {
    svg += "<line x1=\"" + num(kLeft - 5) + "\" x2=\"" + num(kLeft + kPlotWidth) + "\" y1=\"" +
           num(c.y(d)) + "\" y2=\"" + num(c.y(d)) + "\"/>\n";
  }
  svg += "</g>\n<g text-anchor=\"end\" fill=\"#333333\">\n";
  for (int d = -decades; d <= decades; ++d) {
    svg += text(kLeft - 8, c.y(d) + 4, percentageLabel(d));
  }
  svg += "</g>\n";
  svg += "<text transform=\"translate(18 " + num(kTop + kPlotHeight / 2) +
         ") rotate(-90)\" text-anchor=\"middle\" fill=\"#333333\">percentage</text>\n";
  svg += text(kLeft + 6, kTop + 14, "above: the shifted frame is the cleaner",
              "font-size=\"11\" fill=\"#777777\"");
  svg += text(kLeft + 6, kTop + kPlotHeight - 7, "below: the frame as it came is the cleaner",
              "font-size=\"11\" fill=\"#777777\"");

  // Per column: the range of percentages, and their mean on this scale.
  if (!plot.bins.empty()) {
    std::string high, low, mean;
    for (size_t i = 0; i < plot.bins.size(); ++i) {
      const PlotBin& b = plot.bins[i];
      const int64_t start = static_cast<int64_t>(i) * plot.binFrames;
      // The last bin may be only partly filled, so it ends at the frame count and not at its full
      // width.
      const int64_t end = std::min(start + plot.binFrames, plot.frames);
      const std::string x0 = num(c.x(start)), x1 = num(c.x(end));
      high += (i == 0 ? "M" : " L") + x0 + " " + num(c.y(b.high)) + " H" + x1;
      // The division needs no test for zero, as plotFrame adds a frame to each bin it creates. The
      // mean is of scale values: +1000 and +100000 together plot at +10000.
      mean += (i == 0 ? "M" : " L") + x0 + " " + num(c.y(b.sum / b.frames)) + " H" + x1;
      // Each piece is put in front, so the lower edge runs from right to left. Appended to the
      // upper edge, which runs from left to right, it closes one outline around the range.
      low = " L" + x1 + " " + num(c.y(b.low)) + " H" + x0 + low;
    }
    svg += "<path d=\"" + high + low + " Z\" fill=\"" + kRangeColour + "\" stroke=\"" +
           kRangeColour + "\" stroke-width=\"1\"/>\n";
    svg += "<path d=\"" + mean + "\" fill=\"none\" stroke=\"" + kMeanColour +
           "\" stroke-width=\"1.3\" stroke-linejoin=\"round\"/>\n";
  }

  // The thresholds, labelled at the right.
  const double right = kLeft + kPlotWidth;
  svg += "<line x1=\"" + num(kLeft) + "\" x2=\"" + num(right) + "\" y1=\"" + num(engageY) +
         "\" y2=\"" + num(engageY) + "\" stroke=\"" + kEngageColour +
         "\" stroke-width=\"1.5\" stroke-dasharray=\"7 4\"/>\n";
  svg += "<line x1=\"" + num(kLeft) + "\" x2=\"" + num(right) + "\" y1=\"" + num(revertY) +
         "\" y2=\"" + num(revertY) + "\" stroke=\"" + kRevertColour +
         "\" stroke-width=\"1.5\" stroke-dasharray=\"7 4\"/>\n";
  svg += text(right + 6, engageY - 3, "engage +" + std::to_string(labels.engage),
              std::string("fill=\"") + kEngageColour + "\"");
  svg +=
      text(right + 6, revertY + 12, std::string("revert ") + kMinus + std::to_string(labels.revert),
           std::string("fill=\"") + kRevertColour + "\"");

  // The decided state, and the plug-in rule's where given.
  stateBand(svg, plot, c, kBandTop, kBandHeight, [](const PlotBin& b) {
    return static_cast<double>(b.shifted) / static_cast<double>(b.frames);
  });
  svg += text(kLeft - 8, kBandTop + 12, "state", "text-anchor=\"end\" fill=\"#333333\"");
  if (plugin) {
    stateBand(svg, plot, c, kPluginTop, kPluginHeight, [](const PlotBin& b) {
      // A column without any plug-in state counts as not Shifted, which also avoids dividing by
      // zero.
      return b.pluginFrames == 0
                 ? 0.0
                 : static_cast<double>(b.pluginShifted) / static_cast<double>(b.pluginFrames);
    });
    svg += text(kLeft - 8, kPluginTop + 6, "plug-in rule",
                "text-anchor=\"end\" font-size=\"9\" fill=\"#333333\"");
  }
  if (evidence) {
    evidenceBand(svg, plot, c, kEvidenceTop, kEvidenceHeight);
    svg += text(kLeft - 8, kEvidenceTop + 6, "evidence",
                "text-anchor=\"end\" font-size=\"9\" fill=\"#333333\"");
  }

  // Frames along the bottom.
  const int64_t step = niceStep(std::max<int64_t>(plot.frames, 1), 10);
  svg += "<g stroke=\"#666666\" shape-rendering=\"crispEdges\">\n";
  // Frame 0 is marked even in an empty record; 1234 frames get marks from 0 to 1200 in steps of
  // 200.
  for (int64_t f = 0; f <= plot.frames; f += step) {
    svg += "<line x1=\"" + num(c.x(f)) + "\" x2=\"" + num(c.x(f)) + "\" y1=\"" + num(kAxisTop) +
           "\" y2=\"" + num(kAxisTop + 5) + "\"/>\n";
  }
  svg += "</g>\n<g text-anchor=\"middle\" fill=\"#333333\">\n";
  for (int64_t f = 0; f <= plot.frames; f += step) {
    svg += text(c.x(f), kAxisTop + 18, std::to_string(f));
  }
  svg += "</g>\n";
  svg += text(kLeft + kPlotWidth / 2, kAxisTop + 34, "frame",
              "text-anchor=\"middle\" fill=\"#333333\"");

  // Legend, one row; text widths estimated at 7 units a character.
  double x = kLeft;
  const double y = kLegendTop;
  // Moves the shared x past the estimated text, so the order of the calls below is the order in
  // the row. "Normal" takes 6 * 7 units plus a gap of 24. The size counts bytes, which suits the
  // plain ASCII labels used here.
  auto label = [&](double at, const std::string& what) {
    svg += text(at, y, what);
    x = at + 7.0 * static_cast<double>(what.size()) + 24;
  };
  auto swatch = [&](const char* colour, const std::string& what) {
    rect(svg, x, y - 9, 14, 10, colour);
    label(x + 19, what);
  };
  auto stroke = [&](const char* colour, const char* pattern, const std::string& what) {
    svg += "<line x1=\"" + num(x) + "\" x2=\"" + num(x + 20) + "\" y1=\"" + num(y - 4) +
           "\" y2=\"" + num(y - 4) + "\" stroke=\"" + colour + "\" stroke-width=\"1.5\"" +
           (pattern[0] ? std::string(" stroke-dasharray=\"") + pattern + "\"" : "") + "/>\n";
    label(x + 25, what);
  };
  // With one frame per column, lowest, highest and mean coincide, so a single entry for the line
  // is enough.
  if (plot.binFrames > 1) {
    swatch(kRangeColour, "lowest to highest");
    stroke(kMeanColour, "", "mean");
  } else {
    stroke(kMeanColour, "", "percentage");
  }
  stroke(kEngageColour, "7 4", "engage threshold");
  stroke(kRevertColour, "7 4", "revert threshold");
  swatch(kShiftedColour, "Shifted");
  swatch(kNormalColour, "Normal");
  if (plugin) label(x, "thin band: the plug-in's rule");
  if (evidence) label(x, "lowest band: the evidence");
  svg += "</svg>\n";
  return svg;
}

}  // namespace kelbrin::tool
