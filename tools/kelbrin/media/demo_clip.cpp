/*
 * Draws the built-in sample, a moving picture computed from the frame number and size alone. Each
 * call of DemoSource::next() renders one film frame and keeps the one before it; inside the
 * layout's shifted range it weaves the two, taking alternate rows from the earlier one. Frames can
 * only be had in sequence, since each call relies on the film frame the last one left.
 */
#include "tools/kelbrin/media/demo_clip.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/bitmap_view.h"
#include "tools/kelbrin/media/frame_rows.h"

namespace kelbrin::tool {

namespace {

// A sine wave of an integer period, looked up by integer phase.
class Wave {
 public:
  explicit Wave(int period) : table_(period) {
    for (int i = 0; i < period; ++i) table_[i] = std::sin(2 * M_PI * i / period);
  }
  double operator()(long phase) const {
    const long n = static_cast<long>(table_.size());
    // The remainder of a negative number is negative in C++, so the period is added: phase -2 in a
    // period of 90 reads entry 88.
    return table_[((phase % n) + n) % n];
  }

 private:
  std::vector<double> table_;
};

uint32_t channel(double v) {
  // Clamping comes before rounding, so the most that can be truncated is 255.5, and the result
  // stays within its 8 bits.
  return static_cast<uint32_t>(std::clamp(v, 0.0, 255.0) + 0.5);
}

Pixel* pixelRow(const AVFrame* frame, int32_t row) {
  return reinterpret_cast<Pixel*>(frameRow(frame, 0, row));
}

// Film frame `t` of the sample into `frame` (bgr0).
void renderFilmFrame(int32_t t, AVFrame* frame) {
  static const Wave w48(48), w72(72), w60(60), w90(90), w80(80);
  const int32_t width = frame->width, height = frame->height;
  // Smooth textures drifting left, down and diagonally, and a soft-edged disc
  // on an orbit: little combing within one film frame, much between two.
  const double discX = width / 2.0 + width * 0.28 * std::sin(t / 20.0);
  const double discY = height / 2.0 + height * 0.2 * std::cos(t / 25.0);
  const double radius = std::min(width, height) * 0.12;
  for (int32_t y = 0; y < height; ++y) {
    Pixel* row = pixelRow(frame, y);
    const double rowR = w72(y + 18);
    for (int32_t x = 0; x < width; ++x) {
      double r = 128 + 90 * w48(x + 4 * t) * rowR;
      double g = 128 + 90 * w60(y + 3 * t) * w90(x - 2 * t + 22);
      double b = 128 + 60 * w80(x + y + 5 * t);
      const double dx = x - discX;
      const double dy = y - discY;
      const double reach = radius + 6;
      // d is the distance from the disc's edge, negative inside. Comparing squares first spares
      // the root for pixels beyond the 6-pixel rim, which get 6 and stay untouched.
      const double d = dx * dx + dy * dy < reach * reach ? std::hypot(dx, dy) - radius : 6;
      if (d < 6) {
        // The disc's colour is full up to the edge and fades over the rim: at d = 3 half of it is
        // mixed in.
        const double k = d <= 0 ? 1.0 : 1.0 - d / 6;
        r += (250 - r) * k;
        g += (220 - g) * k;
        b += (60 - b) * k;
      }
      row[x] = (channel(r) << 16) | (channel(g) << 8) | channel(b);
    }
  }
}

}  // namespace

bool DemoSource::next(MediaItem& item) {
  if (next_ >= layout_.frames) return false;
  const int32_t k = next_++;
  // The last film frame becomes the earlier one; film_ now holds the one before that, which the
  // next line replaces.
  std::swap(film_, earlierFilm_);
  film_ = filmPool_.get(AV_PIX_FMT_BGR0, layout_.width, layout_.height, name_);
  renderFilmFrame(k, film_.get());
  // The first frame has no predecessor, so it stands in for its own.
  const AVFrame* earlier = k > 0 ? earlierFilm_.get() : film_.get();
  FramePtr frame = pool_.get(AV_PIX_FMT_BGR0, layout_.width, layout_.height, name_);
  const bool shifted = k > 0 && k >= layout_.shiftedFrom && k < layout_.shiftedUntil;
  for (int32_t r = 0; r < layout_.height; ++r) {
    // Stored rows count from the bottom of the picture.
    const int32_t stored = layout_.height - 1 - r;
    // At a height of 480 the top row is stored row 479, so rows 0, 2, 4 and on come from the
    // earlier film frame; at an odd height it is rows 1, 3, 5.
    const AVFrame* from = shifted && stored % 2 == 1 ? earlier : film_.get();
    std::copy_n(pixelRow(from, r), layout_.width, pixelRow(frame.get(), r));
  }
  frame->color_range = AVCOL_RANGE_JPEG;
  frame->colorspace = AVCOL_SPC_RGB;
  frame->sample_aspect_ratio = AVRational{1, 1};
  frame->pts = k;
  // Clears whatever a reused item still carries, such as a packet or afterChange.
  item = MediaItem{};
  item.frame = std::move(frame);
  item.pts = k;
  return true;
}

}  // namespace kelbrin::tool
