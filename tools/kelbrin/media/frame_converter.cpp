#include "tools/kelbrin/media/frame_converter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>

#include "tools/kelbrin/media/av_types.h"
#include "tools/kelbrin/media/frame_rows.h"
#include "tools/kelbrin/media/pixel_formats.h"

namespace kelbrin::tool {

namespace {

constexpr int kAlign = 64;  // bytes: rows and planes start where any SIMD load may

}  // namespace

FramePtr byteSwapped(const AVFrame* source, AVPixelFormat little, FramePool& pool,
                     const std::string& subject) {
  FramePtr out = pool.get(little, source->width, source->height, subject);
  check(av_frame_copy_props(out.get(), source), subject, "");
  // A twin is composable: it has a plane layout.
  PlaneLayout layout;
  if (!planeLayoutOf(little, source->width, source->height, layout)) return out;
  for (int p = 0; p < layout.planes; ++p) {
    const int32_t bytes = layout.rowBytes[p];
    for (int32_t r = 0; r < layout.rows[p]; ++r) {
      const uint8_t* from = frameRow(source, p, r);
      uint8_t* to = frameRow(out.get(), p, r);
      for (int b = 0; b + 1 < bytes; b += 2) {
        to[b] = from[b + 1];
        to[b + 1] = from[b];
      }
    }
  }
  return out;
}

FramePtr expandedExactly(const AVFrame* source, AVPixelFormat to, FramePool& pool,
                         const std::string& subject) {
  const auto from = static_cast<AVPixelFormat>(source->format);
  const AVPixFmtDescriptor* in = av_pix_fmt_desc_get(from);
  const AVPixFmtDescriptor* out = av_pix_fmt_desc_get(to);
  FramePtr frame = pool.get(to, source->width, source->height, subject);
  check(av_frame_copy_props(frame.get(), source), subject, "");
  const int w = source->width;
  if (in->flags & AV_PIX_FMT_FLAG_FLOAT) {
    const bool big = in->flags & AV_PIX_FMT_FLAG_BE;
    for (int p = 0; p < av_pix_fmt_count_planes(from); ++p) {
      for (int r = 0; r < source->height; ++r) {
        const uint8_t* row = frameRow(source, p, r);
        auto* to16 = reinterpret_cast<uint16_t*>(frameRow(frame.get(), p, r));
        for (int x = 0; x < w; ++x) {
          uint8_t b[4];
          std::memcpy(b, row + 4 * x, 4);
          if (big) std::reverse(b, b + 4);
          float f;
          std::memcpy(&f, b, 4);
          // NaN goes to 0 with everything below 0.
          const float clamped = f > 0.0f ? std::min(f, 1.0f) : 0.0f;
          to16[x] = static_cast<uint16_t>(std::lround(clamped * 65535.0f));
        }
      }
    }
    return frame;
  }
  // Packed or bit-packed RGB of few bits: each component as its value.
  std::vector<uint16_t> line(static_cast<size_t>(w));
  const int rowBytes = av_image_get_linesize(to, w, 0);
  for (int r = 0; r < source->height; ++r) {
    // av_write_image_line2 adds its bits to what is there (and bgr0's
    // fourth byte stays 0).
    std::memset(frameRow(frame.get(), 0, r), 0, static_cast<size_t>(rowBytes));
    for (int c = 0; c < 3; ++c) {
      av_read_image_line2(line.data(), const_cast<const uint8_t**>(source->data), source->linesize,
                          in, 0, r, c, w, 0, 2);
      const uint32_t top = (1u << in->comp[c].depth) - 1;
      for (uint16_t& v : line) v = static_cast<uint16_t>((v * 255u * 2 + top) / (2 * top));
      av_write_image_line2(line.data(), frame->data, frame->linesize, out, 0, r, c, w, 2);
    }
  }
  return frame;
}

FramePool::~FramePool() {
  reset();
}

void FramePool::reset() {
  for (AVBufferPool*& pool : pools_) av_buffer_pool_uninit(&pool);
  format_ = AV_PIX_FMT_NONE;
}

FramePtr FramePool::get(AVPixelFormat format, int w, int h, const std::string& subject) {
  if (format != format_ || w != w_ || h != h_) {
    reset();
    if (av_image_fill_linesizes(linesize_, format, FFALIGN(w, kAlign)) < 0) {
      throw ToolError(subject, std::string("cannot make frames of ") +
                                   (av_get_pix_fmt_name(format) ? av_get_pix_fmt_name(format)
                                                                : "an unknown format"));
    }
    ptrdiff_t linesizes[4];
    for (int p = 0; p < 4; ++p) {
      linesize_[p] = FFALIGN(linesize_[p], kAlign);
      linesizes[p] = linesize_[p];
    }
    check(av_image_fill_plane_sizes(sizes_, format, h, linesizes), subject, "");
    for (int p = 0; p < 4; ++p) {
      // A little beyond the last row for readers that overrun it.
      if (sizes_[p] > 0) pools_[p] = av_buffer_pool_init(sizes_[p] + 16 + kAlign, nullptr);
    }
    format_ = format;
    w_ = w;
    h_ = h;
  }
  FramePtr frame = allocFrame();
  frame->format = format;
  frame->width = w;
  frame->height = h;
  for (int p = 0; p < 4 && pools_[p]; ++p) {
    frame->buf[p] = av_buffer_pool_get(pools_[p]);
    if (!frame->buf[p]) throw std::bad_alloc();
    frame->data[p] = frame->buf[p]->data;
    frame->linesize[p] = linesize_[p];
  }
  return frame;
}

namespace {

// swscale (FFmpeg 5.1) crashes scaling about 25 times up in one dimension
// and down in the other; up to 16 times either way, in any mix, it was seen
// to work. Only a picture that changes size mid-stream is scaled.
constexpr int kSteepestScale = 16;

bool steeperThanSwscaleTakes(int from, int to) {
  return static_cast<int64_t>(to) > static_cast<int64_t>(from) * kSteepestScale ||
         static_cast<int64_t>(from) > static_cast<int64_t>(to) * kSteepestScale;
}

}  // namespace

FrameConverter::~FrameConverter() {
  sws_freeContext(sws_);
}

FramePtr FrameConverter::convert(const AVFrame* source, AVPixelFormat format, int w, int h,
                                 const ColourTarget& target, const std::string& subject) {
  const auto sourceFormat = static_cast<AVPixelFormat>(source->format);
  const AVColorSpace sourceMatrix = effectiveMatrix(source);
  const bool sourceFull = isFullRange(source);
  AVColorSpace matrix = target.matrix;
  if (matrix == AVCOL_SPC_UNSPECIFIED) {
    matrix = sourceMatrix != AVCOL_SPC_RGB ? sourceMatrix : defaultMatrix(w, h);
  }
  const bool full = isRgb(format) || target.fullRange;
  if (steeperThanSwscaleTakes(source->width, w) || steeperThanSwscaleTakes(source->height, h)) {
    throw ToolError(subject, "cannot scale " + std::to_string(source->width) + "x" +
                                 std::to_string(source->height) + " frames to " +
                                 std::to_string(w) + "x" + std::to_string(h) + ": more than " +
                                 std::to_string(kSteepestScale) + " times in a dimension");
  }
  const int key[12] = {
      sourceFormat, source->width, source->height, format, w,        h,
      sourceMatrix, sourceFull,    matrix,         full,   threads_, source->chroma_location};
  if (!sws_ || !std::equal(std::begin(key), std::end(key), std::begin(key_))) {
    sws_freeContext(sws_);
    sws_ = sws_alloc_context();
    if (!sws_) throw std::bad_alloc();
    std::copy(std::begin(key), std::end(key), std::begin(key_));
    av_opt_set_int(sws_, "srcw", source->width, 0);
    av_opt_set_int(sws_, "srch", source->height, 0);
    av_opt_set_int(sws_, "src_format", sourceFormat, 0);
    av_opt_set_int(sws_, "dstw", w, 0);
    av_opt_set_int(sws_, "dsth", h, 0);
    av_opt_set_int(sws_, "dst_format", format, 0);
    // Exact rounding and chroma interpolated at full resolution: the error
    // against the true picture is a third of swscale's fast path. Without
    // scaling the filter only interpolates chroma, where bilinear is as good
    // as bicubic at half the cost.
    const bool scaling = source->width != w || source->height != h;
    av_opt_set_int(sws_, "sws_flags",
                   (scaling ? SWS_BICUBIC : SWS_BILINEAR) | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT |
                       SWS_FULL_CHR_H_INP,
                   0);
    // Scaling runs on one thread: a threaded context can fail where one
    // thread does not (a steep change of height), and then keeps the
    // contexts of its slices (FFmpeg 5.1). Only a picture changing size
    // mid-stream is scaled.
    av_opt_set_int(sws_, "threads", scaling ? 1 : threads_, 0);
    av_opt_set_int(sws_, "src_range", sourceFull, 0);
    av_opt_set_int(sws_, "dst_range", full, 0);
    // Where the source's chroma samples sit, in the luma grid (1/256 pixel);
    // the target's sit in the same place.
    int x = 0, y = 0;
    if (chromaPosition(source->chroma_location, x, y)) {
      const AVPixFmtDescriptor* in = av_pix_fmt_desc_get(sourceFormat);
      const AVPixFmtDescriptor* out = av_pix_fmt_desc_get(format);
      if (in && in->log2_chroma_w) av_opt_set_int(sws_, "src_h_chr_pos", x, 0);
      if (in && in->log2_chroma_h) av_opt_set_int(sws_, "src_v_chr_pos", y, 0);
      if (out && out->log2_chroma_w) av_opt_set_int(sws_, "dst_h_chr_pos", x, 0);
      if (out && out->log2_chroma_h) av_opt_set_int(sws_, "dst_v_chr_pos", y, 0);
    }
    const int made = sws_init_context(sws_, nullptr, nullptr);
    if (made < 0) {
      sws_freeContext(sws_);
      sws_ = nullptr;
      throw ToolError(subject, std::string("cannot convert ") + av_get_pix_fmt_name(sourceFormat) +
                                   " frames to " + av_get_pix_fmt_name(format) + ": " +
                                   openErrorText(made));
    }
    const int sourceTable = sourceMatrix == AVCOL_SPC_RGB ? SWS_CS_DEFAULT : sourceMatrix;
    sws_setColorspaceDetails(sws_, sws_getCoefficients(sourceTable), sourceFull,
                             sws_getCoefficients(matrix), full, 0, 1 << 16, 1 << 16);
  }
  FramePtr out = pool_.get(format, w, h, subject);
  check(av_frame_copy_props(out.get(), source), subject, "");
  check(sws_scale_frame(sws_, out.get(), source), subject, "cannot convert a frame: ");
  if (isGrayFormat(sourceFormat) && isGrayFormat(format) && full == sourceFull) {
    // Gray to gray of another depth: no matrix, the same range; the tags stay
    // the source's, untagged where it was.
    return out;
  }
  out->colorspace = isRgb(format) ? AVCOL_SPC_RGB : matrix;
  out->color_range = full ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
  return out;
}

}  // namespace kelbrin::tool
