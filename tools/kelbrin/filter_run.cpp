/*
 * Runs the shift procedure over a source frame by frame, giving it each frame with the one before,
 * and hands each result to the callbacks that are set. The ratio state and the segment log live
 * for one call, so frames must come in order from the first. A stop or a failure leaves by
 * exception, and no summary is returned.
 */
#include "tools/kelbrin/filter_run.h"

#include <cinttypes>
#include <climits>
#include <utility>

#include "core/frame_procedure.h"
#include "script/segment_log.h"

namespace kelbrin::tool {

const char* stateName(uint8_t state) {
  return state ? "Shifted" : "Normal";
}

RunSummary filterFrames(FrameSource& source, RunSetup& setup) {
  RunSummary summary;
  ShiftSettings& settings = setup.settings;
  // Settings is a reference, so this overwrites the caller's value too.
  settings.writeScript = setup.scriptFile.empty() ? 0 : 1;
  Frame current, previous, output;
  previous.resize(source.width(), source.height());
  output.resize(source.width(), source.height());
  if (setup.stats) {
    std::fputs("frame,source_comb,shifted_comb,percentage,state\n", setup.stats);
  }
  const auto procedure = setup.reference ? processFrameReference : processFrame;
  // What the plug-in keeps per instance, kept here per run.
  float previousRatio = 0.0f;
  SegmentLog segmentLog{0, 0, 0};
  for (int64_t n = 0; source.read(current); ++n) {
    if (setup.stop && *setup.stop) throw ToolError("", "interrupted");
    // Checked before the cast: 2147483647 is the last number that passes.
    if (n > INT32_MAX) throw ToolError("", "more frames than a frame number can count");
    const int32_t frameNumber = static_cast<int32_t>(n);
    output.pts = current.pts;
    FrameMeasures measures{};
    const uint8_t state = procedure(hostView(current), hostView(previous), hostView(output),
                                    frameNumber, settings, previousRatio, &measures);
    // Without a script there is nothing for the log to write; the tool keeps
    // its own segment list below.
    if (settings.writeScript) {
      onFrame(segmentLog, state, frameNumber, settings.startShifted, 1, setup.scriptFile.c_str());
    }
    if (setup.stats) {
      // The ratio is rounded to a whole number here, so 49.6 is written as 50.
      std::fprintf(setup.stats, "%" PRId64 ",%" PRIu64 ",%" PRIu64 ",%.0f,%s\n", n,
                   measures.sourceComb, measures.shiftedComb,
                   static_cast<double>(measures.shiftRatio), stateName(state));
    }
    // States 0, 0, 1, 1 give the segments 0-1 and 2-3, both ends included.
    if (summary.segments.empty() || summary.segments.back().state != state) {
      summary.segments.push_back(Segment{state, n, n});
    } else {
      summary.segments.back().last = n;
    }
    ++summary.frames;
    summary.shiftedFrames += state;
    // The same output frame is reused next time round, so a callback that needs it longer must
    // copy it.
    if (setup.output) setup.output(output);
    if (setup.progress) setup.progress(summary.frames);
    // Swapping keeps this frame as the next one's predecessor; the older frame becomes the buffer
    // for the next read.
    std::swap(current, previous);
  }
  return summary;
}

}  // namespace kelbrin::tool
