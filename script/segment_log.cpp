#include "script/segment_log.h"

#include <cstdio>

namespace kelbrin {

const char* segmentLabel(uint8_t state) {
  return state == 2 ? "perverse_top" : state ? "perverse" : "normal";
}

int formatTrim(char* buffer, int size, uint8_t state, int32_t first, int32_t last) {
  // Frames that arrive out of order (a host seeking back) would give a range
  // AviSynth reads as something else entirely.
  if (last < first) return 0;
  const int end = (first == 0 && last == 0) ? -1 : static_cast<int>(last);
  const int n = std::snprintf(buffer, static_cast<size_t>(size), "last=last+Trim(%s,%d,%d)\n",
                              segmentLabel(state), static_cast<int>(first), end);
  return (n > 0 && n < size) ? n : 0;
}

namespace {

void seed(SegmentLog& log, uint8_t startShifted) {
  if (!log.segmentSeeded) {
    log.segmentState = startShifted;
    log.segmentSeeded = 1;
  }
}

}  // namespace

int nextSegmentLine(SegmentLog& log, uint8_t state, int32_t frameNumber, uint8_t startShifted,
                    char* line, int size) {
  seed(log, startShifted);
  int n = 0;
  if (frameNumber == 0) {
    // A new run: the segment an earlier run left open is not continued.
    log.segmentState = state;
    log.segmentStart = 0;
  } else if (state != log.segmentState) {
    n = formatTrim(line, size, log.segmentState, log.segmentStart, frameNumber - 1);
    log.segmentState = state;
    log.segmentStart = frameNumber;
  }
  return n;
}

void onFrame(SegmentLog& log, uint8_t state, int32_t frameNumber, uint8_t startShifted,
             uint8_t writeScript, const char* scriptFile) {
  seed(log, startShifted);
  std::FILE* file = std::fopen(scriptFile, "a");
  if (writeScript) {
    char line[64];
    const int n = nextSegmentLine(log, state, frameNumber, startShifted, line, sizeof line);
    if (file && n > 0) std::fwrite(line, 1, static_cast<size_t>(n), file);
  }
  if (file) std::fclose(file);
}

}  // namespace kelbrin
