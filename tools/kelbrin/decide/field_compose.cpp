/*
 * Builds output frames in buffers taken from a pool, either by weaving two frames plane by plane
 * or by copying one. The source frames are only read.
 */
#include "tools/kelbrin/decide/field_compose.h"

#include "core/plane_kernels.h"
#include "tools/kelbrin/media/pixel_formats.h"

namespace kelbrin::tool {

namespace {

// A missing frame still gets the layout's row size and count, with null data, so composing sees
// planes of equal shape.
PlaneView planeOf(const AVFrame* frame, const PlaneLayout& layout, int p) {
  if (!frame) return PlaneView{nullptr, layout.rowBytes[p], layout.rows[p], 0};
  return PlaneView{frame->data[p], layout.rowBytes[p], layout.rows[p], frame->linesize[p]};
}

}  // namespace

FramePtr composeShiftedFrame(const AVFrame* source, const AVFrame* previous, int32_t parity,
                             FramePool& pool, const std::string& subject) {
  const auto format = static_cast<AVPixelFormat>(source->format);
  PlaneLayout layout;
  if (!planeLayoutOf(format, source->width, source->height, layout)) {
    throw ToolError(subject, "cannot compose frames of this pixel format");
  }
  // The layout is worked out from `source` alone and applied to both frames, so a previous frame
  // of another shape would be read with the wrong row sizes. It counts as none instead.
  if (previous && (previous->format != source->format || previous->width != source->width ||
                   previous->height != source->height)) {
    previous = nullptr;
  }
  FramePtr out = pool.get(format, source->width, source->height, subject);
  check(av_frame_copy_props(out.get(), source), subject, "");
  for (int p = 0; p < layout.planes; ++p) {
    composeShiftedPlane(planeOf(source, layout, p), planeOf(previous, layout, p),
                        planeOf(out.get(), layout, p), parity, layout.sampleBytes[p]);
  }
  return out;
}

FramePtr copyFrame(const AVFrame* frame, FramePool& pool, const std::string& subject) {
  FramePtr out =
      pool.get(static_cast<AVPixelFormat>(frame->format), frame->width, frame->height, subject);
  check(av_frame_copy(out.get(), frame), subject, "");
  // av_frame_copy moves only the picture data; timestamps and colour tags need this second call.
  check(av_frame_copy_props(out.get(), frame), subject, "");
  return out;
}

}  // namespace kelbrin::tool
