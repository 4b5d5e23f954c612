/*
 * Draws a recorded run as one picture and returns it as SVG, PNG or PDF bytes through cairo.
 * plotImage hands the record to drawPlot, which takes the axis from plotAxis, builds the legend,
 * has layoutOf measure the height, and only then creates the surface and draws. A Canvas carries
 * the record and axis through the drawing helpers and turns frames and scale values into pixels.
 * The helpers report no errors: cairo keeps the first failure in its context, and drawPlot reads
 * it once at the end. Without KELBRIN_HAVE_CAIRO the caption and the format lookup still work, and
 * plotImage only sets an error.
 */
#include "tools/kelbrin/reports/plot.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <memory>
#include <new>

#include "core/lookahead_decision.h"
#include "tools/kelbrin/files/output_paths.h"

#ifdef KELBRIN_HAVE_CAIRO
#include <cairo-pdf.h>
#include <cairo-svg.h>
#include <cairo.h>
#endif
#ifdef KELBRIN_HAVE_FONTCONFIG
#include <fontconfig/fontconfig.h>
#endif

namespace kelbrin::tool {
namespace {
// The picture's layout, in pixels (points in SVG and PDF).
constexpr double kWidth = 1200;
// The 108 pixels left over at the right of the plot area hold the threshold and evidence labels.
constexpr double kLeft = 92;  // the plot area's left edge
constexpr double kPlotWidth = 1000;
constexpr double kTop = 66;
constexpr double kPlotHeight = kPlotAreaHeight;

// Text as cairo takes it: valid UTF-8 without control characters (each byte
// that is not part of one replaced by U+FFFD), at most `most` characters.
std::string displayText(const std::string& s, size_t most = 200) {
  static const char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  size_t characters = 0;
  for (size_t i = 0; i < s.size() && characters < most; ++characters) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      // A NUL byte is replaced here too, so the c_str() handed to cairo later does not end early.
      out += (c < 0x20 || c == 0x7F) ? kReplacement : std::string(1, static_cast<char>(c));
      ++i;
      continue;
    }
    // 0xC0 and 0xC1 could only begin an overlong form of an ASCII character, and bytes above 0xF4
    // only codes past U+10FFFF. They get length 0, as does a continuation byte standing alone.
    const size_t length = c >= 0xC2 && c <= 0xDF   ? 2
                          : c >= 0xE0 && c <= 0xEF ? 3
                          : c >= 0xF0 && c <= 0xF4 ? 4
                                                   : 0;
    // The lead byte's payload bits; each continuation byte then adds six. For C3 A9: 0xC3 & 0x1F
    // is 3, and (3 << 6) | 0x29 gives 0xE9. With length 0 the value is not used, as valid is
    // already false.
    uint32_t code = length == 2 ? c & 0x1F : length == 3 ? c & 0x0F : c & 0x07;
    bool valid = length > 0 && i + length <= s.size();
    for (size_t k = 1; valid && k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(s[i + k]);
      valid = (next & 0xC0) == 0x80;
      code = (code << 6) | (next & 0x3F);
    }
    // Refuses what the bit pattern alone lets through: overlong forms (E0 80 80 would give 0),
    // codes past U+10FFFF (F4 can reach them), surrogates, and the control characters U+0080 to
    // U+009F.
    valid = valid && (length != 3 || code >= 0x800) && (length != 4 || code >= 0x10000) &&
            code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF) &&
            !(code >= 0x80 && code < 0xA0);
    if (valid) {
      out.append(s, i, length);
      i += length;
    } else {
      out += kReplacement;
      // Steps over one byte only, so that a good character right after a broken lead byte is kept.
      // C2 85, a control character, therefore becomes two replacement characters.
      ++i;
    }
  }
  return characters == most && out.size() < s.size() ? out + "\xE2\x80\xA6" : out;
}

#ifdef KELBRIN_HAVE_CAIRO

// The colours are 0xRRGGBB. The legend uses the same constants as the drawing, so a change here
// reaches both.
constexpr uint32_t kShiftedColour = 0xe41a1c;
constexpr uint32_t kBottomLateColour = 0xff9f1c;
constexpr uint32_t kVideoColour = 0x9e9e9e;
constexpr uint32_t kNormalColour = 0x2ca02c;
constexpr uint32_t kRangeColour = 0xa6cbe3;
constexpr uint32_t kMeanColour = 0x0b4f8a;
constexpr uint32_t kEngageColour = 0xa50f15;
constexpr uint32_t kRevertColour = 0x00661e;
constexpr uint32_t kClippedColour = 0x6a3d9a;
constexpr uint32_t kTextColour = 0x333333;
constexpr uint32_t kNoteColour = 0x777777;

