#pragma once
// 32-bit RGB frames made in memory (the built-in sample) or read back as RGB
// (VideoReader): packed 0x00RRGGBB words, top picture row first (FFmpeg's
// bgr0 on little-endian). The pipeline itself moves FFmpeg's frames
// (av_types.h) in their own pixel format.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/bitmap_view.h"

namespace kelbrin::tool {

struct Frame {
  int32_t w = 0;
  int32_t h = 0;
  int64_t pts = 0;  // in the source's time base
  std::vector<Pixel> pixels;

  void resize(int32_t width, int32_t height) {
    w = width;
    h = height;
    // Every caller overwrites all pixels: keep the buffer, skip clearing it.
    pixels.resize(static_cast<size_t>(width) * height);
  }
  Pixel* topRow(int32_t r) { return pixels.data() + static_cast<size_t>(r) * w; }
  const Pixel* topRow(int32_t r) const { return pixels.data() + static_cast<size_t>(r) * w; }
};

// The frame as the host stores it: stored row 0 is the bottom picture row.
inline BitmapView hostView(Frame& frame) {
  if (frame.h == 0) return BitmapView{frame.pixels.data(), frame.w, 0, 0};
  return BitmapView{frame.topRow(frame.h - 1), frame.w, frame.h,
                    -static_cast<ptrdiff_t>(frame.w) * static_cast<ptrdiff_t>(sizeof(Pixel))};
}

struct Rational {
  int num = 0;
  int den = 1;
};

// A failure the user sees as "kelbrin: <subject>: <message>".
struct ToolError : std::runtime_error {
  ToolError(std::string subjectName, const std::string& message)
      : std::runtime_error(message), subject(std::move(subjectName)) {}
  std::string subject;
};

}  // namespace kelbrin::tool
