/*
 * Turns the built-in sample's frames into pooled FFmpeg frames, tagged as full-range RGB with
 * square pixels, and hands them on as media items.
 */
#include "tools/kelbrin/media/media_source.h"

#include <cstring>

namespace kelbrin::tool {

FramePtr bgr0FrameOf(const Frame& frame, FramePool& pool) {
  FramePtr out = pool.get(AV_PIX_FMT_BGR0, frame.w, frame.h, "");
  const size_t rowBytes = static_cast<size_t>(frame.w) * sizeof(Pixel);
  for (int32_t r = 0; r < frame.h; ++r) {
    // Copied row by row, because linesize may include padding beyond the picture's width.
    std::memcpy(out->data[0] + static_cast<ptrdiff_t>(r) * out->linesize[0], frame.topRow(r),
                rowBytes);
  }
  out->color_range = AVCOL_RANGE_JPEG;
  out->colorspace = AVCOL_SPC_RGB;
  out->sample_aspect_ratio = AVRational{1, 1};
  return out;
}

bool DemoSource::next(MediaItem& item) {
  if (!clip_.read(frame_)) return false;
  item = MediaItem{};
  item.frame = bgr0FrameOf(frame_, pool_);
  item.pts = frame_.pts;
  item.frame->pts = frame_.pts;
  return true;
}

}  // namespace kelbrin::tool
