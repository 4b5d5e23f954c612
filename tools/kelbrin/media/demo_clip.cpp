#include "tools/kelbrin/media/demo_clip.h"

#include <algorithm>
#include <cmath>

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
    return table_[((phase % n) + n) % n];
  }

 private:
  std::vector<double> table_;
};

uint32_t channel(double v) {
  return static_cast<uint32_t>(std::clamp(v, 0.0, 255.0) + 0.5);
}

}  // namespace

void renderFilmFrame(int32_t t, Frame& frame, int32_t width, int32_t height) {
  static const Wave w48(48), w72(72), w60(60), w90(90), w80(80);
  frame.resize(width, height);
  // Smooth textures drifting left, down and diagonally, and a soft-edged disc
  // on an orbit: little combing within one film frame, much between two.
  const double discX = width / 2.0 + width * 0.28 * std::sin(t / 20.0);
  const double discY = height / 2.0 + height * 0.2 * std::cos(t / 25.0);
  const double radius = std::min(width, height) * 0.12;
  for (int32_t y = 0; y < height; ++y) {
    Pixel* row = frame.topRow(y);
    const double rowR = w72(y + 18);
    for (int32_t x = 0; x < width; ++x) {
      double r = 128 + 90 * w48(x + 4 * t) * rowR;
      double g = 128 + 90 * w60(y + 3 * t) * w90(x - 2 * t + 22);
      double b = 128 + 60 * w80(x + y + 5 * t);
      const double dx = x - discX;
      const double dy = y - discY;
      const double reach = radius + 6;
      const double d = dx * dx + dy * dy < reach * reach ? std::hypot(dx, dy) - radius : 6;
      if (d < 6) {
        const double k = d <= 0 ? 1.0 : 1.0 - d / 6;
        r += (250 - r) * k;
        g += (220 - g) * k;
        b += (60 - b) * k;
      }
      row[x] = (channel(r) << 16) | (channel(g) << 8) | channel(b);
    }
  }
}

void interleaveDemoFrame(const DemoLayout& layout, int32_t k, const Frame& film,
                         const Frame& earlierFilm, Frame& frame) {
  frame.resize(layout.width, layout.height);
  const bool shifted = k > 0 && k >= layout.shiftedFrom && k < layout.shiftedUntil;
  for (int32_t r = 0; r < layout.height; ++r) {
    // Stored rows count from the bottom of the picture.
    const int32_t stored = layout.height - 1 - r;
    const Frame& from = shifted && stored % 2 == 1 ? earlierFilm : film;
    const Pixel* row = from.pixels.data() + static_cast<size_t>(r) * layout.width;
    std::copy_n(row, layout.width, frame.topRow(r));
  }
}

bool DemoClip::read(Frame& frame) {
  if (next_ >= layout_.frames) return false;
  std::swap(film_, earlierFilm_);
  renderFilmFrame(next_, film_, layout_.width, layout_.height);
  interleaveDemoFrame(layout_, next_, film_, next_ > 0 ? earlierFilm_ : film_, frame);
  frame.pts = next_;
  ++next_;
  return true;
}

}  // namespace kelbrin::tool
