// Where the look-ahead decision was unsure: stretches changed into on weak
// evidence, long stretches whose evidence points both ways, and the one line
// that tells them.

#include "tools/kelbrin/decide/doubts.h"

#include "core/lookahead_decision.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelbrin::tool {
namespace {

struct Frames {
  std::string states;            // 'N', 'S' or 'V' (video) per frame
  std::vector<double> evidence;  // for re-pairing it
};

// Takes `r` by value and returns it extended, so nested calls read from the inside out: the
// innermost stretch comes first.
Frames repeat(Frames r, char state, double evidence, int n) {
  r.states.append(static_cast<size_t>(n), state);
  r.evidence.insert(r.evidence.end(), static_cast<size_t>(n), evidence);
  return r;
}

std::string lineOf(const Frames& r) {
  DecisionDoubts d;
  for (size_t i = 0; i < r.states.size(); ++i) {
    // What backs a frame's choice: the evidence for re-pairing it, or
    // against that where it is left as it came.
    const bool shifted = r.states[i] == 'S';
    if (r.states[i] == 'V') {
      doubtFrame(d, static_cast<int64_t>(i),
                 static_cast<uint8_t>(kFilmChoices + static_cast<int>(FrameKind::kVideo)), 0.0);
      continue;
    }
    doubtFrame(d, static_cast<int64_t>(i), shifted ? kBottomFromBefore : kAsItCame,
               shifted ? r.evidence[i] : -r.evidence[i]);
  }
  finishDoubts(d);
  return doubtsLine(d);
}

TEST(Doubts, WeakChangesAndMixedStretches) {
  const struct {
    const char* what;
    Frames run;
    std::string line;
  } cases[] = {
      {"nothing", Frames{}, ""},
      {"clear evidence all along", repeat(repeat(Frames{}, 'N', -3, 20), 'S', 3, 20), ""},
      // The first stretch followed no change: frames that tell nothing there
      // are no doubt.
      {"a calm start", repeat(repeat(Frames{}, 'N', 0, 20), 'S', 3, 20), ""},
      {"a stretch changed into on little",
       repeat(repeat(repeat(Frames{}, 'N', -3, 10), 'S', 1, 4), 'N', -3, 10),
       "unsure: weak evidence at frames 10-13 (see --plot or --stats)"},
      {"one frame", repeat(repeat(repeat(Frames{}, 'N', -3, 10), 'S', 3.5, 1), 'N', -3, 10),
       "unsure: weak evidence at frames 10 (see --plot or --stats)"},
      {"evidence both ways",
       repeat(repeat(repeat(Frames{}, 'S', 2, 10), 'S', -1.5, 10), 'S', 2, 10),
       "unsure: evidence both ways at frames 0-29 (see --plot or --stats)"},
      // Video is left as what it is, however little backs it.
      {"a video stretch", repeat(repeat(repeat(Frames{}, 'N', -3, 10), 'V', 0, 10), 'N', -3, 10),
       ""},
      {"too short to tell", repeat(repeat(repeat(Frames{}, 'S', 2, 5), 'S', -1.5, 5), 'S', 2, 5),
       ""},
      {"a little against", repeat(repeat(Frames{}, 'S', 2, 30), 'S', -1.5, 2), ""},
      {"both kinds",
       repeat(repeat(repeat(repeat(Frames{}, 'S', 2, 10), 'S', -1.5, 15), 'N', -1, 3), 'S', 3, 10),
       "unsure: weak evidence at frames 25-27; evidence both ways at frames 0-24 (see --plot or "
       "--stats)"},
  };
  for (const auto& k : cases) EXPECT_EQ(lineOf(k.run), k.line) << k.what;
}

TEST(Doubts, ManyAreCounted) {
  Frames r = repeat(Frames{}, 'N', -3, 10);
  // Each round adds 12 frames, so the weak stretches start at 10, 22, 34 and so on; the three
  // rounds beyond the limit must appear only as a count.
  for (int i = 0; i < kShownDoubts + 3; ++i) r = repeat(repeat(r, 'S', 1, 2), 'N', -3, 10);
  EXPECT_EQ(lineOf(r),
            "unsure: weak evidence at frames 10-11, 22-23, 34-35, 46-47, 58-59, 70-71; and 3 "
            "more (see --plot or --stats)");
}

}  // namespace
}  // namespace kelbrin::tool
