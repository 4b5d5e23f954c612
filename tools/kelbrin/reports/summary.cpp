/*
 * Gathers a run's totals one decision at a time and turns them, together with what the source and
 * the output file report, into the text shown at the end. RunTally is fed in frame order, and
 * finish() closes its doubts before handing out the totals. summaryText then builds one string
 * from top to bottom, with damageLine and countText supplying the phrases, and printSummary writes
 * that string in a single call.
 */
#include "tools/kelbrin/reports/summary.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "tools/kelbrin/reports/side_outputs.h"

namespace kelbrin::tool {
namespace {

template <class... Args>
std::string format(const char* pattern, Args... args) {
  // The first call only measures: with a null buffer snprintf returns the length without the
  // terminator. The second writes size() + 1 bytes, so its terminator lands on the string's own.
  // An error or an empty result gives an empty string.
  const int n = std::snprintf(nullptr, 0, pattern, args...);
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::snprintf(out.data(), out.size() + 1, pattern, args...);
  return out;
}

}  // namespace

void RunTally::frame(int64_t n, const Decision& d) {
  extendSegments(summary_.segments, d.state, n);
  // A frame the look-ahead did not measure still enters the doubts, with evidence 0.0, so that
  // they see each frame number.
  if (lookAhead_) doubtFrame(doubts_, n, d.state, d.lookAheadMeasured ? d.lookAhead.evidence : 0.0);
  ++summary_.frames;
  summary_.shiftedFrames += d.state;
  if (d.lost) ++summary_.replacedFrames;
}

// finishDoubts has to come before doubtsLine, which reads the finished record. The reference
// returned is to a member, so it lasts only as long as the tally.
const RunSummary& RunTally::finish() {
  if (lookAhead_) {
    finishDoubts(doubts_);
    summary_.doubts = doubtsLine(doubts_);
  }
  return summary_;
}

// The plural is a bare "s" at the end, so the noun must come last in `what`: 3 and "more segment"
// give "3 more segments".
std::string countText(int64_t n, const char* what) {
  return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

std::string damageLine(const SourceReport& report, int64_t replacedFrames) {
  // Damage the decoder concealed (the frame is kept) and packets or frames it
  // refused (their frames are lost) are counted apart: either may be 0 while
  // the other is not.
  std::string parts;
  // Callers build the phrase even for a count of 0; it is dropped here, before a separator is
  // added. Counts of 2 damaged and 1 replaced are joined by a single "; ".
  const auto add = [&parts](int64_t n, const std::string& what) {
    if (n <= 0) return;
    parts += (parts.empty() ? "" : "; ") + what;
  };
  add(report.damagedFrames,
      countText(report.damagedFrames, "frame") + " decoded with errors (concealed by the decoder)");
  add(replacedFrames,
      countText(replacedFrames, "frame") + " lost and replaced by the frame before");
  add(report.repeatedFrames,
      countText(report.repeatedFrames, "frame") + " at a time already passed left out");
  add(report.decodeErrors,
      countText(report.decodeErrors, "decoding failure") +
          (report.decodeErrors == 1 ? " (a packet or frame the decoder refused)"
                                    : " (packets or frames the decoder refused)"));
  return parts.empty() ? parts : "damage: " + parts;
}

std::string summaryText(const RunSummary& summary, const SourceReport& report,
                        const Options& options, double seconds, const OutputFile* output,
                        const SideOutputs& sides) {
  std::string t = format("kelbrin: %" PRId64 " frames in %.2f s (%.1f fps): %" PRId64
                         " Normal, %" PRId64 " Shifted\n",
                         summary.frames, seconds, seconds > 0 ? summary.frames / seconds : 0.0,
                         summary.frames - summary.shiftedFrames, summary.shiftedFrames);
  if (!summary.doubts.empty()) t += summary.doubts + "\n";
  const std::string damage = damageLine(report, summary.replacedFrames);
  if (!damage.empty()) t += damage + "\n";
  if (report.changes > 0) {
    t += format("picture changes: %" PRId64 " (later pictures scaled or converted to the first)\n",
                report.changes);
  }
  t += "segments:\n";
  const size_t shown = std::min(summary.segments.size(), kSummarySegments);
  for (size_t i = 0; i < shown; ++i) {
    const Segment& s = summary.segments[i];
    // `last` is inclusive, hence the + 1: 0 to 24 is 25 frames. The string from countText lives
    // until the whole statement ends, so its c_str() holds through format.
    t += format("  %-8s %7" PRId64 " - %-7" PRId64 " (%s)\n", stateName(s.state), s.first, s.last,
                countText(s.last - s.first + 1, "frame").c_str());
  }
  if (summary.segments.size() > shown) {
    t += "  \xE2\x80\xA6 " +
         countText(static_cast<int64_t>(summary.segments.size() - shown), "more segment") +
         " (see --stats or --avs)\n";
  }
  if (output) {
    t += "output: " + options.output + " (" + output->codecName() + ", " + output->pixelFormat() +
         ")\n";
    for (const std::string& line : output->streamLines()) t += "  " + line + "\n";
  }
  t += sides.summaryLines();
  return t;
}

void printSummary(const RunSummary& summary, const SourceReport& report, const Options& options,
                  double seconds, const OutputFile* output, const SideOutputs& sides) {
  const std::string text = summaryText(summary, report, options, seconds, output, sides);
  // Written by length and not as a pattern, so a percent sign in a file name comes out unchanged.
  std::fwrite(text.data(), 1, text.size(), stdout);
}

}  // namespace kelbrin::tool
