#pragma once
// Decisions for hosts that ask for frames in any order, from any number of
// threads: every frame's state is a function of the clip and the settings
// alone, never of which frames were asked for before.
//
// - auto: the look-ahead decision (core/lookahead_decision.h) over a window
//   bounded by construction, kDecisionHistory frames before the frame and
//   `lag` after it, searched from a free start. A frame's evidence depends on
//   it and the frame before it only, so it is measured once and kept.
// - plugin: the plug-in's rule, whose state depends on every frame before.
//   Each frame's percentage depends on it and the frame before only, and is
//   kept; the states are then a scan in frame order, kept as far as it has
//   gone, so a seek far ahead measures the frames before it once.
// - table: the states given (read from the tool's statistics).
//
// The record is shared by every thread of a host: what it keeps is written
// once per frame and read with acquire order; the plug-in rule's scan is
// extended under a lock.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "core/bitmap_view.h"
#include "core/comb_evidence.h"
#include "core/lookahead_decision.h"
#include "core/plane_kernels.h"
#include "core/shift_settings.h"

namespace kelbrin {

// The window's history: frames before a frame that its decision reads. Past
// this many frames the cheapest paths have met on any footage with motion
// (they meet within a few frames of clear evidence); a calm stretch longer
// than this (two seconds at PAL rates) tells nothing either way, and what
// its frames are given there no one can see.
constexpr int32_t kDecisionHistory = 48;

// What Shifted costs at a frame that has no previous frame: more than any
// path of evidence over the window can save.
constexpr double kNeverShifted = 1e9;

// Frame `n`'s window in a clip of `frames` frames: frames first .. last.
struct FrameWindow {
  int64_t first;
  int64_t last;
};
FrameWindow decisionWindowOf(int64_t n, int64_t frames, int32_t lag = kDecisionLag);

// The state of window frame `index` of `count`, whose costs are costs[0 ..
// count - 1]: the cheapest path over them from a free start (equal costs:
// the path that changes later, ending in Normal).
uint8_t windowedState(const StateCosts* costs, int32_t count, int32_t index,
                      double penalty = kChangePenalty);

// A frame's costs: from its evidence, or Shifted ruled out when it has no
// previous frame of its picture (`paired` false).
StateCosts costsOfFrame(bool paired, double evidence);

// The evidence of one frame from its luma (or any one plane of whole
// samples) and the previous frame's, both `rowBytes` x `rows`, samples of
// `bitDepth` bits (1 byte up to 8, else 2). `previousParity` as for
// combEnergyBlocks. `work` holds evidenceWorkBytes(...) bytes, aligned for
// 64-bit words.
size_t evidenceWorkBytes(int32_t rowBytes, int32_t rows, int32_t bitDepth);
CombEvidence measureEvidence(const PlaneView& current, const PlaneView& previous,
                             int32_t previousParity, int32_t bitDepth, void* work);

// plugin: a frame's percentage as the frame procedure measures it, on the
// 32-bit pictures the host would hand over (stored rows as the module sees
// them; previous.data null at frame 0). `scratch` has the source's size and
// receives a composition nobody reads.
float pluginRatioOf(const BitmapView& source, const BitmapView& previous, int32_t frameNumber,
                    const BitmapView& scratch);

enum class ClipMode : uint8_t { kAuto, kPlugin, kTable };

// What a host needs of a frame to output it.
struct FrameDecision {
  uint8_t state;
  // auto: the frame's evidence (0 without a previous frame); plugin: its
  // percentage; table: 0.
  double measure;
  // The frame as output is still combed by the frame's own measure: it
  // points the other way beyond what a change of state costs (auto), or
  // passes a threshold against the state (plugin).
  bool combed;
  // plugin: what the frame procedure needs to repeat the scan's step at this
  // frame (the state and percentage of the frame before).
  uint8_t stateBefore;
  float ratioBefore;
};

struct ClipDecisions {
  ClipMode mode;
  int32_t frames;
  int32_t lag;
  ShiftSettings settings;
  // auto: per frame, whether its costs are known, and the costs.
  std::atomic<uint8_t>* known;
  StateCosts* costs;
  float* ratios;  // plugin: per frame its percentage, once known
  // plugin: frames 0 .. scanned - 1 have their state in states; table: all.
  uint8_t* states;
  std::atomic<int32_t> scanned;
  std::mutex scanLock;
};

// A record for a clip of `frames` frames (settings: the plug-in's, used in
// plugin mode), or null without memory. Table mode copies `states` (frames
// entries). Nothing is thrown.
ClipDecisions* createClipDecisions(ClipMode mode, int32_t frames, const ShiftSettings& settings,
                                   const uint8_t* states = nullptr, int32_t lag = kDecisionLag);
void destroyClipDecisions(ClipDecisions* clip);

// auto: the frames in frame n's window whose costs are not known yet, at most
// `room` of them (a window has at most kDecisionHistory + kMaxDecisionLag + 1
// frames), oldest first; each needs itself and the frame before it measured.
int32_t framesToMeasure(const ClipDecisions& clip, int32_t n, int32_t* frames, int32_t room);
// auto: keeps frame k's costs (the first store of a frame wins; all agree).
void keepCosts(ClipDecisions& clip, int32_t k, const StateCosts& costs);

// plugin: the first frame whose percentage is not known yet at or after
// `from`, or frames when there is none.
int32_t firstUnmeasured(const ClipDecisions& clip, int32_t from);
// plugin: keeps frame k's percentage, and extends the scan as far as the
// percentages known allow.
void keepRatio(ClipDecisions& clip, int32_t k, float ratio);
// plugin: frames 0 .. this - 1 have their state.
int32_t scannedFrames(const ClipDecisions& clip);

// Frame n's decision, once what it needs is known (false otherwise).
bool decisionOf(const ClipDecisions& clip, int32_t n, FrameDecision& decision);

}  // namespace kelbrin
