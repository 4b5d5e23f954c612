#pragma once
// Runs the filter over a sequence of frames exactly as the host runs the
// plug-in: each frame stored bottom-up, the previous source frame retained,
// frame numbers from 0, the segment log told every decided state.

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/shift_settings.h"
#include "tools/kelbrin/frame_source.h"

namespace kelbrin::tool {

struct Segment {
  uint8_t state;
  int64_t first;
  int64_t last;
};

struct RunSummary {
  int64_t frames = 0;
  int64_t shiftedFrames = 0;
  std::vector<Segment> segments;  // every run of one state, the last one included
};

struct RunSetup {
  ShiftSettings settings{};
  std::string scriptFile;      // segment log file; empty: none
  std::FILE* stats = nullptr;  // CSV rows, one per frame; null: none
  bool reference = false;      // the scalar reference procedure instead of the fast one
  std::function<void(const Frame&)> output;          // receives every output frame
  std::function<void(int64_t framesDone)> progress;  // after every frame; may be empty
  const volatile std::sig_atomic_t* stop = nullptr;  // set to end the run early
};

// Throws ToolError when stopped or when the frame count exceeds the host's
// frame numbers.
RunSummary filterFrames(FrameSource& source, RunSetup& setup);

const char* stateName(uint8_t state);  // "Normal" or "Shifted"

}  // namespace kelbrin::tool
