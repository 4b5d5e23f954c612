/*
 * Holds each frame in a queue until the decider has settled it, then builds and emits its output.
 * Decisions may lag behind frames, so both sides are queues in the same order and are matched
 * front to front. Packets bypass the queue. finish must come after the last push, or frames still
 * waiting are not output.
 */
#include "tools/kelbrin/decide/filter_stage.h"

#include <cstdint>
#include <utility>

#include "tools/kelbrin/decide/field_compose.h"
#include "tools/kelbrin/media/pixel_formats.h"

namespace kelbrin::tool {

const char* stateName(uint8_t state) {
  return state ? "Shifted" : "Normal";
}

bool Decider::release(Decision& decision) {
  if (ready_.empty()) return false;
  decision = ready_.front();
  ready_.pop_front();
  return true;
}

FilterStage::FilterStage(RunSetup& setup, std::unique_ptr<Decider> decider)
    : setup_(setup), decider_(std::move(decider)) {}

void FilterStage::push(MediaItem item, const Emit& emit) {
  if (item.kind == MediaItem::Kind::kPacket) {
    emit(std::move(item));
    return;
  }
  // Lost frames leave haveSource_ alone, so the first frame really decoded is still told it has no
  // previous one.
  const bool noPrevious = item.afterChange || !haveSource_;
  decider_->analyse(FrameToDecide{item.frame.get(), noPrevious});
  Pending pending;
  if (item.frame) {
    haveSource_ = true;
    // Without output only the decider needs the frames, and it keeps its own.
    if (setup_.composeOutput) {
      // After a lost frame this is still the last decoded one: with A, lost, C, frame C is paired
      // with A.
      if (!noPrevious) pending.previous = std::move(lastSource_);
      lastSource_ = refFrame(item.frame.get());
    }
  }
  pending.item = std::move(item);
  // Queued before releasing, since a decision may already be ready for this very frame.
  pending_.push_back(std::move(pending));
  release(emit);
}

void FilterStage::finish(const Emit& emit) {
  // Flushing makes the remaining decisions ready; only then can release empty the queue.
  decider_->flush();
  release(emit);
}

void FilterStage::release(const Emit& emit) {
  Decision decision;
  // The queue is tested first so that no decision is taken off without a frame to go with it.
  while (!pending_.empty() && decider_->release(decision)) {
    Pending pending = std::move(pending_.front());
    pending_.pop_front();
    decision.lost = !pending.item.frame;
    output(std::move(pending), decision, emit);
  }
}

void FilterStage::output(Pending pending, const Decision& d, const Emit& emit) {
  const int64_t n = frames_++;
  if (setup_.decided) setup_.decided(n, d);

  MediaItem& item = pending.item;
  if (setup_.composeOutput) {
    FramePtr out;
    // Frames lost before the first output emit nothing, yet they are numbered and reported.
    if (!item.frame) {
      // Lost by the decoder: the last output again, so that frame numbers
      // and timing keep following the source.
      if (lastOutput_) out = refFrame(lastOutput_.get());
    } else if (d.state) {
      out = composeShiftedFrame(item.frame.get(), pending.previous.get(), parityOfChoice(d.choice),
                                pool_, setup_.subject);
      if (setup_.settings.showState) paintStateRow(out.get(), true);
    } else if (setup_.settings.showState) {
      // Painting needs a copy here, as the decoded frame may also be the next one's previous; a
      // composed frame is already new.
      out = copyFrame(item.frame.get(), pool_, setup_.subject);
      paintStateRow(out.get(), false);
    } else {
      out = std::move(item.frame);
    }
    // Interlaced video left as it came keeps its field order; every other
    // frame is one picture.
    if (out && !(d.kind == FrameKind::kVideo && d.choice == kAsItCame)) markProgressive(out.get());
    if (out) {
      lastOutput_ = refFrame(out.get());
      MediaItem result;
      result.frame = std::move(out);
      result.pts = item.pts;
      emit(std::move(result));
    }
  }
  // frames_ is already raised: frame 0 reports 1 done.
  if (setup_.progress) setup_.progress(frames_);
}

}  // namespace kelbrin::tool
