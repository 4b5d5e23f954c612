/*
 * Judges FFmpeg pixel formats by their descriptors, finds a workable substitute for those that
 * cannot be composed, and paints a flat red or green row in a frame's own samples. sampleBytesOf
 * is the shared test behind isComposable and planeLayoutOf, and the substitute searches accept a
 * format through isComposable. The painting depends on effectiveMatrix and isFullRange, which read
 * the frame's colour tags. Nothing is kept between calls.
 */
#include "tools/kelbrin/media/pixel_formats.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/common.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace kelbrin::tool {

namespace {

// Bytes per sample of each plane, 0 for planes the format does not have;
// false when some component is not a whole byte or word.
bool sampleBytesOf(const AVPixFmtDescriptor* d, int32_t (&bytes)[4]) {
  std::fill(std::begin(bytes), std::end(bytes), 0);
  if (!d || d->nb_components == 0) return false;
  const uint64_t unfit = AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM |
                         AV_PIX_FMT_FLAG_BAYER | AV_PIX_FMT_FLAG_FLOAT;
  if (d->flags & unfit) return false;
  for (int c = 0; c < d->nb_components; ++c) {
    const AVComponentDescriptor& comp = d->comp[c];
    int32_t size = 0;
    if (comp.depth == 8 && comp.shift == 0) {
      size = 1;
    } else if (comp.depth > 8 && comp.depth + comp.shift <= 16 &&
               !(d->flags & AV_PIX_FMT_FLAG_BE)) {
      // Samples held in the high bits fit too: P010 has depth 10 and shift 6, which together make
      // exactly 16.
      size = 2;
    } else {
      return false;
    }
    // Step and offset are in bytes here, so this makes every sample start on a multiple of its own
    // size and lets a plane be handled as an array of samples.
    if (comp.step % size != 0 || comp.offset % size != 0) return false;
    // Components that share a plane, such as U and V in NV12, must agree on the size, since one
    // number describes the whole plane.
    if (bytes[comp.plane] != 0 && bytes[comp.plane] != size) return false;
    bytes[comp.plane] = size;
  }
  return true;
}

// Goes by the component count: one is luma, two are luma with alpha, and YUV has at least three.
// The descriptor must not be null.
bool isGray(const AVPixFmtDescriptor* d) {
  return !(d->flags & AV_PIX_FMT_FLAG_RGB) && d->nb_components <= 2;
}

// Luma weights of the red and blue primaries for a matrix.
void lumaWeights(AVColorSpace matrix, double& kr, double& kb) {
  switch (matrix) {
    case AVCOL_SPC_BT709:
      kr = 0.2126, kb = 0.0722;
      return;
    case AVCOL_SPC_FCC:
      kr = 0.30, kb = 0.11;
      return;
    case AVCOL_SPC_SMPTE240M:
      kr = 0.212, kb = 0.087;
      return;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
      kr = 0.2627, kb = 0.0593;
      return;
    // Also reached with AVCOL_SPC_RGB, which effectiveMatrix gives for gray frames, so a gray
    // state row gets luma 0.299 for red and 0.587 for green.
    default:
      kr = 0.299, kb = 0.114;
      return;
  }
}

}  // namespace

bool isComposable(AVPixelFormat format) {
  int32_t bytes[4];
  return sampleBytesOf(av_pix_fmt_desc_get(format), bytes);
}

bool planeLayoutOf(AVPixelFormat format, int w, int h, PlaneLayout& layout) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  int32_t bytes[4];
  if (!sampleBytesOf(d, bytes) || w <= 0 || h <= 0) return false;
  layout = PlaneLayout{};
  layout.planes = av_pix_fmt_count_planes(format);
  for (int p = 0; p < layout.planes; ++p) {
    const int rowBytes = av_image_get_linesize(format, w, p);
    if (rowBytes <= 0 || bytes[p] == 0) return false;
    layout.rowBytes[p] = rowBytes;
    // Only planes 1 and 2 can be subsampled; alpha in plane 3 has full height. Rounding up keeps
    // the last odd line: 4:2:0 at height 5 has 3 chroma rows.
    layout.rows[p] = (p == 1 || p == 2) ? AV_CEIL_RSHIFT(h, d->log2_chroma_h) : h;
    layout.sampleBytes[p] = bytes[p];
  }
  return true;
}

