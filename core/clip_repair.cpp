#include "core/clip_repair.h"

#include <cstdlib>
#include <new>
#include <thread>

namespace kelbrin {
namespace {

// A work block of the clip's size (aligned for 64-bit words: malloc's
// alignment), zeroed when new, a kept one where there is one; null when out
// of memory.
void* takeWork(ClipRepair& clip) {
  {
    std::lock_guard<std::mutex> hold(clip.workLock);
    if (clip.keptCount > 0) return clip.keptWork[--clip.keptCount];
  }
  return std::calloc(clip.workBytes + 8, 1);  // never a request of no bytes
}

void giveBackWork(ClipRepair& clip, void* work) {
  {
    std::lock_guard<std::mutex> hold(clip.workLock);
    if (clip.keptCount < kKeptWork) {
      clip.keptWork[clip.keptCount++] = work;
      return;
    }
  }
  std::free(work);
}

int32_t parityOf(const ClipRepair& clip, const SourceFrame& frame) {
  return parityOfFieldBased(frame.fieldBased, clip.fallbackParity);
}

// Source frames in frame order, each measured against the one before it:
// the frame before is taken only where the last one taken is not it.
struct Pairs {
  const FrameSource& source;
  SourceFrame previous{};
  SourceFrame current{};
  bool hasPrevious = false;

