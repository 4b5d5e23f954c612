#pragma once
// Decisions for hosts that ask for frames in any order, from any number of
// threads: every frame's state is a function of the clip and the settings
// alone, never of which frames were asked for before.
//
// - auto: the look-ahead decision (core/lookahead_decision.h), whose window
//   is bounded by construction. A frame's evidence depends on it and the
//   frame before it only, so it is measured once and kept.
// - plugin: the plug-in's rule, whose state depends on every frame before.
//   Each frame's percentage depends on it and the frame before only, and is
//   kept; the states are then a scan in frame order, kept as far as it has
//   gone, so a seek far ahead measures the frames before it once.
// - table: the states given (read from the tool's statistics).
//
// The record is shared by every thread of a host: what it keeps is written
// once per frame, by whichever thread measured it first; the plug-in rule's
// scan is extended under a lock.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "core/bitmap_view.h"
#include "core/frame_evidence.h"
#include "core/lookahead_decision.h"
#include "core/plane_kernels.h"
#include "core/shift_settings.h"

namespace kelbrin {

// Whether a frame output with `choice` is still combed by its own evidence:
// it points to another choice by more than a change of state costs.
bool combedByEvidence(const FrameMeasure& measure, uint8_t choice);

// The look-ahead's measure of one frame from its luma (or any one plane of
// whole samples) and the previous frame's, both `rowBytes` x `rows`,
// samples of `bitDepth` bits (1 byte up to 8, else 2). `work` holds
// frameEvidenceWorkBytes(...) bytes, aligned for 64-bit words.
FrameMeasure measureFrame(const PlaneView& current, const PlaneView& previous, int32_t bitDepth,
                          void* work);

// plugin: a frame's percentage as the frame procedure measures it, on the
// 32-bit pictures the host would hand over (stored rows as the module sees
// them; previous.data null at frame 0). `scratch` has the source's size and
// receives a composition nobody reads.
float pluginRatioOf(const BitmapView& source, const BitmapView& previous, int32_t frameNumber,
                    const BitmapView& scratch);

enum class ClipMode : uint8_t { kAuto, kPlugin, kStats };

// A table's entry per frame: a choice (kAsItCame, kTopFromBefore,
// kBottomFromBefore), or re-paired with the field the clip's own order
// takes (statistics that do not say which).
constexpr uint8_t kShiftedAtClipOrder = 3;

// What a host needs of a frame to output it.
struct FrameDecision {
  uint8_t state;
  // Where Shifted, the field parity taken from the frame before (0 the top
  // field); -1: the clip's own (plugin mode, and statistics that do not say).
  int8_t parity;
  FrameKind kind;  // auto, and statistics that say: film, video or 3:2 pulldown
  // auto: the frame's evidence for re-pairing it (0 without a previous
  // frame); plugin: its percentage; table: 0.
  double measure;
  // The frame as output is still combed by the frame's own measure: it
  // points to another choice beyond what a change of state costs (auto), or
  // passes a threshold against the state (plugin).
  bool combed;
};

struct ClipDecisions {
  ClipMode mode;
  int32_t frames;
  ShiftSettings settings;
  LateField late;  // auto: the choices it may make
  // Per frame whether its measure is kept: 0 not, 1 being written, 2 kept.
  std::atomic<uint8_t>* known;
  FrameMeasure* measures;  // auto: per frame, once kept
  float* ratios;           // plugin: per frame its percentage, once kept
  // plugin: frames 0 .. scanned - 1 have their state in states; table: all,
  // each a table entry (kShiftedAtClipOrder and below), with `kinds`.
  uint8_t* states;
  uint8_t* kinds;
  std::atomic<int32_t> scanned;
  std::mutex scanLock;
};

// A record for a clip of `frames` frames (settings: the plug-in's, used in
// plugin mode; `late`: auto mode's), or null without memory. Table mode
// copies `states` (frames table entries) and `kinds` (frames FrameKind
// values, or null: film). Nothing is thrown.
ClipDecisions* createClipDecisions(ClipMode mode, int32_t frames, const ShiftSettings& settings,
                                   LateField late = LateField::kFind,
                                   const uint8_t* states = nullptr, const uint8_t* kinds = nullptr);
void destroyClipDecisions(ClipDecisions* clip);

// auto: the frames in frame n's window whose costs are not known yet, at most
// `room` of them (kMaxDecisionWindow always suffices), oldest first; each
// needs itself and the frame before it measured.
int32_t framesToMeasure(const ClipDecisions& clip, int32_t n, int32_t* frames, int32_t room);
// auto: keeps frame k's measure (unpairedMeasure() where it has no previous
// frame of its picture; frame 0 never has one). The first store of a frame
// wins (all agree); a later one returns once the first is kept.
void keepMeasure(ClipDecisions& clip, int32_t k, const FrameMeasure& measure);

// plugin: the first frame whose percentage is not known yet at or after
// `from`, or frames when there is none.
int32_t firstUnmeasured(const ClipDecisions& clip, int32_t from);
// plugin: keeps frame k's percentage (as keepMeasure), and extends the scan
// as far as the percentages known allow.
void keepRatio(ClipDecisions& clip, int32_t k, float ratio);
// plugin: frames 0 .. this - 1 have their state.
int32_t scannedFrames(const ClipDecisions& clip);

// Frame n's decision, once what it needs is known (false otherwise).
bool decisionOf(const ClipDecisions& clip, int32_t n, FrameDecision& decision);

}  // namespace kelbrin