AVPixelFormat exactExpansionOf(AVPixelFormat format) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  if (!d || isComposable(format)) return AV_PIX_FMT_NONE;
  if (d->flags & AV_PIX_FMT_FLAG_FLOAT) {
    // Planar 32-bit floats, plane for plane.
    if (!(d->flags & AV_PIX_FMT_FLAG_PLANAR) && d->nb_components > 1) return AV_PIX_FMT_NONE;
    for (int c = 0; c < d->nb_components; ++c) {
      // Half floats, with depth 16 and step 2, stop here.
      if (d->comp[c].depth != 32 || d->comp[c].step != 4) return AV_PIX_FMT_NONE;
    }
    if (!(d->flags & AV_PIX_FMT_FLAG_RGB) && d->nb_components == 1) return AV_PIX_FMT_GRAY16LE;
    if ((d->flags & AV_PIX_FMT_FLAG_RGB) && d->nb_components == 3) return AV_PIX_FMT_GBRP16LE;
    if ((d->flags & AV_PIX_FMT_FLAG_RGB) && d->nb_components == 4) return AV_PIX_FMT_GBRAP16LE;
    return AV_PIX_FMT_NONE;
  }
  // Formats with alpha are turned away because BGR0 has nowhere to keep it.
  const uint64_t other =
      AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BAYER | AV_PIX_FMT_FLAG_ALPHA;
  if (!(d->flags & AV_PIX_FMT_FLAG_RGB) || (d->flags & other) || d->nb_components != 3) {
    return AV_PIX_FMT_NONE;
  }
  for (int c = 0; c < 3; ++c) {
    // A deeper component, such as the 10 bits of x2rgb10, would lose bits in BGR0's bytes, so it
    // is left to the general search.
    if (d->comp[c].depth > 8) return AV_PIX_FMT_NONE;
  }
  return AV_PIX_FMT_BGR0;
}

AVPixelFormat nearestComposable(AVPixelFormat format) {
  if (isComposable(format)) return format;
  // Few bits or floats are expanded exactly, rather than through swscale's
  // paths (rgb444 through YUV at 30 dB, floats 0.02 of full scale off).
  const AVPixelFormat expanded = exactExpansionOf(format);
  if (expanded != AV_PIX_FMT_NONE) return expanded;
  // Big-endian words become the little-endian format of the same depth,
  // exactly (byteSwapped), rather than whatever swscale would pick.
  const AVPixelFormat little = littleEndianTwin(format);
  if (little != AV_PIX_FMT_NONE) return little;
  std::vector<AVPixelFormat> candidates;
  for (const AVPixFmtDescriptor* d = av_pix_fmt_desc_next(nullptr); d;
       d = av_pix_fmt_desc_next(d)) {
    const AVPixelFormat f = av_pix_fmt_desc_get_id(d);
    if (isComposable(f)) candidates.push_back(f);
  }
  // FFmpeg reads the list up to this terminator, as no length is passed.
  candidates.push_back(AV_PIX_FMT_NONE);
  // Passing hasAlpha makes the loss of alpha count against a candidate when the source has some.
  const AVPixelFormat best =
      avcodec_find_best_pix_fmt_of_list(candidates.data(), format, hasAlpha(format), nullptr);
  return best == AV_PIX_FMT_NONE ? AV_PIX_FMT_BGR0 : best;
}

AVPixelFormat littleEndianTwin(AVPixelFormat format) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  if (!d || !(d->flags & AV_PIX_FMT_FLAG_BE)) return AV_PIX_FMT_NONE;
  const AVPixelFormat little = av_pix_fmt_swap_endianness(format);
  // A swapped format can still be unfit: rgb565be has the twin rgb565le, whose 5- and 6-bit
  // samples are not whole bytes.
  return little != AV_PIX_FMT_NONE && isComposable(little) ? little : AV_PIX_FMT_NONE;
}

bool isRgb(AVPixelFormat format) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  return d && (d->flags & AV_PIX_FMT_FLAG_RGB);
}

bool isGrayFormat(AVPixelFormat format) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  return d && isGray(d);
}

// Paletted formats count as having alpha because their palette entries carry it.
bool hasAlpha(AVPixelFormat format) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  return d && (d->flags & (AV_PIX_FMT_FLAG_ALPHA | AV_PIX_FMT_FLAG_PAL));
}

namespace {

// The value is tested as a plain int copied out of the tag, so the enum itself is not read while
// it may be out of range. Values from 0 to known - 1 stay as they are.
template <typename Tag>
void clearUnknown(Tag& tag, int known, Tag unspecified) {
  static_assert(sizeof(Tag) == sizeof(int), "FFmpeg's colour tags are int-sized");
  int raw;
  std::memcpy(&raw, &tag, sizeof raw);
  if (raw < 0 || raw >= known) tag = unspecified;
}

}  // namespace

// Has to run before effectiveMatrix or isFullRange sees the frame, as both read these tags as
// enums.
void clearUnknownColourTags(AVFrame* frame) {
  clearUnknown(frame->colorspace, AVCOL_SPC_NB, AVCOL_SPC_UNSPECIFIED);
  clearUnknown(frame->color_range, AVCOL_RANGE_NB, AVCOL_RANGE_UNSPECIFIED);
  clearUnknown(frame->color_primaries, AVCOL_PRI_NB, AVCOL_PRI_UNSPECIFIED);
  clearUnknown(frame->color_trc, AVCOL_TRC_NB, AVCOL_TRC_UNSPECIFIED);
  clearUnknown(frame->chroma_location, AVCHROMA_LOC_NB, AVCHROMA_LOC_UNSPECIFIED);
}

