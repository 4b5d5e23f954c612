#include "script/segment_log.h"

#include <cstdio>

namespace kelbrin {

const char* segmentLabel(uint8_t state) {
  return state ? "perverse" : "normal";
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

void onFrame(SegmentLog& log, uint8_t state, int32_t frameNumber, uint8_t startShifted,
             uint8_t writeScript, const char* scriptFile) {
  if (!log.segmentSeeded) {
    log.segmentState = startShifted;
    log.segmentSeeded = 1;
  }
  std::FILE* file = std::fopen(scriptFile, "a");
  if (writeScript) {
    if (frameNumber == 0) {
      // A new run: the segment an earlier run left open is not continued.
      log.segmentState = state;
      log.segmentStart = 0;
    } else if (state != log.segmentState) {
      char line[64];
      const int n =
          formatTrim(line, sizeof line, log.segmentState, log.segmentStart, frameNumber - 1);
      if (file && n > 0) std::fwrite(line, 1, static_cast<size_t>(n), file);
      log.segmentState = state;
      log.segmentStart = frameNumber;
    }
  }
  if (file) std::fclose(file);
}

}  // namespace kelbrin
