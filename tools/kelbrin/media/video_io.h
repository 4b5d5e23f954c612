#pragma once
// Whole files as 32-bit RGB frames (bgr0), for tests and for writing frames
// made in memory.

#include <memory>
#include <string>

#include "tools/kelbrin/media/frame_source.h"

namespace kelbrin::tool {

// The first video stream of any file FFmpeg can read, every frame converted
// to bgr0 with the stream's matrix and range.
class VideoReader : public FrameSource {
 public:
  explicit VideoReader(const std::string& path);
  ~VideoReader() override;
  bool read(Frame& frame) override;
  int32_t width() const override;
  int32_t height() const override;
  Rational frameRate() const override;
  Rational timeBase() const override;
  int64_t frameCountHint() const override;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Writes bgr0 frames to `path` in the container that `formatName` (the name
// the user gave, whose extension picks it) implies: FFV1 for Matroska, which
// keeps bgr0 losslessly, otherwise the container's usual encoder.
class VideoWriter {
 public:
  VideoWriter(const std::string& path, const std::string& formatName, int32_t width, int32_t height,
              Rational frameRate, Rational timeBase);
  ~VideoWriter();
  void write(const Frame& frame);
  // Flushes the encoder and completes the file.
  void finish();
  std::string codecName() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kelbrin::tool
