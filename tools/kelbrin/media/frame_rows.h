#pragma once
// Row addresses in FFmpeg's frames.

extern "C" {
#include <libavutil/frame.h>
}

#include <cstddef>
#include <cstdint>

namespace kelbrin::tool {

// Row `row` of plane `plane`, counted from the top of the picture.
inline uint8_t* frameRow(const AVFrame* frame, int plane, int row) {
  return frame->data[plane] + static_cast<ptrdiff_t>(row) * frame->linesize[plane];
}

}  // namespace kelbrin::tool