void colour(cairo_t* cr, uint32_t rgb) {
  // cairo takes each channel as 0 to 1: 0xff9f1c becomes 1.0, 159/255 and 28/255.
  cairo_set_source_rgb(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0,
                       (rgb & 0xFF) / 255.0);
}

void fillRect(cairo_t* cr, double x, double y, double w, double h, uint32_t rgb) {
  colour(cr, rgb);
  cairo_rectangle(cr, x, y, w, h);
  cairo_fill(cr);
}

void line(cairo_t* cr, double x0, double y0, double x1, double y1, double width, uint32_t rgb,
          bool dashed = false) {
  colour(cr, rgb);
  cairo_set_line_width(cr, width);
  const double dashes[] = {7, 4};
  cairo_set_dash(cr, dashes, dashed ? 2 : 0, 0);
  cairo_move_to(cr, x0, y0);
  cairo_line_to(cr, x1, y1);
  cairo_stroke(cr);
  // The dash pattern is part of the context's state. Left set, it would carry over to strokes made
  // without this helper, such as the mean curve or the area's border.
  cairo_set_dash(cr, nullptr, 0, 0);
}

// A horizontal line on whole pixels, crisp in PNG.
void hline(cairo_t* cr, double x0, double x1, double y, uint32_t rgb) {
  // A stroke lies half to each side of its path, so a width of 1 fills one pixel row only when
  // centred between whole coordinates: y = 66 gives 66.5, which covers 66 to 67.
  line(cr, x0, std::round(y) + 0.5, x1, std::round(y) + 0.5, 1, rgb);
}

enum class Align { kLeft, kRight, kCentre };

// Also leaves the font and size selected in the context, which text() relies on when it shows the
// string. The advance is returned rather than the inked width, so spaces at the ends count.
double textWidth(cairo_t* cr, const std::string& s, double size, bool bold = false) {
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL,
                         bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
  cairo_text_extents_t e;
  cairo_text_extents(cr, s.c_str(), &e);
  return e.x_advance;
}

// y is the baseline, not the top of the letters. `s` must be valid UTF-8, or cairo puts the
// context into an error state and the whole picture fails.
void text(cairo_t* cr, double x, double y, const std::string& s, double size, uint32_t rgb,
          Align align = Align::kLeft, bool bold = false) {
  const double w = textWidth(cr, s, size, bold);
  colour(cr, rgb);
  cairo_move_to(cr, align == Align::kLeft ? x : align == Align::kRight ? x - w : x - w / 2, y);
  cairo_show_text(cr, s.c_str());
}

// A small triangle pointing up (at the top edge) or down.
void triangle(cairo_t* cr, double x, double y, bool up, uint32_t rgb) {
  colour(cr, rgb);
  // (x, y) is the tip. y grows downwards, so a positive h puts the base below the tip and the
  // triangle points up.
  const double h = up ? 7 : -7;
  cairo_move_to(cr, x, y);
  cairo_line_to(cr, x - 4.5, y + h);
  cairo_line_to(cr, x + 4.5, y + h);
  cairo_close_path(cr);
  cairo_fill(cr);
}

// Maps frames and scale values to pixels. It only refers to the record, which must outlive it, but
// owns its axis. axis.high must be above axis.low, as y() divides by their difference.
struct Canvas {
  const PlotRecord& plot;
  PlotAxis axis;

  // Coordinates to a quarter pixel: finer shows in no format, and keeps the
  // SVG and PDF files short.
  static double quarter(double v) { return std::round(4 * v) / 4; }
  // The whole run spans kPlotWidth whatever its length: of 4000 frames, frame 1000 lies at 92 +
  // 250 = 342. The lower bound of 1 keeps an empty record from dividing by zero.
  double x(int64_t frame) const {
    return quarter(kLeft + kPlotWidth * static_cast<double>(frame) /
                               static_cast<double>(std::max<int64_t>(plot.frames, 1)));
  }
  // Values beyond the axis land on its edge, and drawClipped marks those columns. With an axis
  // from -1 to 2, the value 1 lies at 66 + 340 / 3 = 179.33, rounded to 179.25.
  double y(double scaled) const {
    const double v = std::clamp(scaled, axis.low, axis.high);
    return quarter(kTop + kPlotHeight * (axis.high - v) / (axis.high - axis.low));
  }
  // Bin i's columns, from and to.
  double x0(size_t i) const { return x(static_cast<int64_t>(i) * plot.binFrames); }
  // The last bin may be only partly filled: with 10 frames in bins of 4, bin 2 ends at frame 10,
  // not 12.
  double x1(size_t i) const {
    return x(std::min(static_cast<int64_t>(i + 1) * plot.binFrames, plot.frames));
  }
};

