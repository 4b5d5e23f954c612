#pragma once
// The segment log: turns the per-frame states into AviSynth Trim statements,
// one appended to the script file for every run of frames that ends while
// script writing is on. The run still open when processing stops is never
// written (there is no end-of-run call).

#include <cstdint>

namespace kelbrin {

constexpr const char* kDefaultScriptFile = "avs.avs";

// One per filter instance, all zero when the instance is created. Two
// instances may append to the same file; each tracks its own segments.
struct SegmentLog {
  uint8_t segmentSeeded;  // segmentState has had its first value
  uint8_t segmentState;   // state of the open segment
  int32_t segmentStart;   // first frame of the open segment
};

// The script's clip for a state: "normal", "perverse" (Shifted), or
// "perverse_top" (2, the tool's own: re-paired with the top field of the
// frame before, where "perverse" takes its bottom field).
const char* segmentLabel(uint8_t state);

// Records one processed frame. The script file (relative names resolve against
// the current directory) is opened for appending in text mode and closed again
// on every call, even while writeScript is 0, so it exists after any frame.
// A file that cannot be opened or written only loses its lines; the segment is
// tracked all the same.
void onFrame(SegmentLog& log, uint8_t state, int32_t frameNumber, uint8_t startShifted,
             uint8_t writeScript, const char* scriptFile = kDefaultScriptFile);

// Advances the log by one frame while script writing is on and, when that
// frame ends a segment, writes the segment's statement into `line`: what
// onFrame appends, for callers that write the file themselves. Returns the
// statement's length, 0 when no segment ended.
int nextSegmentLine(SegmentLog& log, uint8_t state, int32_t frameNumber, uint8_t startShifted,
                    char* line, int size);

// The statement for a segment [first, last], with AviSynth's readings of the
// end value in mind: a last frame of 0 would mean "to the end", so the single
// frame 0 is written as a count of -1. Returns the number of characters
// written (less than `size`), or 0 when there is nothing to write (last < first)
// or the buffer is too short.
int formatTrim(char* buffer, int size, uint8_t state, int32_t first, int32_t last);

}  // namespace kelbrin
