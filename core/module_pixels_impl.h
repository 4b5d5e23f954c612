#pragma once
// The module's pixels of one row (module_pixels.h), included by each level's
// file: the same plain C++, compiled for that level's instruction set, so
// every level computes the same integers. Internal to each file that
// includes it.

#include <cstring>

#include "core/module_pixels.h"

namespace kelbrin {
namespace {

// planeRow's own copy: an inline function of another header, built here for
// a wider instruction set, could be the copy the linker keeps for all.
const uint8_t* rowAt(const PlaneView& plane, int32_t r) {
  return plane.data + static_cast<ptrdiff_t>(r) * plane.pitch;
}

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
// the chroma plane given.
int32_t shiftOf(int32_t full, int32_t sub) {
  int32_t s = 0;
  while (s < 2 && ((full + (1 << s) - 1) >> s) > sub) ++s;
  return s;
}

template <class Acc>
uint32_t clampChannel(Acc v) {
  return static_cast<uint32_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

template <class Sample>
Sample sampleOf(const uint8_t* row, int32_t i) {
  Sample v;
  std::memcpy(&v, row + sizeof(Sample) * i, sizeof(Sample));
  return v;
}

template <class Acc>
Pixel pixelOf(Acc l, Acc cu, Acc cv, int32_t shift) {
  const Acc r = (l + kRedV * cv) >> shift;
  const Acc g = (l - kGreenU * cu - kGreenV * cv) >> shift;
  const Acc b = (l + kBlueU * cu) >> shift;
  return clampChannel(r) << 16 | clampChannel(g) << 8 | clampChannel(b);
}

// One row of YUV or gray, in three plain passes over whole rows that the
// compiler vectorises: chroma interpolated vertically, then horizontally to
// full width, then the matrix. `Acc` holds the sums unrounded: 32 bits are
// enough up to 10-bit samples (at most about 2^30 with 4:2:0's factor 8),
// deeper ones take 64. `scratch`: 4 * width words.
template <class Sample, class Acc>
void yuvRow(const HostPicture& p, int32_t y, Pixel* out, int32_t* scratch) {
  const int32_t w = p.width, extra = p.bitDepth - 8;
  const uint8_t* luma = rowAt(p.planes[0], y);
  const Acc black = Acc{16} << extra;
  if (p.kind == PictureKind::kGray) {
    const int32_t shift = kMatrixBits + extra;
    const Acc half = Acc{1} << (shift - 1);
    for (int32_t x = 0; x < w; ++x) {
      const Acc v = (kLuma * (static_cast<Acc>(sampleOf<Sample>(luma, x)) - black) + half) >> shift;
      out[x] = clampChannel(v) * 0x010101u;
    }
    return;
  }
  const PlaneView& u = p.planes[1];
  const PlaneView& v = p.planes[2];
  // Chroma wider than the luma is read as wide as the luma; narrower than
  // its subsampling needs, its last sample holds.
  const int32_t given = u.rowBytes / static_cast<int32_t>(sizeof(Sample)), ch = u.rows;
  const int32_t cw = given < w ? given : w;
  const int32_t sx = shiftOf(w, cw), sy = shiftOf(p.height, ch);
  // Vertically: luma row y sits at (2y + 1 - fy) / (2 fy) chroma rows, so
  // the two nearest chroma rows weigh 2 fy in all.
  const int32_t fy = 1 << sy;
  const int32_t at = 2 * y + 1 - fy;
  const int32_t below = at >= 0 ? at / (2 * fy) : -1;  // at > -2 fy
  const int32_t weight = at - below * 2 * fy, other = 2 * fy - weight;
  const int32_t r0 = below < 0 ? 0 : below, r1 = below + 1 < ch ? below + 1 : ch - 1;
  int32_t* vu = scratch;
  int32_t* vv = scratch + w;
  int32_t* hu = scratch + 2 * w;
  int32_t* hv = scratch + 3 * w;
  const uint8_t* u0 = rowAt(u, r0);
  const uint8_t* u1 = rowAt(u, r1);
  const uint8_t* v0 = rowAt(v, r0);
  const uint8_t* v1 = rowAt(v, r1);
  for (int32_t i = 0; i < cw; ++i) {
    vu[i] = sampleOf<Sample>(u0, i) * other + sampleOf<Sample>(u1, i) * weight;
    vv[i] = sampleOf<Sample>(v0, i) * other + sampleOf<Sample>(v1, i) * weight;
  }
  // Horizontally: luma column x sits at x / fx chroma columns. In all the
  // chroma sums weigh 2^(sx + sy + 1).
  const int32_t fx = 1 << sx, sumBits = sx + sy + 1;
  if (sx == 0) {
    for (int32_t x = 0; x < w; ++x) {
      hu[x] = vu[x];
      hv[x] = vv[x];
    }
  } else if (sx == 1) {
    // Pairs: the left sample on its own chroma sample, the right one midway.
    const int32_t pairs = w / 2;
    for (int32_t i = 0; i < pairs; ++i) {
      const int32_t next = i + 1 < cw ? i + 1 : cw - 1;
      hu[2 * i] = 2 * vu[i];
      hu[2 * i + 1] = vu[i] + vu[next];
      hv[2 * i] = 2 * vv[i];
      hv[2 * i + 1] = vv[i] + vv[next];
    }
    if (w & 1) {
      hu[w - 1] = 2 * vu[pairs];
      hv[w - 1] = 2 * vv[pairs];
    }
  } else {
    for (int32_t x = 0; x < w; ++x) {
      const int32_t i = (x >> sx) < cw ? x >> sx : cw - 1;
      const int32_t right = i + 1 < cw ? i + 1 : cw - 1, f = x & (fx - 1);
      hu[x] = vu[i] * (fx - f) + vu[right] * f;
      hv[x] = vv[i] * (fx - f) + vv[right] * f;
    }
  }
  const int32_t shift = kMatrixBits + extra + sumBits;
  const Acc half = Acc{1} << (shift - 1);
  const Acc neutral = (Acc{128} << extra) << sumBits, scale = Acc{1} << sumBits;
  for (int32_t x = 0; x < w; ++x) {
    const Acc l = kLuma * (static_cast<Acc>(sampleOf<Sample>(luma, x)) - black) * scale + half;
    out[x] = pixelOf<Acc>(l, hu[x] - neutral, hv[x] - neutral, shift);
  }
}

inline void modulePixelRowOf(const HostPicture& p, int32_t y, Pixel* out, void* scratch) {
  const int32_t w = p.width;
  const uint8_t* r0 = rowAt(p.planes[0], y);
  switch (p.kind) {
    case PictureKind::kRgb: {
      const int32_t bytes = sampleBytesOf(p), shift = p.bitDepth - 8;
      const uint8_t* g = rowAt(p.planes[1], y);
      const uint8_t* b = rowAt(p.planes[2], y);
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
      if (p.bitDepth == 8) {
        yuvRow<uint8_t, int32_t>(p, y, out, static_cast<int32_t*>(scratch));
      } else if (p.bitDepth <= 10) {
        yuvRow<uint16_t, int32_t>(p, y, out, static_cast<int32_t*>(scratch));
      } else {
        yuvRow<uint16_t, int64_t>(p, y, out, static_cast<int32_t*>(scratch));
      }
      break;
  }
}

}  // namespace
}  // namespace kelbrin