// A band of shares, one column per bin: Normal beneath, the others over it
// from the top, each in proportion. `shares(bin, f)` gives a column's
// shares in `layers`' order.
template <class Shares, size_t N>
void stateBand(cairo_t* cr, const Canvas& c, double top, double height, const uint32_t (&layers)[N],
               Shares shares) {
  if (c.plot.frames == 0) return;
  // The band starts out wholly Normal and the layers cover their part, so Normal is whatever the
  // shares leave over. In a band 16 high, shares of 0.25, 0.25 and 0 paint 0 to 4 and 4 to 8 and
  // leave the rest green.
  fillRect(cr, c.x(0), top, c.x(c.plot.frames) - c.x(0), height, kNormalColour);
  const size_t n = c.plot.bins.size();
  for (size_t layer = 0; layer < N; ++layer) {
    colour(cr, layers[layer]);
    // Where this layer starts and ends in a column.
    const auto span = [&](size_t i) {
      double f[N];
      shares(c.plot.bins[i], f);
      double from = 0;
      for (size_t k = 0; k < layer; ++k) from += f[k];
      // The running sums are rounded, not each layer's height. A layer's end and the next one's
      // start come from the same sum, so no gap or overlap opens between them.
      return std::pair<double, double>(Canvas::quarter(height * from),
                                       Canvas::quarter(height * (from + f[layer])));
    };
    for (size_t i = 0; i < n;) {
      // Columns of one span as one rectangle.
      const std::pair<double, double> s = span(i);
      // Exact comparison of doubles works because the spans are already in quarter pixels: at a
      // height of 16, shares of 0.29 and 0.30 both end at 4.75. Merging such columns keeps the
      // vector files short.
      size_t j = i + 1;
      while (j < n && span(j) == s) ++j;
      if (s.second > s.first) {
        cairo_rectangle(cr, c.x0(i), top + s.first, c.x1(j - 1) - c.x0(i), s.second - s.first);
      }
      i = j;
    }
    // The layer's rectangles have gathered in one path and are filled together. The fill also
    // empties the path for the next layer.
    cairo_fill(cr);
  }
}

// The look-ahead's evidence: each column's mean as a bar up from the middle
// (for Shifted, red) or down (for Normal, green), full height at the most a
// frame's evidence counts.
void evidenceBand(cairo_t* cr, const Canvas& c, double top, double height) {
  fillRect(cr, c.x(0), top, kPlotWidth, height, 0xf6f6f6);
  const double middle = top + height / 2;
  // A column's bar: up (> 0) or down, in quarter pixels.
  const auto bar = [&](const PlotBin& b) {
    // Without evidence there is no mean to take. Height 0 passes neither pass's test below, so the
    // column stays blank.
    if (b.evidenceFrames == 0) return 0.0;
    const double e = b.evidence / static_cast<double>(b.evidenceFrames);
    // Means at or beyond kEvidenceLimit fill the half band. In a band 36 high, a mean of half the
    // limit gives a bar of 9 pixels.
    const double h = Canvas::quarter(std::min(1.0, std::fabs(e) / kEvidenceLimit) * height / 2);
    return e > 0 ? h : -h;
  };
  const size_t n = c.plot.bins.size();
  // One pass per colour, as a path is filled with a single colour: first the bars above the
  // middle, then those below.
  for (int shifted : {1, 0}) {
    colour(cr, shifted ? kShiftedColour : kNormalColour);
    for (size_t i = 0; i < n;) {
      const double h = bar(c.plot.bins[i]);
      size_t j = i + 1;
      while (j < n && bar(c.plot.bins[j]) == h) ++j;
      if (shifted ? h > 0 : h < 0) {
        cairo_rectangle(cr, c.x0(i), shifted ? middle - h : middle, c.x1(j - 1) - c.x0(i),
                        std::fabs(h));
      }
      i = j;
    }
    cairo_fill(cr);
  }
  // Drawn after the bars so that they do not cover it.
  hline(cr, kLeft, kLeft + kPlotWidth, middle - 0.5, 0xb8b8b8);
}

// `kind` chooses the mark in front of the words. A kNote has none, and its rgb is not used.
struct LegendItem {
  enum Kind { kSwatch, kStroke, kDashed, kTriangles, kNote } kind;
  uint32_t rgb;
  std::string what;
};

constexpr double kLegendRow = 20;

