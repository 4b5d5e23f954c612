// The module's pixels of frameserver pictures: Rec. 601 limited range with
// linearly interpolated chroma, checked against the real-valued formula.

#include "core/module_pixels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/kernel_check.h"
#include "support/plane_buffer.h"

namespace kelbrin::test {
namespace {

// A planar picture whose planes the test owns; samples stored in native
// words for depths above 8.
struct TestPicture {
  // The views in `picture.planes` point into the buffers held by `planes`, so a TestPicture must
  // outlive every conversion that reads its `picture`.
  HostPicture picture{};
  std::vector<std::unique_ptr<PlaneBuffer>> planes;
  // Chroma subsampling as shifts: 1 halves that direction, 0 leaves it whole. They are used for
  // YUV only; the constructor ignores them for gray and RGB.
  int32_t sx = 0, sy = 0;

  TestPicture(PictureKind kind, int32_t w, int32_t h, int32_t depth, int32_t sx_, int32_t sy_,
              bool bottomUp = false)
      : sx(sx_), sy(sy_) {
    picture.kind = kind;
    picture.width = w;
    picture.height = h;
    picture.bitDepth = depth;
    picture.planeCount = kind == PictureKind::kGray ? 1 : 3;
    const int32_t bytes = depth > 8 ? 2 : 1;
    for (int32_t i = 0; i < picture.planeCount; ++i) {
      const bool chroma = kind == PictureKind::kYuv && i > 0;
      // Rounded up, so the last column of an odd width still has a chroma sample: w = 3 with sx =
      // 1 gives (3 + 1) >> 1 = 2. Rows do the same.
      const int32_t pw = chroma ? (w + (1 << sx) - 1) >> sx : w;
      const int32_t ph = chroma ? (h + (1 << sy) - 1) >> sy : h;
      // The padding of 5 and a different offset for each plane keep kernels from relying on
      // aligned rows. Words may then start at odd addresses, which is why get and set copy them
      // with memcpy.
      planes.push_back(std::make_unique<PlaneBuffer>(pw * bytes, ph, 5, bottomUp, i));
      picture.planes[i] = planes.back()->view();
    }
  }
  // In samples of plane `i` itself, so for subsampled chroma it is less than `picture.width`.
  int32_t width(int32_t i) const { return picture.planes[i].rowBytes / bytesOf(); }
  int32_t rows(int32_t i) const { return picture.planes[i].rows; }
  int32_t bytesOf() const { return picture.bitDepth > 8 ? 2 : 1; }
  uint32_t get(int32_t i, int32_t x, int32_t y) const {
    const uint8_t* row = planeRow(picture.planes[i], y);
    if (bytesOf() == 1) return row[x];
    uint16_t word;
    std::memcpy(&word, row + 2 * x, 2);
    return word;
  }
  void set(int32_t i, int32_t x, int32_t y, uint32_t v) {
    uint8_t* row = planeRow(picture.planes[i], y);
    if (bytesOf() == 1) {
      row[x] = static_cast<uint8_t>(v);
    } else {
      const uint16_t word = static_cast<uint16_t>(v);
      std::memcpy(row + 2 * x, &word, 2);
    }
  }
  // Row by row with `row` (one level's), or as toModulePixels makes it.
  std::vector<Pixel> converted(ModulePixelRowFn row = nullptr) const {
    // The filler has a nonzero top byte, which no converted pixel has, so a pixel left unwritten
    // shows in the comparison.
    std::vector<Pixel> out(static_cast<size_t>(picture.width) * picture.height, 0xDEADBEEF);
    // Bytes turned into whole 32-bit words, with enough room for any remainder: 10 bytes give 10 /
    // 4 + 1 = 3 words. A size of 0 still gives one word.
    std::vector<uint32_t> scratch(modulePixelScratchBytes(picture) / 4 + 1);
    if (!row) {
      toModulePixels(picture, out.data(), scratch.data());
      return out;
    }
    for (int32_t y = 0; y < picture.height; ++y) {
      // Output rows are packed top to bottom without padding, whichever way the planes are stored.
      row(picture, y, out.data() + static_cast<size_t>(y) * picture.width, scratch.data());
    }
    return out;
  }
  void fillRandomly(std::mt19937& random) {
    for (int32_t i = 0; i < picture.planeCount; ++i) {
      for (int32_t y = 0; y < rows(i); ++y) {
        // Keeps the top `bitDepth` bits of a 32-bit draw: at depth 10 the shift is 22 and the
        // samples run from 0 to 1023. Codes outside the limited range occur too, so clamping is
        // exercised.
        for (int32_t x = 0; x < width(i); ++x) set(i, x, y, random() >> (32 - picture.bitDepth));
      }
    }
  }
};

// Channel 0 is red in bits 16 to 23, 1 is green and 2 is blue in the lowest byte, the order
// idealPixel fills `rgb` in.
int32_t channel(Pixel p, int32_t c) {
  return static_cast<int32_t>(p >> (16 - 8 * c) & 0xFF);
}

TEST(ModulePixels, EdgeValuesAtEveryDepth) {
  struct Case {
    // Given on the 8-bit scale and shifted up for deeper pictures.
    uint32_t y, u, v;
    Pixel want;
    Pixel gray;  // Y alone, as a gray picture
  } const cases[] = {
      {16, 128, 128, 0x000000, 0x000000},   // black
      {235, 128, 128, 0xFFFFFF, 0xFFFFFF},  // white
      {0, 128, 128, 0x000000, 0x000000},    // below black: clamped
      {255, 128, 128, 0xFFFFFF, 0xFFFFFF},  // above white: clamped
      {126, 128, 128, 0x808080, 0x808080},  // 110 * 255 / 219 = 128.08
      {81, 90, 240, 0xFE0000, 0x4C4C4C},    // Rec. 601 red: R 254.4, G and B just below 0
      {235, 128, 240, 0xFFA4FF, 0xFFFFFF},  // R clamped, G 255 - 91.05
      {16, 16, 128, 0x002C00, 0x000000},    // Cb at its floor: G 43.9, B clamped
      {16, 240, 16, 0x002FE2, 0x000000},    // Cb at its top, Cr at its floor: G 47.2, B 225.9
      {235, 240, 240, 0xFF78FF, 0xFFFFFF},  // G 255 - 43.9 - 91.05 = 120.07
  };
  for (const int32_t depth : {8, 10, 12, 16}) {
    for (const Case& c : cases) {
      SCOPED_TRACE("depth " + std::to_string(depth) + " Y " + std::to_string(c.y) + " U " +
                   std::to_string(c.u) + " V " + std::to_string(c.v));
      // 3 x 2 of one colour in 4:2:0: the interpolation of equal samples is
      // the sample itself.
      TestPicture p(PictureKind::kYuv, 3, 2, depth, 1, 1);
      TestPicture gray(PictureKind::kGray, 3, 2, depth, 0, 0);
      // Limited range grows by powers of two with depth, so one table serves them all: Y 235 at
      // depth 10 is 235 << 2 = 940 and must still give white.
      const int32_t up = depth - 8;
      for (int32_t i = 0; i < 3; ++i) {
        for (int32_t y = 0; y < p.rows(i); ++y) {
          for (int32_t x = 0; x < p.width(i); ++x) {
            p.set(i, x, y, (i == 0 ? c.y : i == 1 ? c.u : c.v) << up);
            if (i == 0) gray.set(0, x, y, c.y << up);
          }
        }
      }
      forEveryLevel(modulePixelLevels(), [&](const KernelLevel<ModulePixelKernels>& level) {
        EXPECT_EQ(p.converted(level.fns.row), std::vector<Pixel>(6, c.want)) << level.name;
        EXPECT_EQ(gray.converted(level.fns.row), std::vector<Pixel>(6, c.gray)) << level.name;
      });
    }
  }
}

// The real-valued conversion of pixel (x, y): chroma sampled on the left luma
// sample of its group horizontally and midway between its rows vertically,
// linearly interpolated, the edge sample held beyond the edges.
double chromaAt(const TestPicture& p, int32_t plane, int32_t x, int32_t y) {
  // With sx = 1, x = 3 lies at 1.5, halfway between chroma samples 1 and 2; even columns fall
  // right on a sample.
  const double cx = static_cast<double>(x) / (1 << p.sx);
  // With sy = 1, row 0 lies at -0.25 and row 1 at 0.25, so row 1 takes three quarters of chroma
  // row 0 and one quarter of row 1. With sy = 0 this is y itself.
  const double cy = (y + 0.5) / (1 << p.sy) - 0.5;
  const auto clampTo = [](int32_t i, int32_t n) { return i < 0 ? 0 : i >= n ? n - 1 : i; };
  // Floor, not a cast alone: -0.25 must go to row -1 with weight 0.75 for row 0. Truncation would
  // give row 0 and a negative weight.
  const int32_t x0 = static_cast<int32_t>(std::floor(cx)),
                y0 = static_cast<int32_t>(std::floor(cy));
  const double fx = cx - x0, fy = cy - y0;
  const int32_t w = p.width(plane), h = p.rows(plane);
  const auto s = [&](int32_t i, int32_t j) {
    // Indices are clamped here, after the weights are fixed, so beyond an edge both neighbours are
    // the same sample and the weights no longer matter.
    return static_cast<double>(p.get(plane, clampTo(i, w), clampTo(j, h)));
  };
  return (s(x0, y0) * (1 - fx) + s(x0 + 1, y0) * fx) * (1 - fy) +
         (s(x0, y0 + 1) * (1 - fx) + s(x0 + 1, y0 + 1) * fx) * fy;
}

void idealPixel(const TestPicture& p, int32_t x, int32_t y, double rgb[3]) {
  // Dividing by this brings samples to the 8-bit scale but keeps their fraction: 10-bit 505
  // becomes 126.25.
  const double scale = 1 << (p.picture.bitDepth - 8);
  const double l = (p.get(0, x, y) / scale - 16) * 255 / 219;
  if (p.picture.kind == PictureKind::kGray) {
    rgb[0] = rgb[1] = rgb[2] = l;
    return;
  }
  const double u = (chromaAt(p, 1, x, y) / scale - 128) * 255 / 224;
  const double v = (chromaAt(p, 2, x, y) / scale - 128) * 255 / 224;
  rgb[0] = l + 1.402 * v;
  // Green is what remains of luma once red and blue have their shares, 0.299 and 0.114, divided by
  // its own weight 0.587. The factors come to about 0.344 for `u` and 0.714 for `v`.
  rgb[1] = l - 0.114 * 1.772 / 0.587 * u - 0.299 * 1.402 / 0.587 * v;
  rgb[2] = l + 1.772 * u;
}

using Level = KernelLevel<ModulePixelKernels>;
// Declared ahead because the definition needs kForms, which comes after the test that calls it.
void expectFormula(const Level& level);

TEST(ModulePixels, RandomPicturesOfEverySubsamplingAndDepthAreTheFormulaRounded) {
  forEveryLevel(modulePixelLevels(), [](const Level& level) { expectFormula(level); });
}

// The pictures the pixels are made from: YUV 4:4:4, 4:2:2, 4:2:0, gray, RGB.
struct Form {
  PictureKind kind;
  int32_t sx, sy;
};
constexpr Form kForms[] = {{PictureKind::kYuv, 0, 0},
                           {PictureKind::kYuv, 1, 0},
                           {PictureKind::kYuv, 1, 1},
                           {PictureKind::kGray, 0, 0},
                           {PictureKind::kRgb, 0, 0}};

TEST(ModulePixels, EveryLevelGivesTheReferencesPixels) {
  forEachFastLevel(modulePixelLevels(), [](const Level& level) {
    std::mt19937 random(testSeed());
    const ModulePixelRowFn reference = modulePixelLevels().reference().fns.row;
    for (const Form& form : kForms) {
      for (const int32_t depth : {8, 9, 10, 11, 12, 16}) {
        // Widths on and beside multiples of 8, 16, 32 and 64 reach both whole vectors and leftover
        // pixels; width 1 has no right-hand chroma neighbour at all.
        for (const int32_t w : {1, 2, 7, 8, 9, 15, 16, 17, 31, 33, 64, 65, 719, 1920, 1921}) {
          const int32_t h = 1 + static_cast<int32_t>(random() % 6);
          TestPicture p(form.kind, w, h, depth, form.sx, form.sy, random() & 1);
          p.fillRandomly(random);
          // Compares whole 32-bit pixels with no tolerance; the rounding slack allowed in
          // expectFormula does not apply between levels. A failure ends only this level's lambda.
          ASSERT_EQ(p.converted(level.fns.row), p.converted(reference))
              << level.name << " kind " << static_cast<int>(form.kind) << " subsampling " << form.sx
              << form.sy << " depth " << depth << " " << w << "x" << h;
        }
      }
    }
  });
}

void expectFormula(const Level& level) {
  // A fixed seed, started afresh on each call, so every level converts the same pictures.
  std::mt19937 random(20270103);
  for (const Form& form : kForms) {
    if (form.kind == PictureKind::kRgb) continue;  // the formula is YUV's (gray: neutral chroma)
    for (const int32_t depth : {8, 9, 10, 12, 14, 16}) {
      for (const bool bottomUp : {false, true}) {
        const int32_t w = 1 + static_cast<int32_t>(random() % 37);
        const int32_t h = 1 + static_cast<int32_t>(random() % 29);
        SCOPED_TRACE("subsampling " + std::to_string(form.sx) + std::to_string(form.sy) +
                     (form.kind == PictureKind::kGray ? " gray" : "") + " depth " +
                     std::to_string(depth) + " " + std::to_string(w) + "x" + std::to_string(h));
        TestPicture p(form.kind, w, h, depth, form.sx, form.sy, bottomUp);
        p.fillRandomly(random);
        const std::vector<Pixel> got = p.converted(level.fns.row);
        for (int32_t y = 0; y < h; ++y) {
          for (int32_t x = 0; x < w; ++x) {
            const Pixel pixel = got[static_cast<size_t>(y) * w + x];
            ASSERT_EQ(pixel >> 24, 0u);
            double rgb[3];
            idealPixel(p, x, y, rgb);
            for (int32_t c = 0; c < 3; ++c) {
              // Clamped before rounding, since the ideal value can lie well outside 0 to 255 for
              // random samples.
              const double want = std::fmin(255, std::fmax(0, rgb[c]));
              const int32_t have = channel(pixel, c);
              // The matrix's 16 fractional bits may tip a value within a
              // hair of a half the other way; nothing else may differ.
              if (have != static_cast<int32_t>(std::lround(want))) {
                // Passes only if the ideal value is almost on a rounding boundary: 128 for 127.495
                // is off by 0.505 and passes, 128 for 127.4 is off by 0.6 and fails, as does a
                // whole step.
                EXPECT_LT(std::fabs(std::fabs(have - want) - 0.5), 0.01)
                    << level.name << " (" << x << ", " << y << ") channel " << c << ": " << have
                    << " for " << want;
              }
            }
          }
        }
      }
    }
  }
}

// Planar RGB of any depth is its samples' top 8 bits.
TEST(ModulePixels, DeepRgbIsItsTopEightBits) {
  std::mt19937 random(7);
  for (const int32_t depth : {8, 10, 16}) {
    TestPicture p(PictureKind::kRgb, 13, 5, depth, 0, 0, true);
    for (int32_t i = 0; i < 3; ++i) {
      for (int32_t y = 0; y < 5; ++y) {
        for (int32_t x = 0; x < 13; ++x) p.set(i, x, y, random() >> (32 - depth));
      }
    }
    // Without a row function this goes through toModulePixels, so the public entry is tested here
    // rather than one level.
    const std::vector<Pixel> got = p.converted();
    for (int32_t y = 0; y < 5; ++y) {
      for (int32_t x = 0; x < 13; ++x) {
        const int32_t shift = depth - 8;
        // The low bits are dropped, not rounded: 10-bit 7 gives 7 >> 2 = 1. Planes 0, 1 and 2 land
        // in the red, green and blue bytes, and the top byte stays 0.
        const Pixel want = (p.get(0, x, y) >> shift) << 16 | (p.get(1, x, y) >> shift) << 8 |
                           p.get(2, x, y) >> shift;
        EXPECT_EQ(got[static_cast<size_t>(y) * 13 + x], want) << depth << " " << x << " " << y;
      }
    }
  }
}

}  // namespace
}  // namespace kelbrin::test
