#pragma once
// The field-shifted frame in the frames' own pixel format, plane by plane.

#include <string>

#include "tools/kelbrin/media/av_types.h"
#include "tools/kelbrin/media/frame_converter.h"

namespace kelbrin::tool {

// A new frame (from `pool`) whose rows of `parity` (counted from the top
// row: 0 the top field) in every plane come from `previous`, the others from
// `source`; in 4:2:0 the chroma rows belong to the fields alternately, as in
// interlaced-coded video. `previous` null: those rows are interpolated from
// `source`. Both frames have one composable format and size. Every other
// property is the source's.
FramePtr composeShiftedFrame(const AVFrame* source, const AVFrame* previous, int32_t parity,
                             FramePool& pool, const std::string& subject);

// A writable copy of `frame` (from `pool`), for painting.
FramePtr copyFrame(const AVFrame* frame, FramePool& pool, const std::string& subject);

}  // namespace kelbrin::tool
