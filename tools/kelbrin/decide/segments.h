#pragma once
// Runs of frames of one output and one kind, as the summary and the AviSynth
// script list them: the tool's one segment tracker.

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>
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

// "17" or "17-40", as the summary's lines name frames.
inline std::string framesText(int64_t first, int64_t last) {
  char text[48];
  if (first == last) {
    std::snprintf(text, sizeof text, "%" PRId64, first);
  } else {
    std::snprintf(text, sizeof text, "%" PRId64 "-%" PRId64, first, last);
  }
  return text;
}

}  // namespace kelbrin::tool
