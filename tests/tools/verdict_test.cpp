// What the video is, told from its frames' decisions: the summary's first
// line for each kind of video, and the lines for the stretches re-pairing
// cannot repair.

#include "tools/kelbrin/reports/verdict.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelbrin::tool {
namespace {

// A decided frame: what the look-ahead chose (N as it came, T the top field
// from the frame before, B the bottom field) and what the frame was (f
// film, v video, p pulldown), its fields moving as pictures do.
Decision decided(char choice, char kind, double evidence = 4.0, double change = 2.0) {
  Decision d{kNormal, true, FrameMeasures{}};
  d.lookAheadChoice = choice == 'T'   ? kTopFromBefore
                      : choice == 'B' ? kBottomFromBefore
                                      : kAsItCame;
  d.choice = d.lookAheadChoice;
  d.state = d.choice == kAsItCame ? kNormal : kShifted;
  d.kind = kind == 'v' ? FrameKind::kVideo : kind == 'p' ? FrameKind::kPulldown : FrameKind::kFilm;
  d.margin = 2.5;
  d.lookAheadMeasured = true;
  d.lookAhead.evidence[0] = static_cast<float>(-evidence);
  d.lookAhead.evidence[1] = static_cast<float>(-evidence);
  d.lookAhead.change[0] = d.lookAhead.change[1] = static_cast<float>(change);
  d.lookAhead.combed[0] = d.lookAhead.combed[1] = 500.0f;
  d.lookAhead.paired = 1;
  return d;
}

// Runs of frames: {count, choice, kind}.
struct Stretch {
  int frames;
  char choice, kind;
};

std::string linesOf(const std::vector<Stretch>& runs, double rate = 25.0,
                    const std::vector<int64_t>& unpaired = {}) {
  VerdictTally tally(rate);
  int64_t n = 0;
  for (const Stretch& r : runs) {
    for (int i = 0; i < r.frames; ++i, ++n) {
      Decision d = decided(r.choice, r.kind);
      for (const int64_t u : unpaired) {
        if (u == n) d.lookAhead.combed[0] = d.lookAhead.combed[1] = 20000.0f;
      }
      tally.frame(n, d);
    }
  }
  return tally.lines();
}

TEST(Verdict, WhatTheVideoIs) {
  const struct {
    const char* what;
    std::vector<Stretch> runs;
    double rate;
    std::string lines;
  } cases[] = {
      {"film as it came", {{300, 'N', 'f'}}, 25, "not field-shifted\n"},
      {"the bottom field late in a stretch",
       {{60, 'N', 'f'}, {230, 'T', 'f'}, {10, 'N', 'f'}},
       25,
       "field-shifted film, bottom field late, frames 60-289 (230 of 300)\n"},
      {"the top field late",
       {{1, 'N', 'f'}, {99, 'B', 'f'}},
       25,
       "field-shifted film, top field late, frames 1-99 (99 of 100)\n"},
      {"edited from both kinds",
       {{50, 'B', 'f'}, {50, 'T', 'f'}},
       25,
       "field-shifted film, top field late in frames 0-49 (50 frames) and bottom field late in "
       "frames 50-99 (50 frames)\n"},
      {"interlaced video",
       {{200, 'N', 'v'}},
       25,
       "interlaced video\ninterlaced video at frames 0-199: left as it came; deinterlace it (for "
       "example with FFmpeg's bwdif)\n"},
      {"film around interlaced video, a stretch too short left unnamed",
       {{100, 'B', 'f'}, {120, 'N', 'v'}, {80, 'B', 'f'}, {10, 'N', 'v'}, {5, 'B', 'f'}},
       25,
       "field-shifted film, top field late, frames 0-314 (185 of 315)\ninterlaced video at "
       "frames 100-219: left as it came; deinterlace it (for example with FFmpeg's bwdif)\n"},
      {"3:2 pulldown at NTSC's rate",
       {{300, 'B', 'p'}},
       30000.0 / 1001,
       "NTSC 3:2 pulldown, 300 of 300 frames\n3:2 pulldown at frames 0-299: re-paired in its "
       "pattern, every frame kept; field matching and decimation restore its film pictures "
       "(for example FFmpeg's fieldmatch,decimate)\n"},
      {"3:2 pulldown at another rate",
       {{100, 'N', 'p'}},
       25,
       "3:2 pulldown, 100 of 100 frames\n"
       "3:2 pulldown at frames 0-99: re-paired in its pattern, every frame kept; field matching "
       "and decimation restore its film pictures (for example FFmpeg's fieldmatch,decimate)\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(linesOf(c.runs, c.rate), c.lines) << c.what;
}

TEST(Verdict, StillFramesTellNothing) {
  // Re-paired between still pictures: no telling which field is late.
  VerdictTally tally(25);
  for (int64_t n = 0; n < 100; ++n) tally.frame(n, decided('B', 'f', 4.0, 0.1));
  EXPECT_EQ(tally.lines(), "not field-shifted\n");
}

TEST(Verdict, FieldsWithoutPartnersAreListed) {
  EXPECT_EQ(linesOf({{100, 'B', 'f'}}, 25, {50, 80}),
            "field-shifted film, top field late, frames 0-99 (100 of 100)\nunpaired fields at "
            "frames 50, 80: a frame was cut out or lost before, and no re-pairing is clean "
            "there\n");
  // Not in a stretch left as it came.
  EXPECT_EQ(linesOf({{100, 'N', 'f'}}, 25, {50}), "not field-shifted\n");
}

}  // namespace
}  // namespace kelbrin::tool
