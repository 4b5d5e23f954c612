#pragma once
// The built-in sample: a moving, textured PAL picture synthesised in memory.
// Its middle stretch is field-shifted the way a faulty film transfer is: each
// video frame's odd stored rows come from the previous film frame and its
// even stored rows from the current one. Start and end are clean.

#include <cstdint>
#include <vector>

#include "tools/kelbrin/media/frame_source.h"

namespace kelbrin::tool {

struct DemoLayout {
  int32_t width = 720;
  int32_t height = 576;
  int32_t frames = 300;
  int32_t shiftedFrom = 100;   // first field-shifted video frame
  int32_t shiftedUntil = 200;  // first clean frame after the stretch
};

// Film frame `t` of the sample, top row first.
void renderFilmFrame(int32_t t, Frame& frame, int32_t width, int32_t height);

// Video frame `k` of the sample as the faulty transfer delivers it, given
// film frames k and k-1.
void interleaveDemoFrame(const DemoLayout& layout, int32_t k, const Frame& film,
                         const Frame& earlierFilm, Frame& frame);

class DemoClip : public FrameSource {
 public:
  explicit DemoClip(DemoLayout layout = DemoLayout()) : layout_(layout) {}
  bool read(Frame& frame) override;
  int32_t width() const override { return layout_.width; }
  int32_t height() const override { return layout_.height; }
  Rational frameRate() const override { return {25, 1}; }
  Rational timeBase() const override { return {1, 25}; }
  int64_t frameCountHint() const override { return layout_.frames; }
  const DemoLayout& layout() const { return layout_; }

 private:
  DemoLayout layout_;
  int32_t next_ = 0;
  Frame film_, earlierFilm_;
};

}  // namespace kelbrin::tool