// Lays the legend out in rows from `top`, drawing when `draw`; the height used.
double legend(cairo_t* cr, const std::vector<LegendItem>& items, double top, bool draw) {
  double x = kLeft, y = top + 12;
  for (const LegendItem& item : items) {
    // The mark's width with its gap to the words: a swatch is 14 wide and a stroke 20, each
    // followed by 5.
    const double mark = item.kind == LegendItem::kSwatch ? 19
                        : item.kind == LegendItem::kNote ? 0
                                                         : 25;
    const double w = mark + textWidth(cr, item.what, 12) + 22;
    // The first item of a row is never wrapped, however wide it is; otherwise it would leave an
    // empty row behind.
    if (x > kLeft && x + w > kWidth - 10) {
      x = kLeft;
      y += kLegendRow;
    }
    if (draw) {
      switch (item.kind) {
        case LegendItem::kSwatch:
          fillRect(cr, x, y - 9, 14, 10, item.rgb);
          break;
        case LegendItem::kStroke:
        case LegendItem::kDashed:
          line(cr, x, y - 4, x + 20, y - 4, 1.5, item.rgb, item.kind == LegendItem::kDashed);
          break;
        case LegendItem::kTriangles:
          triangle(cr, x + 5, y - 11, true, item.rgb);
          triangle(cr, x + 15, y + 1, false, item.rgb);
          break;
        case LegendItem::kNote:
          break;
      }
      text(cr, x + mark, y, item.what, 12, kTextColour);
    }
    x += w;
  }
  // One row gives 12 + 8 = 20, and each further row adds kLegendRow. The same code runs for
  // measuring and for drawing, so a change to the spacing holds for both.
  return y - top + 8;
}

// Vertical positions in the picture, from its top. pluginTop and evidenceTop are filled in even
// when their bands are not shown, and are read only when they are.
struct Layout {
  double bandTop, pluginTop, evidenceTop, axisTop, legendTop, height;
};

constexpr double kBandHeight = 16;
constexpr double kPluginHeight = 8;
constexpr double kEvidenceHeight = 36;

// Where the thresholds are on the plot's scale, and whether each is drawn.
struct Thresholds {
  double engageAt, revertAt;
  bool showEngage, showRevert;
};

Thresholds thresholdsOf(const Canvas& c, const PlotLabels& labels) {
  Thresholds t{};
  t.engageAt = plotScale(static_cast<float>(labels.engage));
  // `revert` is held as a positive size but applies on the negative side: 1000 stands at -1 on the
  // scale, while an `engage` of 1000 stands at +1.
  t.revertAt = -plotScale(static_cast<float>(labels.revert));
  const auto within = [&](double v) { return v >= c.axis.low && v <= c.axis.high; };
  // Canvas::y would move a threshold outside the axis to its edge, where the line would mark a
  // false value. So unless the thresholds decided the band, one out of range is left out.
  t.showEngage = labels.thresholdsDecide || within(t.engageAt);
  t.showRevert = labels.thresholdsDecide || within(t.revertAt);
  return t;
}

void drawTitle(cairo_t* cr, const PlotRecord& plot, const PlotLabels& labels) {
  // The name may hold any bytes, so it goes through displayText before cairo sees it.
  text(cr, kLeft, 26, displayText("kelbrin: " + labels.inputName), 17, 0x000000, Align::kLeft,
       true);
  text(cr, kLeft, 46, plot.frames ? plotCaption(plot, labels) : "no frames", 12, 0x444444);
}

// The percentage area: frame, the zone where no threshold is passed, grid.
void drawArea(cairo_t* cr, const Canvas& c, const PlotLabels& labels, const Thresholds& t) {
  fillRect(cr, kLeft, kTop, kPlotWidth, kPlotHeight, 0xfdfdfd);
  if (labels.thresholdsDecide) {
    // The engage line is the upper edge, having the smaller y, so the difference is the zone's
    // height.
    fillRect(cr, kLeft, c.y(t.engageAt), kPlotWidth, c.y(t.revertAt) - c.y(t.engageAt), 0xeeeeee);
  }
  for (const PlotTick& tick : c.axis.ticks) {
    hline(cr, kLeft - 5, kLeft + kPlotWidth, c.y(tick.at), tick.at == 0 ? 0x9a9a9a : 0xdddddd);
    text(cr, kLeft - 8, c.y(tick.at) + 4, tick.label, 12, kTextColour, Align::kRight);
  }
  // What the sides mean, above the area: within it, it would hide columns.
  text(cr, kLeft + kPlotWidth, kTop - 6,
       "above \xC2\xB1"
       "100 the shifted frame is the cleaner, below it the frame as it came",
       11, kNoteColour, Align::kRight);
  // Moving and turning change the coordinates of everything drawn afterwards, so they are undone
  // by the restore. The angle is minus a quarter turn, which makes the word read upwards.
  cairo_save(cr);
  cairo_translate(cr, 22, kTop + kPlotHeight / 2);
  cairo_rotate(cr, -std::acos(0.0));
  text(cr, 0, 0, "percentage", 12, kTextColour, Align::kCentre);
  cairo_restore(cr);
}

// A path along the columns at `value` of each bin, from the left.
template <class Value>
void columnPath(cairo_t* cr, const Canvas& c, Value value) {
  // Each column adds a level piece from x0 to x1. Since x1 of one bin is x0 of the next, the joins
  // are upright steps. The path is left open and unpainted for the caller to extend, fill or
  // stroke.
  for (size_t i = 0; i < c.plot.bins.size(); ++i) {
    const double y = value(c.plot.bins[i]);
    if (i == 0) {
      cairo_move_to(cr, c.x0(i), y);
    } else {
      cairo_line_to(cr, c.x0(i), y);
    }
    cairo_line_to(cr, c.x1(i), y);
  }
}

