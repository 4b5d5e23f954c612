#include "tools/kelbrin/reports/verdict.h"

#include <algorithm>
#include <cmath>

#include "tools/kelbrin/decide/segments.h"

namespace kelbrin::tool {
namespace {

// A frame tells it is field-shifted film when its own evidence backs its
// re-pairing by more than the agreement reading alone can (it counts up to
// 1: core/comb_evidence.h), so that the extremes speak too; that it is
// progressive film when it backs leaving it as it came as clearly as a frame
// of clear motion does.
constexpr double kShiftedMargin = 1.25;
constexpr double kProgressiveMargin = 2.0;
// Which field is late is told only where the fields moved, a fifth of a level
// a sample: between still pictures the compositions differ by their noise.
constexpr double kMovedChange = 0.2;
// Film is named field-shifted where its re-paired frames weigh at least this
// share of all that told what they are (and a few frames' worth).
constexpr double kShiftedShare = 0.05;
constexpr double kLeastWeight = 3.0;
// Interlaced video is named where it weighs this share, 3:2 pulldown half.
constexpr double kVideoShare = 0.25;
constexpr double kPulldownShare = 0.5;

std::string listText(const StretchList& list) {
  std::string t;
  for (int i = 0; i < list.count; ++i)
    t += (i ? ", " : "") + framesText(list.shown[i].first, list.shown[i].last);
  if (list.more > 0) t += " and " + std::to_string(list.more) + " more";
  return t;
}

// The late field of a choice: the other one was taken from the frame before.
int lateIndexOf(uint8_t choice) {
  return choice == kBottomFromBefore ? 0 : 1;  // 0: top late, 1: bottom late
}

// NTSC's 29.97 and 59.94 frames a second, which 3:2 pulldown makes of film.
bool ntscRate(double rate) {
  return std::fabs(rate - 30000.0 / 1001) < 0.01 || std::fabs(rate - 60000.0 / 1001) < 0.02;
}

}  // namespace

void StretchList::add(const FrameRange& r) {
  if (count < kShownStretches) {
    shown[count++] = r;
  } else {
    ++more;
  }
}

void VerdictTally::endRun(int64_t& start, int64_t next, StretchList& list) const {
  // A second of frames, or 25 where the rate is not known.
  const int64_t second = rate_ > 0 ? std::max<int64_t>(1, std::lround(rate_)) : 25;
  if (start >= 0 && next - start >= second) list.add({start, next - 1});
  start = -1;
}

void VerdictTally::frame(int64_t n, const Decision& decision) {
  ++frames_;
  // What the video is, by the look-ahead's own choices, whichever rule
  // decided the output.
  Decision d = decision;
  d.choice = decision.lookAheadChoice;
  const bool video = d.kind == FrameKind::kVideo && d.choice == kAsItCame;
  const bool pulldown = d.kind == FrameKind::kPulldown;
  // Runs of video and of pulldown, by what each frame was found to be.
  if (video && videoRun_ < 0) videoRun_ = n;
  if (!video) endRun(videoRun_, n, videoStretches_);
  if (pulldown && pulldownRun_ < 0) pulldownRun_ = n;
  if (!pulldown) endRun(pulldownRun_, n, pulldownStretches_);
  if (pulldown) ++pulldownFrames_;
  if (!pulldown && !video && d.choice != kAsItCame) {
    const int late = lateIndexOf(d.choice);
    ++repaired_[late];
    if (repairedRange_[late].first < 0) repairedRange_[late].first = n;
    repairedRange_[late].last = n;
  }
  // What the frame tells, weighed by how much it moves.
  if (d.lookAheadMeasured) {
    const FrameMeasure& m = d.lookAhead;
    const double weight = std::min(
        kEvidenceLimit, std::max<double>(std::fabs(m.evidence[0]), std::fabs(m.evidence[1])));
    if (video) {
      video_ += weight;
    } else if (pulldown) {
      pulldown_ += weight;
    } else if (d.choice != kAsItCame && d.margin >= kShiftedMargin &&
               std::max(m.change[0], m.change[1]) >= kMovedChange) {
      (lateIndexOf(d.choice) == 0 ? topLate_ : bottomLate_) += weight;
    } else if (d.choice == kAsItCame && d.margin >= kProgressiveMargin) {
      progressive_ += weight;
    }
  }
  // The frame before, between two re-paired with one field: did its fields
  // lose their partners?
  if (kept_ >= 2) {
    const Decision& a = before_[0];
    const Decision& b = before_[1];
    if (a.choice != kAsItCame && a.choice == d.choice && a.kind == FrameKind::kFilm &&
        d.kind == FrameKind::kFilm && a.lookAheadMeasured && b.lookAheadMeasured &&
        d.lookAheadMeasured && unpairedFields(a.lookAhead, b.lookAhead, d.lookAhead, d.choice)) {
      unpaired_.add({n - 1, n - 1});
    }
  }
  before_[0] = before_[1];
  before_[1] = d;
  ++kept_;
}

std::string VerdictTally::lines() {
  endRun(videoRun_, frames_, videoStretches_);
  endRun(pulldownRun_, frames_, pulldownStretches_);
  const double told = topLate_ + bottomLate_ + progressive_ + video_ + pulldown_;
  const double shifted = topLate_ + bottomLate_;
  const double least = std::max(kLeastWeight, kShiftedShare * told);
  std::string first;
  if (told > 0 && pulldown_ >= kPulldownShare * told) {
    first = std::string(ntscRate(rate_) ? "NTSC 3:2 pulldown" : "3:2 pulldown") + ", " +
            std::to_string(pulldownFrames_) + " of " + std::to_string(frames_) + " frames";
  } else if (told > 0 && shifted >= least) {
    const bool top = topLate_ >= least, bottom = bottomLate_ >= least;
    first = "field-shifted film, ";
    const char* names[2] = {"top", "bottom"};
    if (top != bottom) {
      const int late = top ? 0 : 1;
      first += std::string(names[late]) + " field late, frames " +
               framesText(repairedRange_[late].first, repairedRange_[late].last) + " (" +
               std::to_string(repaired_[late]) + " of " + std::to_string(frames_) + ")";
    } else {
      for (int late = 0; late < 2; ++late) {
        first += std::string(late ? " and " : "") + names[late] + " field late in frames " +
                 framesText(repairedRange_[late].first, repairedRange_[late].last) + " (" +
                 std::to_string(repaired_[late]) + (repaired_[late] == 1 ? " frame)" : " frames)");
      }
    }
  } else if (told > 0 && video_ >= kVideoShare * told) {
    first = "interlaced video";
  } else {
    first = "not field-shifted";
  }
  std::string t = first + "\n";
  if (videoStretches_.count > 0) {
    t += "interlaced video at frames " + listText(videoStretches_) +
         ": left as it came; deinterlace it (for example with FFmpeg's bwdif)\n";
  }
  if (pulldownStretches_.count > 0) {
    t += "3:2 pulldown at frames " + listText(pulldownStretches_) +
         ": re-paired in its pattern, every frame kept; field matching and decimation restore "
         "its film pictures (for example FFmpeg's fieldmatch,decimate)\n";
  }
  if (unpaired_.count > 0) {
    t += std::string("unpaired fields at ") +
         (unpaired_.count + unpaired_.more > 1 ? "frames " : "frame ") + listText(unpaired_) +
         ": a frame was cut out or lost before, and no re-pairing is clean there\n";
  }
  return t;
}

}  // namespace kelbrin::tool
