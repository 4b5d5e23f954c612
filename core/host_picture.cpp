#include "core/host_picture.h"

#include <cstring>

#include "core/bitmap_view.h"
#include "core/field_kernels.h"
#include "core/frame_evidence.h"
#include "core/module_pixels.h"

namespace kelbrin {
namespace {

bool isPacked(PictureKind kind) {
  return kind == PictureKind::kRgb32 || kind == PictureKind::kRgb24;
}

// Packed kinds give 1, so their colour channels are averaged byte by byte when a row is
// interpolated. Planar 8-bit samples also give 1, and 10-bit ones 2.
int32_t sampleBytesOf(const HostPicture& p) {
  return !isPacked(p.kind) && p.bitDepth > 8 ? 2 : 1;
}

int32_t planesOf(PictureKind kind) {
  return kind == PictureKind::kYuv || kind == PictureKind::kRgb ? 3 : 1;
}

// Both factors are widened before the multiplication, so the product is not computed in 32 bits.
size_t pixels(const HostPicture& p) {
  return static_cast<size_t>(p.width) * static_cast<size_t>(p.height);
}

// Keeps whatever follows a block of n bytes on an 8-byte boundary: 13 becomes 20 / 8 * 8 = 16, and
// 16 stays 16.
size_t roundUp8(size_t n) {
  return (n + 7) / 8 * 8;
}

// Pixels kept top row first, seen with the module's stored rows: bottom-up
// when the previous frame's rows are those of the default parity, top-down
// (stored row 0 the top one) for the other.
BitmapView moduleView(Pixel* top, int32_t w, int32_t h, ptrdiff_t pitch, int32_t previousParity) {
  // With 576 rows the default parity is 575 % 2 = 1. Seen bottom-up, stored row 0 is then row 575,
  // so the even stored rows are the odd picture rows. For parity 0 the top-down view makes the
  // even stored rows the even picture rows.
  if ((previousParity & 1) == defaultParity(h)) return bottomUpView(top, w, h, pitch);
  return BitmapView{top, w, h, pitch};
}

// The green samples of a packed picture as a plane of bytes. The width is
// held in a local: a store of a byte may alias anything, and reading it
// back each step kept the loop from being vectorised.
PlaneView greenOf(const HostPicture& p, uint8_t* out) {
  const int32_t w = p.width, step = p.kind == PictureKind::kRgb32 ? 4 : 3;
  for (int32_t y = 0; y < p.height; ++y) {
    const uint8_t* in = planeRow(p.planes[0], y);
    uint8_t* line = out + static_cast<size_t>(y) * w;
    if (step == 4) {
      // Whole pixels, B G R A in memory: green is the second byte.
      for (int32_t x = 0; x < w; ++x) {
        uint32_t pixel;
        std::memcpy(&pixel, in + 4 * x, 4);
        line[x] = static_cast<uint8_t>(pixel >> 8);
      }
    } else {
      for (int32_t x = 0; x < w; ++x) line[x] = in[3 * x + 1];
    }
  }
  return PlaneView{out, w, p.height, w};
}

size_t evidenceBytes(const HostPicture& p) {
  const int32_t lumaBytes = isPacked(p.kind) ? p.width : p.width * sampleBytesOf(p);
  return roundUp8(frameEvidenceWorkBytes(lumaBytes, p.height, isPacked(p.kind) ? 8 : p.bitDepth));
}

}  // namespace

bool isRepairable(const HostPicture& p) {
  // The plane count is settled first because it bounds the loop over planes below.
  if (p.width <= 0 || p.height <= 0 || p.planeCount != planesOf(p.kind)) return false;
  if (isPacked(p.kind) ? p.bitDepth != 8 : p.bitDepth < 8 || p.bitDepth > 16) return false;
  const int32_t pixelBytes = p.kind == PictureKind::kRgb32   ? 4
                             : p.kind == PictureKind::kRgb24 ? 3
                                                             : sampleBytesOf(p);
  for (int32_t i = 0; i < p.planeCount; ++i) {
    const PlaneView& v = p.planes[i];
    if (!v.data || v.rows <= 0 || v.rowBytes <= 0 || v.rowBytes % pixelBytes) return false;
    // Subsampled chroma may have its own dimensions, so only plane 0, and every plane of kRgb, is
    // held to the picture's size. Other planes need just data, rows and whole samples.
    const bool full = i == 0 || p.kind == PictureKind::kRgb;
    if (full && (v.rows != p.height || v.rowBytes != p.width * pixelBytes)) return false;
  }
  // The module's pixels are whole words.
  if (p.kind == PictureKind::kRgb32) {
    // Rows are later reinterpreted as Pixel pointers, so the first row and the step to each next
    // one must both keep word alignment.
    const PlaneView& v = p.planes[0];
    if (v.pitch % 4 || reinterpret_cast<uintptr_t>(v.data) % alignof(Pixel)) return false;
  }
  return true;
}

size_t pictureWorkBytes(const HostPicture& p, ClipMode mode) {
  switch (mode) {
    case ClipMode::kAuto:
      return evidenceBytes(p) + (isPacked(p.kind) ? 2 * roundUp8(pixels(p)) + 8 : 0);
    case ClipMode::kPlugin:
      return 3 * pixels(p) * sizeof(Pixel) + modulePixelScratchBytes(p) + 8;
    case ClipMode::kStats:
      break;
  }
  return 0;
}

FrameMeasure pictureMeasure(const HostPicture& current, const HostPicture& previous, void* work,
                            int32_t frameNumber) {
  if (!isPacked(current.kind)) {
    const int32_t luma = current.kind == PictureKind::kRgb ? 1 : 0;
    return measureFrame(current.planes[luma], previous.planes[luma], current.bitDepth, work);
  }
  // Two slots of green samples, and after them the number + 1 of the frame
  // each holds (0: none).
  uint8_t* gray = static_cast<uint8_t*>(work) + evidenceBytes(current);
  const size_t slotBytes = roundUp8(pixels(current));
  uint8_t* const slots[2] = {gray, gray + slotBytes};
  uint8_t* const tags = gray + 2 * slotBytes;
  int32_t held[2];
  std::memcpy(held, tags, sizeof held);
  int32_t before = -1;
  for (int32_t s = 0; s < 2 && frameNumber > 0; ++s) {
    if (held[s] == frameNumber) before = s;  // frame number - 1, plus 1
  }
  PlaneView prior{slots[0], current.width, current.height, current.width};
  if (before < 0) {
    before = 0;
    prior = greenOf(previous, slots[0]);
    held[0] = frameNumber > 0 ? frameNumber : 0;
  } else {
    prior.data = slots[before];
  }
  const PlaneView now = greenOf(current, slots[1 - before]);
  held[1 - before] = frameNumber >= 0 ? frameNumber + 1 : 0;
  std::memcpy(tags, held, sizeof held);
  return measureFrame(now, prior, 8, work);
}

float picturePluginRatio(const HostPicture& current, const HostPicture* previous,
                         int32_t frameNumber, int32_t previousParity, void* work) {
  const int32_t w = current.width, h = current.height;
  Pixel* words = static_cast<Pixel*>(work);
  const ptrdiff_t pitch = static_cast<ptrdiff_t>(w) * sizeof(Pixel);
  // Two slots of converted pictures, the scratch, the converter's rows, and
  // after them the number + 1 of the frame each slot holds (0: none): a
  // scan in frame order converts each frame once.
  Pixel* const slots[2] = {words, words + pixels(current)};
  Pixel* scratch = words + 2 * pixels(current);
  void* rows = words + 3 * pixels(current);
  uint8_t* const tags = static_cast<uint8_t*>(rows) + modulePixelScratchBytes(current);
  BitmapView source, prior;
  if (current.kind == PictureKind::kRgb32) {
    const PlaneView& c = current.planes[0];
    source = moduleView(reinterpret_cast<Pixel*>(c.data), w, h, c.pitch, previousParity);
    prior = previous ? moduleView(reinterpret_cast<Pixel*>(previous->planes[0].data), w, h,
                                  previous->planes[0].pitch, previousParity)
                     : BitmapView{nullptr, w, h, 0};
  } else {
    int32_t held[2];
    std::memcpy(held, tags, sizeof held);
    int32_t before = -1;
    for (int32_t s = 0; s < 2 && previous && frameNumber > 0; ++s) {
      if (held[s] == frameNumber) before = s;  // frame number - 1, plus 1
    }
    if (previous && before < 0) {
      before = 0;
      toModulePixels(*previous, slots[0], rows);
      held[0] = frameNumber > 0 ? frameNumber : 0;
    }
    const int32_t now = before == 0 ? 1 : 0;
    toModulePixels(current, slots[now], rows);
    held[now] = frameNumber >= 0 ? frameNumber + 1 : 0;
    std::memcpy(tags, held, sizeof held);
    source = moduleView(slots[now], w, h, pitch, previousParity);
    prior = previous ? moduleView(slots[before], w, h, pitch, previousParity)
                     : BitmapView{nullptr, w, h, 0};
  }
  return pluginRatioOf(source, prior, frameNumber,
                       moduleView(scratch, w, h, pitch, previousParity));
}

void writeRepaired(const HostPicture& current, const HostPicture* previous,
                   const FrameDecision& decision, ClipMode mode, int32_t previousParity,
                   const HostPicture& output) {
  // The general path below would average the fourth byte like a colour, so two rows with 0xFF
  // there would give 0xFF instead of 0. This branch takes no parity argument, so it is limited to
  // the parity that the bottom-up view implies.
  if (mode == ClipMode::kPlugin && current.kind == PictureKind::kRgb32 && previous == nullptr &&
      decision.state == kShifted && (previousParity & 1) == defaultParity(current.height)) {
    // The module interpolates the rows it has no frame before for per colour
    // channel, their top byte 0.
    const int32_t w = current.width, h = current.height;
    const PlaneView& c = current.planes[0];
    const PlaneView& o = output.planes[0];
    composeShiftedScalar(bottomUpView(reinterpret_cast<Pixel*>(c.data), w, h, c.pitch),
                         BitmapView{nullptr, w, h, 0}, 0,
                         bottomUpView(reinterpret_cast<Pixel*>(o.data), w, h, o.pitch));
    return;
  }
  const int32_t bytes = sampleBytesOf(current);
  for (int32_t i = 0; i < current.planeCount; ++i) {
    const PlaneView& c = current.planes[i];
    const PlaneView& o = output.planes[i];
    if (decision.state == kShifted) {
      // The null data pointer is what tells composeShiftedPlane to interpolate the missing rows
      // from current.
      const PlaneView prior =
          previous ? previous->planes[i] : PlaneView{nullptr, c.rowBytes, c.rows, 0};
      composeShiftedPlane(c, prior, o, previousParity, bytes);
    } else {
      // Copies row by row because the two pitches may differ or be negative; bytes between rows
      // are left untouched.
      for (int32_t r = 0; r < c.rows; ++r) {
        std::memcpy(planeRow(o, r), planeRow(c, r), static_cast<size_t>(c.rowBytes));
      }
    }
  }
}

}  // namespace kelbrin
