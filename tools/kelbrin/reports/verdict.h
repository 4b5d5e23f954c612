#pragma once
// What the video is, told from the decisions of every frame in order: the
// summary's first line ("field-shifted film, bottom field late, frames
// 60-289 (230 of 300)", "not field-shifted", "interlaced video", "NTSC 3:2
// pulldown"), and a line for each stretch no re-pairing repairs: interlaced
// video of a second or more, 3:2 pulldown, fields that lost their partners.
// Memory is bounded whatever the length.

#include <cstdint>
#include <string>
#include <vector>

#include "tools/kelbrin/decide/filter_stage.h"

namespace kelbrin::tool {

// Stretches of one kind listed by frame numbers; the rest are counted.
constexpr int kShownStretches = 4;

struct FrameRange {
  int64_t first, last;
};

struct StretchList {
  FrameRange shown[kShownStretches];
  int count = 0;
  int64_t more = 0;
  void add(const FrameRange& r);
};

class VerdictTally {
 public:
  // `framesPerSecond`: the video's rate (0: not known), for what a second is
  // and whether 3:2 pulldown is NTSC's.
  explicit VerdictTally(double framesPerSecond) : rate_(framesPerSecond) {}
  // Frame n (0, 1, ... in order) with its decision from the look-ahead.
  void frame(int64_t n, const Decision& d);
  // The verdict, then a line for each kind of stretch found; each line ended.
  std::string lines();

 private:
  void endRun(int64_t& start, int64_t next, StretchList& list) const;
  double rate_;
  int64_t frames_ = 0;
  // Weight of the frames that tell what they are, by what they tell.
  double topLate_ = 0, bottomLate_ = 0, progressive_ = 0, video_ = 0, pulldown_ = 0;
  // Frames output re-paired, per late field: how many, first and last.
  int64_t repaired_[2] = {0, 0};
  FrameRange repairedRange_[2] = {{-1, -1}, {-1, -1}};
  int64_t pulldownFrames_ = 0;
  // Runs being tracked, and those found.
  int64_t videoRun_ = -1, pulldownRun_ = -1;  // first frame of the open run, -1: none
  StretchList videoStretches_, pulldownStretches_, unpaired_;
  // The two frames before, for fields that lost their partners.
  Decision before_[2];
  int64_t kept_ = 0;
};

}  // namespace kelbrin::tool
