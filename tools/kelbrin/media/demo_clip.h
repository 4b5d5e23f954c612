#pragma once
// The built-in sample: a moving, textured PAL picture synthesised in memory.
// Its middle stretch is field-shifted the way a faulty film transfer is: each
// video frame's odd stored rows come from the previous film frame and its
// even stored rows from the current one. Start and end are clean.

#include <cstdint>
#include <string>

#include "tools/kelbrin/media/frame_converter.h"
#include "tools/kelbrin/media/media_source.h"

namespace kelbrin::tool {

struct DemoLayout {
  int32_t width = 720;
  int32_t height = 576;
  int32_t frames = 300;
  int32_t shiftedFrom = 100;   // first field-shifted video frame
  int32_t shiftedUntil = 200;  // first clean frame after the stretch
};

// The sample as bgr0 frames, 25 per second.
class DemoSource : public VideoSource {
 public:
  explicit DemoSource(DemoLayout layout = DemoLayout()) : layout_(layout) {}
  bool next(MediaItem& item) override;
  AVRational timeBase() const override { return AVRational{1, 25}; }
  AVRational frameRate() const override { return AVRational{25, 1}; }
  int64_t frameCountHint() const override { return layout_.frames; }
  const std::string& name() const override { return name_; }

 private:
  DemoLayout layout_;
  int32_t next_ = 0;
  FramePtr film_, earlierFilm_;
  FramePool filmPool_, pool_;
  std::string name_;
};

}  // namespace kelbrin::tool
