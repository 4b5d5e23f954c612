#include "core/module_pixels.h"

#include <cstring>

namespace kelbrin {
namespace {

// Rec. 601 from limited range to 0..255, times 2^16: luma 255/219, and
// 255/224 of each chroma weight (1.402, 0.344136, 0.714136, 1.772).
constexpr int32_t kLuma = 76309;
constexpr int32_t kRedV = 104597;
constexpr int32_t kGreenU = 25675;
constexpr int32_t kGreenV = 53279;
constexpr int32_t kBlueU = 132201;
constexpr int32_t kMatrixBits = 16;

int32_t sampleBytesOf(const HostPicture& p) {
  return p.bitDepth > 8 ? 2 : 1;
}

uint32_t sampleAt(const uint8_t* row, int32_t i, int32_t bytes) {
  if (bytes == 1) return row[i];
  uint16_t word;
  std::memcpy(&word, row + 2 * i, 2);
  return word;
}

// The smallest subsampling (log2, up to 2) whose plane is no larger than
// the chroma plane given; the clamped reads below stay inside it whatever
// the sizes say.
int32_t shiftOf(int32_t full, int32_t sub) {
  int32_t s = 0;
  while (s < 2 && ((full + (1 << s) - 1) >> s) > sub) ++s;
  return s;
}

uint8_t clampChannel(int64_t v) {
  return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// One row of YUV or gray. `Acc` holds the sums unrounded: 32 bits are
// enough up to 10-bit samples (at most about 2^30 with 4:2:0's factor 8),
// deeper ones take 64.
template <class Acc>
void yuvRow(const HostPicture& p, int32_t y, Pixel* out, int32_t* scratch) {
  const int32_t w = p.width, bytes = sampleBytesOf(p), extra = p.bitDepth - 8;
  const uint8_t* luma = planeRow(p.planes[0], y);
  const Acc black = Acc{16} << extra;
  if (p.kind == PictureKind::kGray) {
    const int32_t shift = kMatrixBits + extra;
    const Acc half = Acc{1} << (shift - 1);
    for (int32_t x = 0; x < w; ++x) {
      const Acc v = (kLuma * (static_cast<Acc>(sampleAt(luma, x, bytes)) - black) + half) >> shift;
      out[x] = clampChannel(v) * 0x010101u;
    }
    return;
  }
  const PlaneView& u = p.planes[1];
  const PlaneView& v = p.planes[2];
  const int32_t cw = u.rowBytes / bytes, ch = u.rows;
  const int32_t sx = shiftOf(w, cw), sy = shiftOf(p.height, ch);
  // Vertically: luma row y sits at (2y + 1 - fy) / (2 fy) chroma rows, so
  // the two nearest chroma rows weigh 2 fy in all.
  const int32_t fy = 1 << sy;
  const int32_t at = 2 * y + 1 - fy;
  const int32_t below = at >= 0 ? at / (2 * fy) : -1;  // at > -2 fy
  const int32_t weight = at - below * 2 * fy;
  const int32_t r0 = below < 0 ? 0 : below, r1 = below + 1 < ch ? below + 1 : ch - 1;
  int32_t* vu = scratch;
  int32_t* vv = scratch + cw;
  const uint8_t* u0 = planeRow(u, r0);
  const uint8_t* u1 = planeRow(u, r1);
  const uint8_t* v0 = planeRow(v, r0);
  const uint8_t* v1 = planeRow(v, r1);
  for (int32_t i = 0; i < cw; ++i) {
    vu[i] = static_cast<int32_t>(sampleAt(u0, i, bytes)) * (2 * fy - weight) +
            static_cast<int32_t>(sampleAt(u1, i, bytes)) * weight;
    vv[i] = static_cast<int32_t>(sampleAt(v0, i, bytes)) * (2 * fy - weight) +
            static_cast<int32_t>(sampleAt(v1, i, bytes)) * weight;
  }
  // Horizontally: luma column x sits at x / fx chroma columns. In all the
  // chroma sums weigh 2^(sx + sy + 1).
  const int32_t fx = 1 << sx, sumBits = sx + sy + 1;
  const int32_t shift = kMatrixBits + extra + sumBits;
  const Acc half = Acc{1} << (shift - 1);
  const Acc neutral = (Acc{128} << extra) << sumBits, scale = Acc{1} << sumBits;
  for (int32_t x = 0; x < w; ++x) {
    const int32_t i = x >> sx, right = i + 1 < cw ? i + 1 : cw - 1, f = x & (fx - 1);
    const Acc cu = static_cast<Acc>(vu[i]) * (fx - f) + static_cast<Acc>(vu[right]) * f - neutral;
    const Acc cv = static_cast<Acc>(vv[i]) * (fx - f) + static_cast<Acc>(vv[right]) * f - neutral;
    const Acc l = kLuma * (static_cast<Acc>(sampleAt(luma, x, bytes)) - black) * scale + half;
    const Acc r = (l + kRedV * cv) >> shift;
    const Acc g = (l - kGreenU * cu - kGreenV * cv) >> shift;
    const Acc b = (l + kBlueU * cu) >> shift;
    out[x] = static_cast<Pixel>(clampChannel(r)) << 16 | static_cast<Pixel>(clampChannel(g)) << 8 |
             clampChannel(b);
  }
}

}  // namespace

size_t modulePixelScratchBytes(const HostPicture& p) {
  return 2 * static_cast<size_t>(p.width > 0 ? p.width : 0) * sizeof(int32_t);
}

void modulePixelRow(const HostPicture& p, int32_t y, Pixel* out, void* scratch) {
  const int32_t w = p.width;
  const uint8_t* r0 = planeRow(p.planes[0], y);
  switch (p.kind) {
    case PictureKind::kRgb: {
      const int32_t bytes = sampleBytesOf(p), shift = p.bitDepth - 8;
      const uint8_t* g = planeRow(p.planes[1], y);
      const uint8_t* b = planeRow(p.planes[2], y);
      for (int32_t x = 0; x < w; ++x) {
        out[x] = (sampleAt(r0, x, bytes) >> shift) << 16 | (sampleAt(g, x, bytes) >> shift) << 8 |
                 sampleAt(b, x, bytes) >> shift;
      }
      break;
    }
    case PictureKind::kRgb24:
      for (int32_t x = 0; x < w; ++x) {
        const uint8_t* b = r0 + 3 * x;
        out[x] = static_cast<Pixel>(b[2]) << 16 | static_cast<Pixel>(b[1]) << 8 | b[0];
      }
      break;
    case PictureKind::kRgb32:
      std::memcpy(out, r0, static_cast<size_t>(w) * sizeof(Pixel));
      break;
    case PictureKind::kYuv:
    case PictureKind::kGray:
      if (p.bitDepth <= 10) {
        yuvRow<int32_t>(p, y, out, static_cast<int32_t*>(scratch));
      } else {
        yuvRow<int64_t>(p, y, out, static_cast<int32_t*>(scratch));
      }
      break;
  }
}

void toModulePixels(const HostPicture& p, Pixel* out, void* scratch) {
  for (int32_t y = 0; y < p.height; ++y) {
    modulePixelRow(p, y, out + static_cast<size_t>(y) * p.width, scratch);
  }
}

}  // namespace kelbrin