// Per column: the range of percentages, and their mean on this scale.
void drawPercentages(cairo_t* cr, const Canvas& c) {
  const PlotRecord& plot = c.plot;
  // The clip keeps the half-pixel margins and the stroke's width inside the area. The restore
  // lifts it again, as the labels and bands drawn later lie outside.
  cairo_save(cr);
  cairo_rectangle(cr, kLeft, kTop, kPlotWidth, kPlotHeight);
  cairo_clip(cr);
  // Half a pixel beyond the extremes: a column of one value still shows.
  columnPath(cr, c, [&](const PlotBin& b) { return c.y(b.high) - 0.5; });
  // The outline went along the tops to the right and now returns along the bottoms, which makes
  // one closed shape. The test comes before the decrement, so the unsigned index ends correctly
  // after bin 0.
  for (size_t i = plot.bins.size(); i-- > 0;) {
    cairo_line_to(cr, c.x1(i), c.y(plot.bins[i].low) + 0.5);
    cairo_line_to(cr, c.x0(i), c.y(plot.bins[i].low) + 0.5);
  }
  cairo_close_path(cr);
  colour(cr, kRangeColour);
  cairo_fill(cr);
  // Divides by b.frames, so a bin in the record must hold at least one frame. The quotient is a
  // mean of logarithms, not the logarithm of the mean percentage.
  columnPath(cr, c, [&](const PlotBin& b) { return c.y(b.sum / static_cast<double>(b.frames)); });
  colour(cr, kMeanColour);
  cairo_set_line_width(cr, 1.3);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_stroke(cr);
  cairo_restore(cr);
}

// Columns reaching beyond the axis, marked at its edge (at most one mark
// every few pixels).
void drawClipped(cairo_t* cr, const Canvas& c) {
  const PlotRecord& plot = c.plot;
  // Far enough to the left that the first column beyond either edge gets its mark. With columns
  // one pixel wide, a long run of them is then marked at every sixth.
  double lastTop = -1e9, lastBottom = -1e9;
  for (size_t i = 0; i < plot.bins.size(); ++i) {
    const double mid = (c.x0(i) + c.x1(i)) / 2;
    if (plot.bins[i].high > c.axis.high && mid - lastTop >= 6) {
      triangle(cr, mid, kTop + 1, true, kClippedColour);
      lastTop = mid;
    }
    if (plot.bins[i].low < c.axis.low && mid - lastBottom >= 6) {
      triangle(cr, mid, kTop + kPlotHeight - 1, false, kClippedColour);
      lastBottom = mid;
    }
  }
}

// The thresholds, labelled at the right.
void drawThresholds(cairo_t* cr, const Canvas& c, const PlotLabels& labels, const Thresholds& t) {
  const double right = kLeft + kPlotWidth;
  if (t.showEngage) {
    line(cr, kLeft, c.y(t.engageAt), right, c.y(t.engageAt), 1.5, kEngageColour, true);
    // The engage label sits above its line and the revert label below. With both thresholds at 100
    // the lines coincide at 0 on the scale, yet the baselines stay 15 pixels apart.
    text(cr, right + 6, c.y(t.engageAt) - 3, "engage +" + std::to_string(labels.engage), 12,
         kEngageColour);
  }
  if (t.showRevert) {
    line(cr, kLeft, c.y(t.revertAt), right, c.y(t.revertAt), 1.5, kRevertColour, true);
    text(cr, right + 6, c.y(t.revertAt) + 12,
         std::string("revert ") + kPlotMinus + std::to_string(labels.revert), 12, kRevertColour);
  }
}

