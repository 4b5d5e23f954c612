#pragma once

#include <cstdint>

#include "tools/kelbrin/media/frame.h"

namespace kelbrin::tool {

// Where RGB frames come from: the built-in sample, or a file read as RGB.
class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // The next frame, or false at the end.
  virtual bool read(Frame& frame) = 0;
  virtual int32_t width() const = 0;
  virtual int32_t height() const = 0;
  virtual Rational frameRate() const = 0;
  virtual Rational timeBase() const = 0;
  // Expected number of frames, 0 when unknown.
  virtual int64_t frameCountHint() const = 0;
};

}  // namespace kelbrin::tool
