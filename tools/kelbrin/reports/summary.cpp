/*
 * Turns the decisions of a run into the summary printed at its end. RunTally takes one decision
 * per frame, in frame order, and feeds it to the segment list, the doubts, the verdict and a set
 * of counters. Its finish() closes the doubts and the verdict and stores their text in the
 * RunSummary. summaryText() then joins that record with the source's report, the output's
 * properties and the side outputs' lines, so it needs a finished tally.
 */
#include "tools/kelbrin/reports/summary.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "tools/kelbrin/reports/side_outputs.h"

namespace kelbrin::tool {
namespace {

// Runs snprintf twice: once without a buffer to learn the length, then into a string of exactly
// that size. The + 1 covers the terminating NUL, which lands on the string's own terminator. A
// formatting error gives an empty string. Arguments go through C varargs, so a std::string must be
// passed as c_str().
template <class... Args>
std::string format(const char* pattern, Args... args) {
  const int n = std::snprintf(nullptr, 0, pattern, args...);
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::snprintf(out.data(), out.size() + 1, pattern, args...);
  return out;
}

}  // namespace

void RunTally::frame(int64_t n, const Decision& d) {
  // A stretch of 3:2 pulldown is one segment, whatever its frames' choices.
  const bool pulldown = d.kind == FrameKind::kPulldown;
  extendSegments(summary_.segments, pulldown ? static_cast<uint8_t>(kAsItCame) : d.choice, d.kind,
                 n);
  if (lookAhead_) {
    // Video and pulldown are left or repaired as what they are: their
    // stretches are no doubts of film's choices.
    if (d.kind == FrameKind::kFilm) {
      doubtFrame(doubts_, n, d.choice,
                 d.lookAheadMeasured ? supportOf(d.lookAhead, d.choice) : 0.0);
    } else {
      // Adding the kind gives video and pulldown a code each, so a change between the two is a
      // change of choice here as well.
      doubtFrame(doubts_, n, static_cast<uint8_t>(kFilmChoices + static_cast<int>(d.kind)), 0.0);
    }
  }
  // Fed whether or not the look-ahead decided: the verdict reads lookAheadChoice, so it can differ
  // from the counts below, which follow the output's state and choice.
  verdict_.frame(n, d);
  ++summary_.frames;
  summary_.shiftedFrames += d.state ? 1 : 0;
  // Counted only among shifted frames, so topLateFrames never exceeds shiftedFrames and the
  // summary's subtraction cannot go negative.
  if (d.state && d.choice == kBottomFromBefore) ++summary_.topLateFrames;
  if (d.kind == FrameKind::kVideo && d.choice == kAsItCame) ++summary_.videoFrames;
  if (d.lost) ++summary_.replacedFrames;
}

// Rounds to whole hundredths before splitting, so a carry reaches the seconds and minutes. Frame
// 90061 at 25 a second is 3602.44 s, or 360244 hundredths: "01:00:02.44". The negated test also
// turns away a rate that is not a number.
std::string timecodeOf(int64_t frame, double framesPerSecond) {
  if (!(framesPerSecond > 0) || frame < 0) return "";
  const int64_t centis =
      static_cast<int64_t>(static_cast<double>(frame) / framesPerSecond * 100 + 0.5);
  char text[48];
  std::snprintf(text, sizeof text, "%02" PRId64 ":%02" PRId64 ":%02" PRId64 ".%02" PRId64,
                centis / 360000, centis / 6000 % 60, centis / 100 % 60, centis % 100);
  return text;
}

// The reference returned points into the tally, which must outlive its use.
const RunSummary& RunTally::finish() {
  if (lookAhead_) {
    finishDoubts(doubts_);
    summary_.doubts = doubtsLine(doubts_);
  }
  summary_.verdict = verdict_.lines();
  return summary_;
}

// The kind is tested before the choice: pulldown is stored as kAsItCame and would otherwise read
// "Normal". The late field is the one not taken from the frame before, hence "bottom late" for
// kTopFromBefore.
std::string segmentName(const Segment& s) {
  if (s.kind == FrameKind::kPulldown) return "3:2 pulldown";
  if (s.kind == FrameKind::kVideo) return "Video";
  if (s.choice == kBottomFromBefore) return "Shifted (top late)";
  if (s.choice == kTopFromBefore) return "Shifted (bottom late)";
  return "Normal";
}

std::string countText(int64_t n, const char* what) {
  return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

std::string damageLine(const SourceReport& report, int64_t replacedFrames) {
  // Damage the decoder concealed (the frame is kept) and packets or frames it
  // refused (their frames are lost) are counted apart: either may be 0 while
  // the other is not.
  std::string parts;
  // Drops zero counts and puts the separator only between parts that were kept.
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
  std::string t = summary.verdict;
  t += format("kelbrin: %" PRId64 " frames in %.2f s (%.1f fps): %" PRId64 " Normal, %" PRId64
              " Shifted",
              summary.frames, seconds, seconds > 0 ? summary.frames / seconds : 0.0,
              summary.frames - summary.shiftedFrames, summary.shiftedFrames);
  const int64_t bottomLate = summary.shiftedFrames - summary.topLateFrames;
  // The split is told only when both kinds occur: 230 shifted frames with 30 top late give 200
  // bottom late.
  if (summary.topLateFrames > 0 && bottomLate > 0) {
    t += format(" (%" PRId64 " top field late, %" PRId64 " bottom field late)",
                summary.topLateFrames, bottomLate);
  }
  t += "\n";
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
    const std::string from = timecodeOf(s.first, summary.framesPerSecond);
    // Segments include their last frame, so the end time is the start of the frame after it:
    // frames 0 to 24 at 25 a second end at 00:00:01.00, where the next segment begins.
    const std::string when =
        from.empty() ? "" : ", " + from + "-" + timecodeOf(s.last + 1, summary.framesPerSecond);
    // 21 columns fit the longest name, "Shifted (bottom late)".
    t += format("  %-21s %7" PRId64 " - %-7" PRId64 " (%s%s)\n", segmentName(s).c_str(), s.first,
                s.last, countText(s.last - s.first + 1, "frame").c_str(), when.c_str());
  }
  if (summary.segments.size() > shown) {
    t += "  \xE2\x80\xA6 " +
         countText(static_cast<int64_t>(summary.segments.size() - shown), "more segment") +
         " (see --stats or --avs)\n";
  }
  if (output) {
    t += "output: " + options.output + " (" + output->codecName() + ", " + output->pixelFormat() +
         (output->taggedInterlaced()
              ? std::string(", interlaced, ") + (output->taggedTopFieldFirst() ? "top" : "bottom") +
                    " field first"
              : std::string()) +
         ")\n";
    // A stream of one tag holds frames of both kinds.
    if (summary.videoFrames > 0 && !output->taggedInterlaced()) {
      t += "  tagged progressive, as its first frames are: its interlaced video keeps its field "
           "order frame by frame only where the format carries that\n";
    } else if (output->taggedInterlaced() && summary.videoFrames < summary.frames) {
      t += "  tagged interlaced, as the interlaced video it begins with: its other frames are "
           "film, tagged progressive frame by frame only where the format carries that\n";
    }
    for (const std::string& line : output->streamLines()) t += "  " + line + "\n";
  }
  t += sides.summaryLines();
  return t;
}

void printSummary(const RunSummary& summary, const SourceReport& report, const Options& options,
                  double seconds, const OutputFile* output, const SideOutputs& sides) {
  const std::string text = summaryText(summary, report, options, seconds, output, sides);
  // Written by length, not as a format string, so a percent sign in a path or name prints
  // unchanged.
  std::fwrite(text.data(), 1, text.size(), stdout);
}

}  // namespace kelbrin::tool
