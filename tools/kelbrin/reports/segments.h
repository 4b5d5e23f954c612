#pragma once
// Runs of frames of one output and one kind, as the summary and the AviSynth
// script list them: the tool's one segment tracker.

#include <cstdint>
#include <vector>

#include "core/lookahead_decision.h"

namespace kelbrin::tool {

struct Segment {
  uint8_t choice;  // what is output (core/lookahead_decision.h)
  FrameKind kind;
  int64_t first;
  int64_t last;
};

// Frame `frame` (the one after the last tracked) with its choice and kind:
// it extends the last segment or starts a new one.
inline void extendSegments(std::vector<Segment>& segments, uint8_t choice, FrameKind kind,
                           int64_t frame) {
  if (segments.empty() || segments.back().choice != choice || segments.back().kind != kind) {
    segments.push_back(Segment{choice, kind, frame, frame});
  } else {
    segments.back().last = frame;
  }
}

}  // namespace kelbrin::tool