  // Frames k - 1 (k > 0) and k into previous and current.
  bool take(int32_t k) {
    if (k > 0 && !(hasPrevious && previous.number == k - 1)) {
      drop();
      if (!source.take(source.context, k - 1, previous)) return false;
      previous.number = k - 1;
      hasPrevious = true;
    }
    if (!source.take(source.context, k, current)) return false;
    current.number = k;
    return true;
  }
  // The current frame becomes the previous one.
  void advance() {
    drop();
    previous = current;
    hasPrevious = true;
  }
  void drop() {
    if (hasPrevious) source.release(source.context, previous);
    hasPrevious = false;
  }
};

// auto: the measures frame n's window still lacks.
RepairStatus measureWindow(ClipRepair& clip, int32_t n, const FrameSource& source, void* work) {
  int32_t missing[kMaxDecisionWindow];
  const int32_t count = framesToMeasure(*clip.decisions, n, missing, kMaxDecisionWindow);
  Pairs pairs{source};
  for (int32_t i = 0; i < count; ++i) {
    const int32_t k = missing[i];
    if (k == 0) {
      keepMeasure(*clip.decisions, 0, unpairedMeasure());
      continue;
    }
    if (!pairs.take(k)) {
      pairs.drop();
      return RepairStatus::kNoSource;
    }
    keepMeasure(*clip.decisions, k,
                pictureMeasure(pairs.current.picture, pairs.previous.picture, work, k));
    pairs.advance();
  }
  pairs.drop();
  return RepairStatus::kDone;
}

// plugin: frame k's percentage, from pairs' frames.
void keepRatioOf(ClipRepair& clip, int32_t k, const Pairs& pairs, void* work) {
  const float ratio =
      picturePluginRatio(pairs.current.picture, k > 0 ? &pairs.previous.picture : nullptr, k,
                         parityOf(clip, pairs.current), work);
  keepRatio(*clip.decisions, k, ratio);
}

// plugin: the scan's percentages in frame order until it covers frame n,
// holding two frames at a time.
RepairStatus scanTo(ClipRepair& clip, int32_t n, const FrameSource& source, void* work) {
  const ClipDecisions& d = *clip.decisions;
  Pairs pairs{source};
  while (scannedFrames(d) <= n) {
    const int32_t k = firstUnmeasured(d, scannedFrames(d));
    if (k > n) {
      // Other threads keep the frames up to n: the scan reaches n once they
      // have.
      std::this_thread::yield();
      continue;
    }
    if (!pairs.take(k)) {
      pairs.drop();
      return RepairStatus::kNoSource;
    }
    keepRatioOf(clip, k, pairs, work);
    pairs.advance();
  }
  pairs.drop();
  return RepairStatus::kDone;
}

}  // namespace

ClipRepair* createClipRepair(const HostPicture& format, int32_t frames,
                             const RepairOptions& options, int32_t hostParity,
                             const uint8_t* table) {
  ClipRepair* clip = new (std::nothrow) ClipRepair{};
  if (!clip) return nullptr;
  clip->decisions = createClipDecisions(options.mode, frames, options.settings,
                                        lateFieldOfParity(options.orderParity), table,
                                        table ? table + frames : nullptr);
  if (!clip->decisions) {
    delete clip;
    return nullptr;
  }
  clip->format = format;
  for (PlaneView& plane : clip->format.planes) plane = PlaneView{nullptr, 0, 0, 0};
  clip->fallbackParity = options.orderParity >= 0 ? options.orderParity
                         : hostParity >= 0        ? hostParity
                                                  : defaultParity(format.height);
  clip->workBytes = pictureWorkBytes(clip->format, options.mode);
  return clip;
}

void destroyClipRepair(ClipRepair* clip) {
  if (!clip) return;
  destroyClipDecisions(clip->decisions);
  for (int32_t i = 0; i < clip->keptCount; ++i) std::free(clip->keptWork[i]);
  delete clip;
}

int32_t framesNeeded(const ClipRepair& clip, int32_t n, int32_t* wanted) {
  int32_t size = 0;
  if (clip.decisions->mode == ClipMode::kAuto) {
    int32_t measure[kMaxDecisionWindow];
    const int32_t count = framesToMeasure(*clip.decisions, n, measure, kMaxDecisionWindow);
    for (int32_t i = 0; i < count; ++i) {
      if (measure[i] > 0) wanted[size++] = measure[i] - 1;
      wanted[size++] = measure[i];
    }
  }
  if (n > 0) wanted[size++] = n - 1;
  wanted[size++] = n;
  // Insertion sort and unique: a few dozen entries, nearly in order.
  for (int32_t i = 1; i < size; ++i) {
    for (int32_t j = i; j > 0 && wanted[j - 1] > wanted[j]; --j) {
      const int32_t t = wanted[j];
      wanted[j] = wanted[j - 1];
      wanted[j - 1] = t;
    }
  }
  int32_t unique = 0;
  for (int32_t i = 0; i < size; ++i) {
    if (unique == 0 || wanted[unique - 1] != wanted[i]) wanted[unique++] = wanted[i];
  }
  return unique;
}

RepairStatus measureSpan(ClipRepair& clip, int32_t first, int32_t end, const FrameSource& source) {
  if (clip.decisions->mode != ClipMode::kPlugin) return RepairStatus::kDone;
  void* work = takeWork(clip);
  if (!work) return RepairStatus::kNoMemory;
  Pairs pairs{source};
  RepairStatus status = RepairStatus::kDone;
  // Frames measured already (a span asked for again) are stepped over.
  for (int32_t k = firstUnmeasured(*clip.decisions, first); k < end;
       k = firstUnmeasured(*clip.decisions, k + 1)) {
    if (!pairs.take(k)) {
      status = RepairStatus::kNoSource;
      break;
    }
    keepRatioOf(clip, k, pairs, work);
    pairs.advance();
  }
  pairs.drop();
  giveBackWork(clip, work);
  return status;
}

RepairStatus repairFrame(ClipRepair& clip, int32_t n, const FrameSource& source,
                         const FrameOutput& output, FrameDecision& decision, int32_t& parity) {
  const ClipMode mode = clip.decisions->mode;
  if (mode != ClipMode::kStats) {
    void* work = takeWork(clip);
    if (!work) return RepairStatus::kNoMemory;
    const RepairStatus measured = mode == ClipMode::kAuto ? measureWindow(clip, n, source, work)
                                                          : scanTo(clip, n, source, work);
    giveBackWork(clip, work);
    if (measured != RepairStatus::kDone) return measured;
  }
  while (!decisionOf(*clip.decisions, n, decision)) {
    // Every measure the decision reads is kept or being kept by another
    // thread, which finishes in a moment.
    std::this_thread::yield();
  }
  SourceFrame current{};
  if (!source.take(source.context, n, current)) return RepairStatus::kNoSource;
  parity = decision.parity >= 0 ? decision.parity : parityOf(clip, current);
  const bool shifted = decision.state == kShifted;
  // The previous frame goes into the composition only.
  SourceFrame previous{};
  const bool needsPrevious = n > 0 && shifted;
  if (needsPrevious && !source.take(source.context, n - 1, previous)) {
    source.release(source.context, current);
    return RepairStatus::kNoSource;
  }
  const bool share = !shifted && output.canShare;
  HostPicture written{};
  RepairStatus status = RepairStatus::kDone;
  if (!output.make(output.context, current, share, written)) {
    status = RepairStatus::kNoMemory;
  } else if (!share) {
    writeRepaired(current.picture, needsPrevious ? &previous.picture : nullptr, decision, mode,
                  parity, written);
  }
  if (needsPrevious) source.release(source.context, previous);
  source.release(source.context, current);
  return status;
}

int32_t heldFramesFor(ClipMode mode) {
  // auto: frame n + lag is measured against n + lag - 1 while n and n - 1
  // are output; the others: the scan's pair and the output's.
  return mode == ClipMode::kAuto ? kDecisionLag + 3 : 3;
}

namespace {

// Frame k if a slot holds it, given one more user; under the lock.
bool useHeld(HeldFrames& held, int32_t k, SourceFrame& frame) {
  for (int32_t i = 0; i < held.room; ++i) {
    HeldFrames::Slot& slot = held.slots[i];
    if (slot.full && slot.frame.number == k) {
      ++slot.users;
      frame = slot.frame;
      frame.heldSlot = i;
      return true;
    }
  }
  return false;
}

bool takeHeld(void* context, int32_t k, SourceFrame& frame) {
  HeldFrames& held = *static_cast<HeldFrames*>(context);
  {
    std::lock_guard<std::mutex> hold(held.lock);
    if (useHeld(held, k, frame)) return true;
  }
  SourceFrame taken{};
  if (!held.inner.take(held.inner.context, k, taken)) return false;
  taken.number = k;
  taken.heldSlot = -1;
  SourceFrame dropped{};
  bool drop = false;
  {
    std::lock_guard<std::mutex> hold(held.lock);
    HeldFrames::Slot* chosen = nullptr;
    if (useHeld(held, k, frame)) {
      // Another thread took it meanwhile: theirs is held, ours goes back.
      dropped = taken;
      drop = true;
    }
    for (int32_t i = 0; i < held.room && !drop; ++i) {
      HeldFrames::Slot& slot = held.slots[i];
      if (!slot.full) {
        if (!chosen || chosen->full) chosen = &slot;
        continue;
      }
      if (slot.users > 0 || (chosen && !chosen->full)) continue;
      const int32_t m = slot.frame.number;
      if (!chosen) {
        chosen = &slot;
        continue;
      }
      const int32_t c = chosen->frame.number;
      // Behind k before ahead of it; the farthest first.
      const bool better = m < k ? (c > k || m < c) : (c > k && m > c);
      if (better) chosen = &slot;
    }
    if (!drop) {
      frame = taken;
      if (chosen) {
        if (chosen->full) {
          dropped = chosen->frame;
          drop = true;
        }
        *chosen = HeldFrames::Slot{true, 1, taken};
        frame.heldSlot = static_cast<int32_t>(chosen - held.slots);
      }
    }
  }
  if (drop) held.inner.release(held.inner.context, dropped);
  return true;
}

void releaseHeld(void* context, const SourceFrame& frame) {
  HeldFrames& held = *static_cast<HeldFrames*>(context);
  if (frame.heldSlot < 0) {
    held.inner.release(held.inner.context, frame);  // it passed through unheld
    return;
  }
  std::lock_guard<std::mutex> hold(held.lock);
  --held.slots[frame.heldSlot].users;
}

}  // namespace

void initHeldFrames(HeldFrames& held, const FrameSource& inner, int32_t room) {
  held.inner = inner;
  held.room = room < 0 ? 0 : room > kMaxHeldFrames ? kMaxHeldFrames : room;
  for (HeldFrames::Slot& slot : held.slots) slot = HeldFrames::Slot{false, 0, SourceFrame{}};
}

FrameSource heldSource(HeldFrames& held) {
  return FrameSource{&held, takeHeld, releaseHeld};
}

void dropHeldFrames(HeldFrames& held) {
  std::lock_guard<std::mutex> hold(held.lock);
  for (int32_t i = 0; i < held.room; ++i) {
    HeldFrames::Slot& slot = held.slots[i];
    if (slot.full) held.inner.release(held.inner.context, slot.frame);
    slot = HeldFrames::Slot{false, 0, SourceFrame{}};
  }
}

}  // namespace kelbrin
