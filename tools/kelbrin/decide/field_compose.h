#pragma once
// The field-shifted frame in the frames' own pixel format, plane by plane.

#include <string>

#include "tools/kelbrin/media/av_types.h"
#include "tools/kelbrin/media/frame_converter.h"

namespace kelbrin::tool {

// A new frame (from `pool`) whose rows of the parity (height - 1) % 2 in
// every plane come from `previous`, the others from `source`: with frames
// stored bottom-up, as the host stores them, those are the even stored rows
// of the previous frame. `previous` null: those rows are interpolated from
// `source`. Both frames have one composable format and size. Every other
// property is the source's.
FramePtr composeShiftedFrame(const AVFrame* source, const AVFrame* previous, FramePool& pool,
                             const std::string& subject);

// A writable copy of `frame` (from `pool`), for painting.
FramePtr copyFrame(const AVFrame* frame, FramePool& pool, const std::string& subject);

}  // namespace kelbrin::tool
