#pragma once
// One clip's repair as a frameserver plug-in runs it: given the clip's
// format and the options, it asks its host for the source frames it needs
// through a FrameSource, measures what a frame's decision lacks, decides,
// and writes the output frame into a picture the host makes (or tells it
// to share the source frame). Any frame, in any order, from any thread:
// what is kept is in the clip's ClipDecisions.
//
// Nothing on the frame path throws or allocates, but for a work block the
// first time a thread measures (kept and handed on after that).

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "core/clip_decisions.h"
#include "core/host_picture.h"
#include "core/repair_arguments.h"

namespace kelbrin {

// A source frame as the host hands it over.
struct SourceFrame {
  int32_t number;
  HostPicture picture;
  int64_t fieldBased;  // the frame's _FieldBased, 0 where it has none
  void* handle;        // the host's frame
  int32_t heldSlot;    // HeldFrames' slot holding it, -1: none
};

// The host's side. `take` gives source frame k (false when there is none:
// the host keeps why); `release` gives back a frame `take` gave.
struct FrameSource {
  void* context;
  bool (*take)(void* context, int32_t k, SourceFrame& frame);
  void (*release)(void* context, const SourceFrame& frame);
};

// Where the output goes: `make` makes the output frame for source frame
// `current` (false without memory); with `share` the host hands on current
// itself (its properties only change), else it fills `picture` with the
// new frame's planes, in the clip's format. A host that cannot share is
// never asked to.
struct FrameOutput {
  void* context;
  bool canShare;
  bool (*make)(void* context, const SourceFrame& current, bool share, HostPicture& picture);
};

enum class RepairStatus : uint8_t { kDone, kNoSource, kNoMemory };

// Work blocks kept between frames, one per thread at most: packed RGB's
// measures need megabytes, and a fresh block each frame costs the first
// touch of every page.
constexpr int32_t kKeptWork = 16;

struct ClipRepair {
  ClipDecisions* decisions;
  HostPicture format;  // the clip's description (no planes)
  // The field parity where a frame's _FieldBased does not say: the order
  // given, else the clip's own, else the VirtualDub module's convention.
  int32_t fallbackParity;
  size_t workBytes;
  std::mutex workLock;
  void* keptWork[kKeptWork];
  int32_t keptCount;
};

// The repair of a clip of `frames` frames like `format` (planes unset);
// `hostParity` the clip's own order as a parity (-1: none), `table`
// (table mode: frames choices, then frames kinds, as loadStatsEntries gives
// them). Null without memory.
ClipRepair* createClipRepair(const HostPicture& format, int32_t frames,
                             const RepairOptions& options, int32_t hostParity,
                             const uint8_t* table);
void destroyClipRepair(ClipRepair* clip);

// The source frames frame n will be asked for: what its decision still
// lacks and what its output reads (plugin mode: its scan aside, see
// forEachUnmeasuredSpan), each once, ascending; at most kMaxFramesNeeded.
constexpr int32_t kMaxFramesNeeded = 2 * kMaxDecisionWindow + 2;
int32_t framesNeeded(const ClipRepair& clip, int32_t n, int32_t* frames);

// plugin: calls take(s) for every span s (frames s * span .. s * span +
// span - 1) holding a frame up to n whose percentage is not known, each once.
template <class Take>
void forEachUnmeasuredSpan(const ClipRepair& clip, int32_t n, int32_t span, Take take) {
  const ClipDecisions& d = *clip.decisions;
  if (d.mode != ClipMode::kPlugin) return;
  // Every frame before the scan's end is measured.
  for (int32_t from = scannedFrames(d);;) {
    const int32_t k = firstUnmeasured(d, from);
    if (k > n || k >= d.frames) return;
    take(k / span);
    from = (k / span + 1) * span;
  }
}

// plugin: measures the frames first .. end - 1 not measured yet, each
// against the frame before it.
RepairStatus measureSpan(ClipRepair& clip, int32_t first, int32_t end, const FrameSource& source);

// Frame n's output: measures what its decision lacks (auto: its window;
// plugin: the scan up to it), decides, and writes it through `output`.
// `decision` and `parity` are what its properties say.
RepairStatus repairFrame(ClipRepair& clip, int32_t n, const FrameSource& source,
                         const FrameOutput& output, FrameDecision& decision, int32_t& parity);

// Source frames held between calls, for a host that pulls frames
// synchronously: a frame asked for again soon after (the decision's
// look-ahead reads a frame a window before the output does) is not asked
// of the source again. Frames in use are never dropped; when every slot is
// in use a frame passes through unheld. The frames dropped first are those
// farthest behind the one asked for, then those farthest ahead.
constexpr int32_t kMaxHeldFrames = kDecisionLag + 4;
struct HeldFrames {
  FrameSource inner;
  int32_t room;
  std::mutex lock;
  struct Slot {
    bool full;
    int32_t users;
    SourceFrame frame;
  } slots[kMaxHeldFrames];
};

// The slots a clip in `mode` needs to ask for each frame once in a read in
// order: auto, the look-ahead and the two frames its output reads.
int32_t heldFramesFor(ClipMode mode);
void initHeldFrames(HeldFrames& held, const FrameSource& inner, int32_t room);
// A FrameSource taking frames through `held`.
FrameSource heldSource(HeldFrames& held);
// Gives every held frame back to the source.
void dropHeldFrames(HeldFrames& held);

}  // namespace kelbrin