// The decided state, and the plug-in rule's and the evidence where given.
void drawBands(cairo_t* cr, const Canvas& c, const Layout& at, bool plugin, bool evidence) {
  stateBand(cr, c, at.bandTop, kBandHeight, {kShiftedColour, kBottomLateColour, kVideoColour},
            [](const PlotBin& b, double* f) {
              const double frames = static_cast<double>(b.frames);
              // `shifted` includes the bottom-late frames, so they are taken out to keep them from
              // counting twice. Of 8 frames with 4 shifted, 1 of them bottom-late, and 2 video,
              // the shares are 3/8, 1/8 and 2/8, and 2/8 stays Normal.
              f[0] = static_cast<double>(b.shifted - b.bottomLate) / frames;
              f[1] = static_cast<double>(b.bottomLate) / frames;
              f[2] = static_cast<double>(b.video) / frames;
            });
  text(cr, kLeft - 8, at.bandTop + 12, "state", 12, kTextColour, Align::kRight);
  if (plugin) {
    stateBand(
        cr, c, at.pluginTop, kPluginHeight, {kShiftedColour}, [](const PlotBin& b, double* f) {
          f[0] = b.pluginFrames == 0
                     ? 0.0
                     : static_cast<double>(b.pluginShifted) / static_cast<double>(b.pluginFrames);
        });
    text(cr, kLeft - 8, at.pluginTop + 8, "plug-in rule", 11, kTextColour, Align::kRight);
  }
  if (evidence) {
    const double right = kLeft + kPlotWidth;
    evidenceBand(cr, c, at.evidenceTop, kEvidenceHeight);
    text(cr, kLeft - 8, at.evidenceTop + kEvidenceHeight / 2 + 4, "evidence", 12, kTextColour,
         Align::kRight);
    text(cr, right + 6, at.evidenceTop + 10, "to re-pair", 11, kShiftedColour);
    text(cr, right + 6, at.evidenceTop + kEvidenceHeight - 2, "for Normal", 11, kNormalColour);
  }
}

// Frames along the bottom: 1, 2 or 5 times a power of ten, about 10 steps.
void drawFrameAxis(cairo_t* cr, const Canvas& c, double top) {
  const int64_t frames = c.plot.frames;
  // At least 1, so the step below is never 0 and the tick loop always moves on.
  const double raw = std::max(1.0, static_cast<double>(std::max<int64_t>(frames, 1)) / 10);
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  // Used when even 5 times the power is too small. For 600 frames raw is 60 and the power 10, so
  // the step is 100; for 3500 frames raw is 350 and the loop below picks 5 * 100 = 500.
  int64_t step = static_cast<int64_t>(10 * power);
  for (double m : {1.0, 2.0, 5.0}) {
    if (m * power >= raw) {
      step = static_cast<int64_t>(m * power);
      break;
    }
  }
  for (int64_t f = 0; f <= frames; f += step) {
    const double x = std::round(c.x(f)) + 0.5;
    line(cr, x, top, x, top + 5, 1, 0x666666);
    text(cr, c.x(f), top + 18, std::to_string(f), 12, kTextColour, Align::kCentre);
  }
  text(cr, kLeft + kPlotWidth / 2, top + 34, "frame", 12, kTextColour, Align::kCentre);
}

// Later steps paint over earlier ones, so the order matters: the background first, then the area
// with its grid, the columns, the border over their edges, and the threshold lines over those.
void draw(cairo_t* cr, const Canvas& c, const PlotLabels& labels,
          const std::vector<LegendItem>& items, const Layout& at, bool plugin, bool evidence) {
  // A new image surface is black and a vector one has no background, so the white must be painted.
  fillRect(cr, 0, 0, kWidth, at.height, 0xffffff);
  drawTitle(cr, c.plot, labels);
  const Thresholds t = thresholdsOf(c, labels);
  drawArea(cr, c, labels, t);
  if (!c.plot.bins.empty()) {
    drawPercentages(cr, c);
    drawClipped(cr, c);
  }
  colour(cr, 0x888888);
  cairo_set_line_width(cr, 1);
  cairo_rectangle(cr, kLeft + 0.5, kTop + 0.5, kPlotWidth - 1, kPlotHeight - 1);
  cairo_stroke(cr);
  drawThresholds(cr, c, labels, t);
  drawBands(cr, c, at, plugin, evidence);
  drawFrameAxis(cr, c, at.axisTop);
  legend(cr, items, at.legendTop, true);
}

// cairo calls this with each piece of output; `closure` is the std::string to extend. An exception
// must not pass through cairo's C code, so running out of memory is returned as a status, which
// failed() later puts into words.
cairo_status_t append(void* closure, const unsigned char* data, unsigned int length) {
  try {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  } catch (const std::bad_alloc&) {
    return CAIRO_STATUS_NO_MEMORY;
  }
  return CAIRO_STATUS_SUCCESS;
}

struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
  void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using Context = std::unique_ptr<cairo_t, ContextDeleter>;

// True means failure, and only then is `error` written.
bool failed(cairo_status_t status, std::string& error) {
  if (status == CAIRO_STATUS_SUCCESS) return false;
  error = status == CAIRO_STATUS_NO_MEMORY
              ? std::string("out of memory while drawing the plot")
              : std::string("cannot draw the plot: ") + cairo_status_to_string(status);
  return true;
}