// Both limits are exclusive: 720x576 gives BT.601, 1280x720 gives BT.709.
AVColorSpace defaultMatrix(int w, int h) {
  return h > 576 || w > 1024 ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
}

AVColorSpace effectiveMatrix(const AVFrame* frame) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
  if (!d || (d->flags & AV_PIX_FMT_FLAG_RGB) || isGray(d)) return AVCOL_SPC_RGB;
  // An RGB or reserved tag on a YUV frame names no usable matrix, so it is treated like a missing
  // one.
  if (frame->colorspace != AVCOL_SPC_UNSPECIFIED && frame->colorspace != AVCOL_SPC_RESERVED &&
      frame->colorspace != AVCOL_SPC_RGB) {
    return frame->colorspace;
  }
  return defaultMatrix(frame->width, frame->height);
}

bool isFullRange(const AVFrame* frame) {
  const auto format = static_cast<AVPixelFormat>(frame->format);
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  if (!d || (d->flags & AV_PIX_FMT_FLAG_RGB)) return true;
  if (frame->color_range == AVCOL_RANGE_JPEG) return true;
  if (frame->color_range == AVCOL_RANGE_MPEG) return false;
  // Reached only without a usable range tag: the YUVJ formats imply full range by themselves, yet
  // one tagged MPEG has already returned limited.
  switch (format) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ411P:
      return true;
    default:
      return isGray(d);
  }
}

void paintStateRow(AVFrame* frame, bool shifted) {
  const auto format = static_cast<AVPixelFormat>(frame->format);
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  if (!d || frame->width <= 0 || frame->height <= 0) return;
  const double r = shifted ? 1 : 0, g = shifted ? 0 : 1, b = 0;
  const bool rgb = d->flags & AV_PIX_FMT_FLAG_RGB;
  const bool full = isFullRange(frame);
  double kr, kb;
  lumaWeights(effectiveMatrix(frame), kr, kb);
  const double y = kr * r + (1 - kr - kb) * g + kb * b;
  // Luma, Cb and Cr, with chroma from -0.5 to 0.5. Red in BT.601 gives 0.299, -0.169 and 0.5,
  // which in limited 8-bit range become 81, 90 and 240.
  const double value[3] = {y, (b - y) / (2 * (1 - kb)), (r - y) / (2 * (1 - kr))};
  const int colourComponents = rgb ? 3 : (isGray(d) ? 1 : 3);
  const bool alpha = d->flags & AV_PIX_FMT_FLAG_ALPHA;
  // av_write_image_line2 adds its bits to what is there: clear the row first.
  for (int p = 0; p < av_pix_fmt_count_planes(format); ++p) {
    const int rowBytes = av_image_get_linesize(format, frame->width, p);
    if (rowBytes > 0) std::memset(frame->data[p], 0, static_cast<size_t>(rowBytes));
  }
  std::vector<uint16_t> line(frame->width);
  for (int c = 0; c < d->nb_components; ++c) {
    const int depth = d->comp[c].depth;
    const double top = static_cast<double>((1 << depth) - 1);
    // Limited-range levels are defined for 8 bits and scaled up: at 10 bits the factor is 4, and
    // red's luma of 81.48 becomes 326. The shift needs a depth of at least 8.
    const double scale = static_cast<double>(1 << (depth - 8));
    double v;
    if (alpha && c == d->nb_components - 1) {
      v = top;
    } else if (c >= colourComponents) {
      continue;
    } else if (rgb) {
      // Descriptors list RGB components as R, G, B wherever they are stored, so c picks the colour
      // even in GBR planes.
      v = (c == 0 ? r : c == 1 ? g : b) * top;
    } else if (c == 0) {
      v = full ? value[0] * top : (16 + 219 * value[0]) * scale;
    } else {
      v = full ? (1 << (depth - 1)) + value[c] * top : (128 + 224 * value[c]) * scale;
    }
    // The clamp matters for full-range chroma: red's Cr at 8 bits is 128 + 0.5 * 255 = 255.5,
    // which rounds to 256 and would not fit.
    const uint16_t sample =
        static_cast<uint16_t>(std::clamp(std::lround(v), 0L, (1L << depth) - 1));
    const bool chroma = !rgb && colourComponents == 3 && (c == 1 || c == 2);
    const int width = chroma ? AV_CEIL_RSHIFT(frame->width, d->log2_chroma_w) : frame->width;
    std::fill_n(line.begin(), width, sample);
    // Writes row 0 of the component's plane at its own step and shift, so packed and planar
    // formats need no separate code. The final 2 is the byte size of the elements in line.
    av_write_image_line2(line.data(), frame->data, frame->linesize, d, 0, 0, c, width, 2);
  }
}

}  // namespace kelbrin::tool
