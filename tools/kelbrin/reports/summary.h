#pragma once
// The summary printed at the end of a run: the totals first (frames, time,
// Normal and Shifted, where the look-ahead was unsure, the damage met), then
// the first segments, then the files written.

#include <cstdint>
#include <string>
#include <vector>

#include "tools/kelbrin/decide/doubts.h"
#include "tools/kelbrin/decide/filter_stage.h"
#include "tools/kelbrin/decide/segments.h"
#include "tools/kelbrin/media/media_output.h"
#include "tools/kelbrin/media/media_source.h"
#include "tools/kelbrin/options.h"
#include "tools/kelbrin/reports/verdict.h"

namespace kelbrin::tool {

struct RunSummary {
  int64_t frames = 0;
  int64_t shiftedFrames = 0;
  int64_t topLateFrames = 0;      // of them, re-paired with the bottom field from the frame before
  int64_t videoFrames = 0;        // left as they came as interlaced video
  int64_t replacedFrames = 0;     // lost by the decoder; the last output repeated
  std::vector<Segment> segments;  // every run of one output and kind, the last one included
  std::string verdict;            // what the video is (VerdictTally), each line ended; may be empty
  std::string doubts;             // where the look-ahead was unsure (doubtsLine); may be empty
  double framesPerSecond = 0;     // the video's (0: not known)
};

// Where frame `frame` starts at `framesPerSecond`, as hh:mm:ss.cc; empty
// when the rate is not known.
std::string timecodeOf(int64_t frame, double framesPerSecond);

// The summary's totals, gathered from the decisions in frame order.
// The look-ahead's verdict is told in every mode; `lookAhead`: it decided,
// and its doubts are told too. `framesPerSecond`: the video's (0: not
// known).
class RunTally {
 public:
  RunTally(bool lookAhead, double framesPerSecond)
      : lookAhead_(lookAhead), verdict_(framesPerSecond) {
    summary_.framesPerSecond = framesPerSecond;
  }
  void frame(int64_t frame, const Decision& decision);
  // After the last frame.
  const RunSummary& finish();

 private:
  bool lookAhead_;
  DecisionDoubts doubts_;
  VerdictTally verdict_;
  RunSummary summary_;
};

// How the summary names a segment: "Normal", "Shifted (top late)", "Video",
// "3:2 pulldown".
std::string segmentName(const Segment& segment);

// The segments listed; the rest are counted in one line.
constexpr size_t kSummarySegments = 10;

// "3 frames", "1 frame".
std::string countText(int64_t n, const char* what);

// "damage: 1 frame decoded with errors (concealed by the decoder); ..." with
// only the counts that are not 0; empty when there was no damage.
std::string damageLine(const SourceReport& report, int64_t replacedFrames);

class SideOutputs;

// The whole summary, every line ended. `output` is null when the run only
// analysed; the side outputs list their own files.
std::string summaryText(const RunSummary& summary, const SourceReport& report,
                        const Options& options, double seconds, const OutputFile* output,
                        const SideOutputs& sides);

// The summary on stdout.
void printSummary(const RunSummary& summary, const SourceReport& report, const Options& options,
                  double seconds, const OutputFile* output, const SideOutputs& sides);

}  // namespace kelbrin::tool