// What the legend explains, in its order.
std::vector<LegendItem> legendItems(const PlotRecord& plot, const PlotLabels& labels,
                                    const PlotAxis& axis, bool plugin, bool evidence) {
  std::vector<LegendItem> items;
  // With one frame per column the lowest, highest and mean are the same value, so a single entry
  // explains the curve.
  if (plot.binFrames > 1) {
    items.push_back({LegendItem::kSwatch, kRangeColour, "lowest to highest"});
    items.push_back({LegendItem::kStroke, kMeanColour, "mean"});
  } else {
    items.push_back({LegendItem::kStroke, kMeanColour, "percentage"});
  }
  if (axis.clippedHigh || axis.clippedLow) {
    items.push_back({LegendItem::kTriangles, kClippedColour, "beyond the axis"});
  }
  const std::string rule = labels.thresholdsDecide ? "" : " (plug-in rule)";
  items.push_back({LegendItem::kDashed, kEngageColour, "engage threshold" + rule});
  items.push_back({LegendItem::kDashed, kRevertColour, "revert threshold" + rule});
  // Bottom-late and video colours are listed only if some bin has such frames. Without bottom-late
  // frames the red entry is plain "Shifted", there being nothing to tell it from.
  bool bottomLate = false, video = false;
  for (const PlotBin& b : plot.bins) {
    bottomLate = bottomLate || b.bottomLate > 0;
    video = video || b.video > 0;
  }
  items.push_back(
      {LegendItem::kSwatch, kShiftedColour, bottomLate ? "Shifted, top field late" : "Shifted"});
  if (bottomLate) {
    items.push_back({LegendItem::kSwatch, kBottomLateColour, "Shifted, bottom field late"});
  }
  items.push_back({LegendItem::kSwatch, kNormalColour, "Normal"});
  if (video) items.push_back({LegendItem::kSwatch, kVideoColour, "interlaced video, as it came"});
  if (plugin) items.push_back({LegendItem::kNote, 0, "thin band: the plug-in rule's state"});
  if (evidence) {
    items.push_back(
        {LegendItem::kNote, 0, "evidence: the look-ahead's, up to re-pair, down for Normal"});
  }
  return items;
}

// The bands below the area, then the frame axis and the legend, whose rows
// are measured on a scratch surface.
bool layoutOf(const std::vector<LegendItem>& items, bool plugin, bool evidence, Layout& at,
              std::string& error) {
  at = Layout{};
  at.bandTop = kTop + kPlotHeight + 8;
  double next = at.bandTop + kBandHeight;
  // `next` is the lower edge of the last band shown, so a missing band takes no room. With neither
  // optional band the axis is at 434 and the legend at 476; with both they are at 488 and 530.
  at.pluginTop = next + 4;
  if (plugin) next = at.pluginTop + kPluginHeight;
  at.evidenceTop = next + 6;
  if (evidence) next = at.evidenceTop + kEvidenceHeight;
  at.axisTop = next + 4;
  at.legendTop = at.axisTop + 42;
  // The height must be known before the real surface is made, as its size is given on creation.
  // One pixel is enough here, since the legend only measures text.
  const Surface scratch(cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1));
  const Context cr(cairo_create(scratch.get()));
  at.height = std::ceil(at.legendTop + legend(cr.get(), items, at.legendTop, false) + 6);
  // cairo returns an object in an error state rather than null when creation fails, so this one
  // check also covers the surface and context made above.
  return !failed(cairo_status(cr.get()), error);
}

// A surface of the format that streams into `bytes` (PNG: an image, written
// once drawn).
Surface surfaceFor(PlotFormat format, int width, int height, const PlotLabels& labels,
                   std::string& bytes) {
  // The SVG and PDF surfaces keep the pointer to `bytes` and write through it until they are
  // finished, so the string must outlive that.
  Surface surface(format == PlotFormat::kSvg
                      ? cairo_svg_surface_create_for_stream(append, &bytes, width, height)
                  : format == PlotFormat::kPdf
                      ? cairo_pdf_surface_create_for_stream(append, &bytes, width, height)
                      : cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
#if CAIRO_VERSION >= CAIRO_VERSION_ENCODE(1, 16, 0)
  // Pixels, as the PNG has them (cairo's default is points).
  if (format == PlotFormat::kSvg) {
    cairo_svg_surface_set_document_unit(surface.get(), CAIRO_SVG_UNIT_PX);
  }
  if (format == PlotFormat::kPdf) {
    const std::string title = displayText("kelbrin: " + labels.inputName);
    cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_TITLE, title.c_str());
    cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_CREATOR, "kelbrin");
  }
#else
  (void)labels;
#endif
  return surface;
}

