/*
 * Keeps what each frame of a clip was measured at and turns those values into decisions, in one of
 * three modes. A value is stored by the one thread that claims its frame, and it may be read only
 * once the frame's flag in `known` says kept. Auto mode decides straight from the kept measures in
 * a frame's window; plugin mode needs a running scan, because each state builds on the one before;
 * table mode answers from the copied entries. Callers ask which frames still lack a value, measure
 * and keep them, then call decisionOf, which returns false until everything it reads is there.
 */
#include "core/clip_decisions.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "core/comb_energy.h"
#include "core/comb_evidence.h"
#include "core/frame_pass.h"
#include "core/frame_procedure.h"

namespace kelbrin {
namespace {

// A frame only moves forward through these values. Whoever sets kWriting must go on to store
// kKept, or every thread waiting in claim spins for good.
enum : uint8_t { kUnkept = 0, kWriting = 1, kKept = 2 };

// Every access below is sequentially consistent: the simplest order to
// reason about, and nothing next to measuring a frame.

bool isKept(const ClipDecisions& clip, int32_t k) {
  return clip.known[k].load() == kKept;
}

// Claims frame k for its one writer; false when another has it, once that
// one has kept it: on return the frame is kept or this thread writes it, so
// a thread that has measured every frame a decision lists can take it.
bool claim(ClipDecisions& clip, int32_t k) {
  uint8_t expected = kUnkept;
  // The strong exchange matters: a weak one may fail although the frame is still unkept, and the
  // loop below would then wait for a writer that does not exist.
  if (clip.known[k].compare_exchange_strong(expected, kWriting)) return true;
  while (clip.known[k].load() != kKept) std::this_thread::yield();
  return false;
}

template <class T>
T* allocate(int32_t frames) {
  // At least one element is requested, since calloc may return null for zero bytes and the caller
  // reads null as out of memory.
  return static_cast<T*>(std::calloc(static_cast<size_t>(frames > 0 ? frames : 1), sizeof(T)));
}

// Extends the plug-in rule's scan over the percentages kept after it.
void extendScan(ClipDecisions& clip) {
  std::lock_guard<std::mutex> lock(clip.scanLock);
  int32_t s = clip.scanned.load();
  uint8_t state = s > 0 ? clip.states[s - 1] : clip.settings.startShifted;
  // Stops at the first gap. With frames 0, 1 and 3 kept, scanned ends at 2; once frame 2 is kept,
  // the next call runs through frame 3 and leaves it at 4.
  while (s < clip.frames && isKept(clip, s)) {
    const float before = s > 0 ? clip.ratios[s - 1] : 0.0f;
    state = decideState(state, s, clip.ratios[s], before, clip.settings);
    clip.states[s] = state;
    ++s;
    // Stored after the state is written, because decisionOf reads states without the lock and
    // relies on every entry below scanned being final.
    clip.scanned.store(s);
  }
}

}  // namespace

bool combedByEvidence(const FrameMeasure& measure, uint8_t choice) {
  return supportOf(measure, choice) < -kChangePenalty;
}

FrameMeasure measureFrame(const PlaneView& current, const PlaneView& previous, int32_t bitDepth,
                          void* work) {
  // Blocks are counted in samples, not bytes: a 10-bit row of 3840 bytes has 1920 samples, so 1080
  // rows give 120 x 67 = 8040 blocks.
  const int32_t samples = bitDepth > 8 ? current.rowBytes / 2 : current.rowBytes;
  return frameMeasureOf(measureFrameEvidence(current, previous, bitDepth, work),
                        combBlockCount(samples, current.rows));
}

float pluginRatioOf(const BitmapView& source, const BitmapView& previous, int32_t frameNumber,
                    const BitmapView& scratch) {
  const FrameSums sums =
      activeKernelLevel(framePassLevels()).fns.framePass(source, previous, frameNumber, scratch, 0);
  return shiftRatioOf(sums.sourceComb, sums.shiftedComb);
}

ClipDecisions* createClipDecisions(ClipMode mode, int32_t frames, const ShiftSettings& settings,
                                   LateField late, const uint8_t* states, const uint8_t* kinds) {
  if (frames < 0 || (mode == ClipMode::kStats && !states && frames > 0)) return nullptr;
  // The braces null every pointer, so a record whose allocations failed halfway can go through
  // destroyClipDecisions.
  ClipDecisions* clip = new (std::nothrow) ClipDecisions{};
  if (!clip) return nullptr;
  clip->mode = mode;
  clip->frames = frames;
  clip->settings = settings;
  clip->late = late;
  clip->known = allocate<std::atomic<uint8_t>>(frames);
  clip->measures = allocate<FrameMeasure>(frames);
  clip->ratios = allocate<float>(frames);
  clip->states = allocate<uint8_t>(frames);
  clip->kinds = allocate<uint8_t>(frames);
  if (!clip->known || !clip->measures || !clip->ratios || !clip->states || !clip->kinds) {
    destroyClipDecisions(clip);
    return nullptr;
  }
  // calloc's zero bytes are the atomics' kUnkept.
  for (int32_t k = 0; k < frames; ++k) new (&clip->known[k]) std::atomic<uint8_t>(kUnkept);
  if (mode == ClipMode::kStats && frames > 0) {
    std::memcpy(clip->states, states, static_cast<size_t>(frames));
    if (kinds) std::memcpy(clip->kinds, kinds, static_cast<size_t>(frames));
    clip->scanned.store(frames);
  }
  return clip;
}

// Takes no lock, so no other thread may still be using the record.
void destroyClipDecisions(ClipDecisions* clip) {
  if (!clip) return;
  std::free(clip->known);
  std::free(clip->measures);
  std::free(clip->kinds);
  std::free(clip->ratios);
  std::free(clip->states);
  delete clip;
}

int32_t framesToMeasure(const ClipDecisions& clip, int32_t n, int32_t* frames, int32_t room) {
  if (clip.mode != ClipMode::kAuto || n < 0 || n >= clip.frames) return 0;
  const FrameWindow w = decisionWindowOf(n, clip.frames);
  int32_t count = 0;
  for (int64_t k = w.first; k <= w.last && count < room; ++k) {
    // A frame another thread is still writing is listed too; keepMeasure then waits for that
    // thread and drops the duplicate.
    if (!isKept(clip, static_cast<int32_t>(k))) frames[count++] = static_cast<int32_t>(k);
  }
  return count;
}

void keepMeasure(ClipDecisions& clip, int32_t k, const FrameMeasure& measure) {
  if (clip.mode != ClipMode::kAuto || k < 0 || k >= clip.frames || !claim(clip, k)) return;
  clip.measures[k] = k > 0 ? measure : unpairedMeasure();
  // Must follow the write above: this store is what lets other threads read the measure.
  clip.known[k].store(kKept);
}

int32_t firstUnmeasured(const ClipDecisions& clip, int32_t from) {
  if (clip.mode != ClipMode::kPlugin) return clip.frames;
  int32_t k = from < 0 ? 0 : from;
  while (k < clip.frames && isKept(clip, k)) ++k;
  return k;
}

void keepRatio(ClipDecisions& clip, int32_t k, float ratio) {
  if (clip.mode != ClipMode::kPlugin || k < 0 || k >= clip.frames) return;
  if (claim(clip, k)) {
    clip.ratios[k] = ratio;
    clip.known[k].store(kKept);
  }
  // Always, even past the scan's end: once every call that kept a frame up
  // to n has returned, the scan has passed n.
  extendScan(clip);
}

int32_t scannedFrames(const ClipDecisions& clip) {
  return clip.scanned.load();
}

bool decisionOf(const ClipDecisions& clip, int32_t n, FrameDecision& d) {
  if (n < 0 || n >= clip.frames) return false;
  // These defaults stand wherever a mode sets nothing, such as parity -1 in plugin mode. They are
  // also what the caller finds in `d` when a mode returns false below.
  d = FrameDecision{kNormal, -1, FrameKind::kFilm, 0.0, false};
  switch (clip.mode) {
    case ClipMode::kStats: {
      const uint8_t entry = clip.states[n];
      d.state = entry == kAsItCame ? kNormal : kShifted;
      d.parity = static_cast<int8_t>(entry == kShiftedAtClipOrder ? -1 : parityOfChoice(entry));
      d.kind = static_cast<FrameKind>(clip.kinds[n]);
      return true;
    }
    case ClipMode::kPlugin: {
      if (n >= scannedFrames(clip)) return false;
      const ShiftSettings& s = clip.settings;
      d.state = clip.states[n];
      d.measure = clip.ratios[n];
      const double ratio = clip.ratios[n];
      // The sign that counts as combed flips with the state, and equality does not count: with
      // revertThreshold 20, a shifted frame at -25 is combed and one at -20 is not.
      d.combed = d.state == kShifted ? ratio < -static_cast<double>(s.revertThreshold)
                                     : ratio > static_cast<double>(s.engageThreshold);
      return true;
    }
    case ClipMode::kAuto: {
      const FrameWindow w = decisionWindowOf(n, clip.frames);
      for (int64_t k = w.first; k <= w.last; ++k) {
        if (!isKept(clip, static_cast<int32_t>(k))) return false;
      }
      const int32_t count = static_cast<int32_t>(w.last - w.first + 1);
      // The window is passed as an array of its own, so n becomes an index into it: for a window
      // of 10 to 18 and n = 13, count is 9 and the index 3.
      const WindowDecision made = decideInWindow(clip.measures + w.first, count,
                                                 n - static_cast<int32_t>(w.first), clip.late);
      d.state = made.choice == kAsItCame ? kNormal : kShifted;
      d.parity = static_cast<int8_t>(parityOfChoice(made.choice));
      d.kind = made.kind;
      d.measure = repairEvidenceOf(clip.measures[n]);
      d.combed = combedByEvidence(clip.measures[n], made.choice);
      return true;
    }
  }
  return false;
}

}  // namespace kelbrin
