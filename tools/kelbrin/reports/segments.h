#pragma once
// Runs of frames of one state, as the summary and the AviSynth script list
// them: the tool's one segment tracker.

#include <cstdint>
#include <vector>

namespace kelbrin::tool {

struct Segment {
  uint8_t state;
  int64_t first;
  int64_t last;
};

// Frame `frame` (the one after the last tracked) with its state: it extends
// the last segment or starts a new one.
inline void extendSegments(std::vector<Segment>& segments, uint8_t state, int64_t frame) {
  if (segments.empty() || segments.back().state != state) {
    segments.push_back(Segment{state, frame, frame});
  } else {
    segments.back().last = frame;
  }
}

}  // namespace kelbrin::tool