// The picture into `bytes`, or false with `error` said.
bool drawPlot(const PlotRecord& plot, const PlotLabels& labels, PlotFormat format,
              std::string& bytes, std::string& error) {
  try {
    bool plugin = false, evidence = false;
    // An optional band is shown once any bin has data for it. The legend, the layout and the
    // drawing all get these same two flags, so they agree.
    for (const PlotBin& b : plot.bins) {
      plugin = plugin || b.pluginFrames > 0;
      evidence = evidence || b.evidenceFrames > 0;
    }
    const Canvas c{plot, plotAxis(plot, labels)};
    const std::vector<LegendItem> items = legendItems(plot, labels, c.axis, plugin, evidence);
    Layout at;
    if (!layoutOf(items, plugin, evidence, at, error)) return false;

    const Surface surface =
        surfaceFor(format, static_cast<int>(kWidth), static_cast<int>(at.height), labels, bytes);
    cairo_status_t status;
    {
      // The block ends the context before the surface is finished; its status has to be read while
      // it still exists.
      const Context cr(cairo_create(surface.get()));
      draw(cr.get(), c, labels, items, at, plugin, evidence);
      status = cairo_status(cr.get());
    }
    if (status == CAIRO_STATUS_SUCCESS && format == PlotFormat::kPng) {
      // Completes pending drawing before the pixels are read for the PNG.
      cairo_surface_flush(surface.get());
      status = cairo_surface_write_to_png_stream(surface.get(), append, &bytes);
    }
    // SVG and PDF output may be written only now, through append. The surface's status is
    // therefore read after finishing, or a failed write at the end would go unnoticed.
    cairo_surface_finish(surface.get());
    if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_status(surface.get());
    if (failed(status, error)) {
      // Drops any partial output, so a failure leaves `bytes` empty. The surface is already
      // finished and adds nothing more.
      bytes.clear();
      return false;
    }
    return true;
  } catch (const std::bad_alloc&) {
    // Unwinding has destroyed the surface before this handler runs, so whatever it still wrote is
    // cleared as well.
    bytes.clear();
    error = "out of memory while drawing the plot";
    return false;
  }
}

#endif  // KELBRIN_HAVE_CAIRO

}  // namespace

std::string plotCaption(const PlotRecord& plot, const PlotLabels& labels) {
  int64_t shifted = 0;
  for (const PlotBin& b : plot.bins) shifted += b.shifted;
  // A record without frames gives a share of 0 instead of dividing by zero.
  const double share = plot.frames ? 100.0 * static_cast<double>(shifted) / plot.frames : 0.0;
  char caption[256];
  // The signs are printed apart from the sizes, so a lowest of -250 shows the true minus sign in
  // place of printf's hyphen. The decision is held to 40 characters to leave room in the buffer,
  // beyond which snprintf cuts the text.
  std::snprintf(caption, sizeof caption,
                "%lld frames, %lld per column%s%s; Shifted %lld (%.1f %%); percentages %s%.0f "
                "to %s%.0f",
                static_cast<long long>(plot.frames), static_cast<long long>(plot.binFrames),
                labels.decision.empty() ? "" : "; decision: ",
                displayText(labels.decision, 40).c_str(), static_cast<long long>(shifted), share,
                plot.lowest < 0 ? kPlotMinus : "+", std::fabs(static_cast<double>(plot.lowest)),
                plot.highest < 0 ? kPlotMinus : "+", std::fabs(static_cast<double>(plot.highest)));
  return caption;
}

bool plotFormatOf(const std::string& path, PlotFormat& format) {
  std::string extension = extensionOf(path);
  if (extension.empty()) return false;
  // tolower is undefined for negative values, which a plain char can have for bytes outside ASCII;
  // hence the cast to unsigned char.
  for (char& ch : extension) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (extension == "svg") {
    format = PlotFormat::kSvg;
  } else if (extension == "png") {
    format = PlotFormat::kPng;
  } else if (extension == "pdf") {
    format = PlotFormat::kPdf;
  } else {
    // `format` keeps its earlier value here, so a caller must look at the result before using it.
    return false;
  }
  return true;
}

bool plotDrawingAvailable() {
#ifdef KELBRIN_HAVE_CAIRO
  return true;
#else
  return false;
#endif
}

bool plotImage(const PlotRecord& plot, const PlotLabels& labels, PlotFormat format,
               std::string& bytes, std::string& error) {
  // append only adds to the string, so earlier contents would end up in front of the picture.
  bytes.clear();
#ifndef KELBRIN_HAVE_CAIRO
  (void)plot;
  (void)labels;
  (void)format;
  error = "this kelbrin was built without cairo (libcairo2-dev), which draws the plot";
  return false;
#else
  // Its surfaces and contexts are local and gone on return. The reset below needs that, as cairo's
  // static data must not be dropped while objects still use it; nor may another thread be using
  // cairo then.
  const bool drawn = drawPlot(plot, labels, format, bytes, error);
  // cairo and fontconfig keep the fonts they looked up for the life of the
  // process; a run draws one picture, so they go now (nothing of cairo's is
  // left: the next picture starts afresh).
  cairo_debug_reset_static_data();
#ifdef KELBRIN_HAVE_FONTCONFIG
  // Comes after cairo's reset, because cairo's cached fonts hold fontconfig objects that must be
  // released first.
  FcFini();
#endif
  return drawn;
#endif
}

}  // namespace kelbrin::tool
