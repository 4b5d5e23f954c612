/*
 * Keeps one measure per frame of a clip and turns the measures into states that do not depend on
 * the order of requests. In auto mode a caller asks framesToMeasure what is missing, stores each
 * result with keepEvidence, and decisionOf then decides over the frame's window. In plugin mode
 * firstUnmeasured and keepRatio play those parts, and the kept percentages feed a scan in frame
 * order. Threads meet in the known flags: a value is written before its flag becomes kKept, and
 * readers first check the flag or the scanned count.
 */
#include "core/clip_decisions.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "core/comb_energy.h"
#include "core/frame_pass.h"
#include "core/frame_procedure.h"

namespace kelbrin {
namespace {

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
  // The exchange has to be the strong form: a spurious failure on an unkept frame would enter the
  // wait below with no writer to end it.
  uint8_t expected = kUnkept;
  if (clip.known[k].compare_exchange_strong(expected, kWriting)) return true;
  while (clip.known[k].load() != kKept) std::this_thread::yield();
  return false;
}

template <class T>
T* allocate(int32_t frames) {
  // At least one entry is asked for, because calloc of zero bytes may return null, which
  // createClipDecisions would take for lack of memory.
  return static_cast<T*>(std::calloc(static_cast<size_t>(frames > 0 ? frames : 1), sizeof(T)));
}

// Extends the plug-in rule's scan over the percentages kept after it.
void extendScan(ClipDecisions& clip) {
  std::lock_guard<std::mutex> lock(clip.scanLock);
  int32_t s = clip.scanned.load();
  uint8_t state = s > 0 ? clip.states[s - 1] : clip.settings.startShifted;
  // A frame still being written stops the scan; its writer extends it after marking the frame
  // kept. With frames 0, 1 and 3 kept the scan ends at 2, and keeping 2 carries it on to 4.
  while (s < clip.frames && isKept(clip, s)) {
    const float before = s > 0 ? clip.ratios[s - 1] : 0.0f;
    state = decideState(state, s, clip.ratios[s], before, clip.settings);
    clip.states[s] = state;
    ++s;
    // Stored after the state, since decisionOf reads the states below this count without taking
    // the lock.
    clip.scanned.store(s);
  }
}

}  // namespace

StateCosts costsOfFrame(bool paired, double evidence) {
  return paired ? costsOfEvidence(evidence) : StateCosts{0.0, kNeverShifted};
}

bool combedByEvidence(uint8_t state, double evidence) {
  return state == kShifted ? evidence < -kChangePenalty : evidence > kChangePenalty;
}

size_t evidenceWorkBytes(int32_t rowBytes, int32_t rows, int32_t bitDepth) {
  const int32_t samples = bitDepth > 8 ? rowBytes / 2 : rowBytes;
  const size_t blocks = static_cast<size_t>(combBlockCount(samples, rows));
  const size_t extremes = static_cast<size_t>(combExtremesOf(static_cast<int32_t>(blocks)));
  // Block energies in 32-bit words, then the extremes in 64-bit ones.
  const size_t energies = (2 * blocks * sizeof(uint32_t) + 7) / 8 * 8;
  return energies + 2 * extremes * sizeof(int64_t);
}

CombEvidence measureEvidence(const PlaneView& current, const PlaneView& previous,
                             int32_t previousParity, int32_t bitDepth, void* work) {
  const int32_t sampleBytes = bitDepth > 8 ? 2 : 1;
  const int32_t samples = current.rowBytes / sampleBytes;
  const int32_t blocks = combBlockCount(samples, current.rows);
  uint32_t* source = static_cast<uint32_t*>(work);
  uint32_t* shifted = source + blocks;
  // The same sum as in evidenceWorkBytes; the two must change together, or scratch would not fit
  // the buffer. With 100 blocks, source takes bytes 0 to 399, shifted 400 to 799, and scratch
  // starts at 800.
  const size_t energies = (2 * static_cast<size_t>(blocks) * sizeof(uint32_t) + 7) / 8 * 8;
  int64_t* scratch = reinterpret_cast<int64_t*>(static_cast<unsigned char*>(work) + energies);
  combEnergyBlocks(current, previous, previousParity, sampleBytes, combShiftFor(bitDepth), source,
                   shifted);
  return combEvidenceOf(source, shifted, blocks, combMeasuredBits(bitDepth), scratch);
}

float pluginRatioOf(const BitmapView& source, const BitmapView& previous, int32_t frameNumber,
                    const BitmapView& scratch) {
  const FrameSums sums =
      activeKernelLevel(framePassLevels()).fns.framePass(source, previous, frameNumber, scratch, 0);
  return shiftRatioOf(sums.sourceComb, sums.shiftedComb);
}

