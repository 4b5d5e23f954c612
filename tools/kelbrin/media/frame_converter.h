#pragma once
// New frames from reused buffers, and conversions between pixel formats and
// sizes with swscale, sliced across threads, that honour the source's
// matrix, range and chroma siting.

extern "C" {
#include <libavutil/buffer.h>
}

#include <string>

#include "tools/kelbrin/media/av_types.h"
#include "tools/kelbrin/media/thread_budget.h"

struct SwsContext;

namespace kelbrin::tool {

// Frames of one format and size whose buffers go back to the pool when the
// last reference is dropped, from any thread. Changing the format or size
// starts new pools (frames still out keep theirs alive).
class FramePool {
 public:
  FramePool() = default;
  ~FramePool();
  FramePool(const FramePool&) = delete;
  FramePool& operator=(const FramePool&) = delete;
  // Throws ToolError(subject) when out of memory.
  FramePtr get(AVPixelFormat format, int w, int h, const std::string& subject);

 private:
  void reset();
  AVPixelFormat format_ = AV_PIX_FMT_NONE;
  int w_ = 0, h_ = 0;
  int linesize_[4] = {};
  size_t sizes_[4] = {};
  AVBufferPool* pools_[4] = {};
};

// The colour a converted frame is to have.
struct ColourTarget {
  AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;  // for YUV targets; unspecified: as the source
  bool fullRange = false;                       // for YUV and gray targets
};

// `source`, of a big-endian format, as its little-endian twin
// (littleEndianTwin): every 16-bit word byte-swapped, every property kept.
// Throws ToolError(subject) when out of memory.
FramePtr byteSwapped(const AVFrame* source, AVPixelFormat little, FramePool& pool,
                     const std::string& subject);

// `source`, of a low-depth RGB or floating-point format, as `to`
// (exactExpansionOf): each sample v of n bits becomes round(v * 255 /
// (2^n - 1)), each float f in 0 to 1 round(f * 65535) (outside, the nearest
// end); every property kept. Throws ToolError(subject) when out of memory.
FramePtr expandedExactly(const AVFrame* source, AVPixelFormat to, FramePool& pool,
                         const std::string& subject);

class FrameConverter {
 public:
  // `threads`: slices converted side by side; 0 for the run's budget
  // (codecThreads(): one per CPU unless set).
  explicit FrameConverter(int threads = 0) : threads_(threads ? threads : codecThreads()) {}
  ~FrameConverter();
  FrameConverter(const FrameConverter&) = delete;
  FrameConverter& operator=(const FrameConverter&) = delete;

  // `source` converted (and scaled when the size differs) to a new frame of
  // `format`, w x h, with the source's properties (timing, aspect ratio,
  // primaries, transfer) and the target's matrix and range tags. Throws
  // ToolError(subject) when swscale cannot do it.
  FramePtr convert(const AVFrame* source, AVPixelFormat format, int w, int h,
                   const ColourTarget& target, const std::string& subject);

 private:
  int threads_;
  SwsContext* sws_ = nullptr;
  // What sws_ was made for.
  int key_[12] = {};
  FramePool pool_;
};

}  // namespace kelbrin::tool