ClipDecisions* createClipDecisions(ClipMode mode, int32_t frames, const ShiftSettings& settings,
                                   const uint8_t* states) {
  if (frames < 0 || (mode == ClipMode::kTable && !states && frames > 0)) return nullptr;
  // Value-initialised, so the array pointers start null and a half-finished record can go through
  // destroyClipDecisions, where free ignores null.
  ClipDecisions* clip = new (std::nothrow) ClipDecisions{};
  if (!clip) return nullptr;
  clip->mode = mode;
  clip->frames = frames;
  clip->settings = settings;
  clip->known = allocate<std::atomic<uint8_t>>(frames);
  clip->evidence = allocate<double>(frames);
  clip->paired = allocate<uint8_t>(frames);
  clip->ratios = allocate<float>(frames);
  clip->states = allocate<uint8_t>(frames);
  if (!clip->known || !clip->evidence || !clip->paired || !clip->ratios || !clip->states) {
    destroyClipDecisions(clip);
    return nullptr;
  }
  // calloc's zero bytes are the atomics' kUnkept.
  for (int32_t k = 0; k < frames; ++k) new (&clip->known[k]) std::atomic<uint8_t>(kUnkept);
  if (mode == ClipMode::kTable && frames > 0) {
    std::memcpy(clip->states, states, static_cast<size_t>(frames));
    clip->scanned.store(frames);
  }
  return clip;
}

void destroyClipDecisions(ClipDecisions* clip) {
  if (!clip) return;
  std::free(clip->known);
  std::free(clip->evidence);
  std::free(clip->paired);
  std::free(clip->ratios);
  std::free(clip->states);
  delete clip;
}

int32_t framesToMeasure(const ClipDecisions& clip, int32_t n, int32_t* frames, int32_t room) {
  if (clip.mode != ClipMode::kAuto || n < 0 || n >= clip.frames) return 0;
  const FrameWindow w = decisionWindowOf(n, clip.frames);
  int32_t count = 0;
  for (int64_t k = w.first; k <= w.last && count < room; ++k) {
    // A frame another thread is still writing is listed too, so it may be measured twice;
    // keepEvidence then drops the later result.
    if (!isKept(clip, static_cast<int32_t>(k))) frames[count++] = static_cast<int32_t>(k);
  }
  return count;
}

void keepEvidence(ClipDecisions& clip, int32_t k, bool paired, double evidence) {
  // The claim comes last in the test, so a call refused for its mode or range leaves no frame
  // stuck in kWriting.
  if (clip.mode != ClipMode::kAuto || k < 0 || k >= clip.frames || !claim(clip, k)) return;
  clip.paired[k] = paired && k > 0;
  clip.evidence[k] = clip.paired[k] ? evidence : 0.0;
  // Marking the frame kept comes last: from here on other threads read both arrays without a lock.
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
  d = FrameDecision{kNormal, 0.0, false};
  switch (clip.mode) {
    case ClipMode::kTable:
      d.state = clip.states[n] ? kShifted : kNormal;
      return true;
    case ClipMode::kPlugin: {
      // A frame below the scanned count has both its state and its percentage stored, as the scan
      // passes kept frames only.
      if (n >= scannedFrames(clip)) return false;
      const ShiftSettings& s = clip.settings;
      d.state = clip.states[n];
      d.measure = clip.ratios[n];
      const double ratio = clip.ratios[n];
      // With a revertThreshold of 10, a shifted frame at -12 is combed and one at -10 is not.
      d.combed = d.state == kShifted ? ratio < -static_cast<double>(s.revertThreshold)
                                     : ratio > static_cast<double>(s.engageThreshold);
      return true;
    }
    case ClipMode::kAuto: {
      const FrameWindow w = decisionWindowOf(n, clip.frames);
      StateCosts costs[kMaxDecisionWindow];
      int32_t count = 0;
      for (int64_t k = w.first; k <= w.last; ++k) {
        const int32_t i = static_cast<int32_t>(k);
        // One missing frame anywhere in the window refuses the decision, as a partial window could
        // give a state that depends on request order.
        if (!isKept(clip, i)) return false;
        costs[count++] = costsOfFrame(clip.paired[i] != 0, clip.evidence[i]);
      }
      // The last argument is frame n's place within the window: if the window starts at frame 5,
      // frame 8 is entry 3.
      d.state = windowedState(costs, count, n - static_cast<int32_t>(w.first));
      d.measure = clip.evidence[n];
      d.combed = combedByEvidence(d.state, d.measure);
      return true;
    }
  }
  return false;
}

}  // namespace kelbrin
