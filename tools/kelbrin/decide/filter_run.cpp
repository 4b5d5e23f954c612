#include "tools/kelbrin/decide/filter_run.h"

#include <climits>
#include <cstdint>
#include <utility>

#include "core/host_picture.h"
#include "tools/kelbrin/decide/field_compose.h"
#include "tools/kelbrin/media/pixel_formats.h"

namespace kelbrin::tool {

const char* stateName(uint8_t state) {
  return state ? "Shifted" : "Normal";
}

namespace {

// A bgr0 frame as the host stores it: stored row 0 is the bottom picture row.
BitmapView hostView(const AVFrame* frame) {
  if (!frame) return BitmapView{nullptr, 0, 0, 0};
  return bottomUpView(reinterpret_cast<Pixel*>(frame->data[0]), frame->width, frame->height,
                      frame->linesize[0]);
}

// Rows are read as whole Pixel values, so the stride must be a multiple of 4 and the data aligned;
// other frames go through the converter.
bool usableAsIs(const AVFrame* frame) {
  return frame->format == AV_PIX_FMT_BGR0 && frame->linesize[0] % 4 == 0 &&
         reinterpret_cast<uintptr_t>(frame->data[0]) % alignof(Pixel) == 0;
}

class PluginDecider : public Decider {
 public:
  PluginDecider(const ShiftSettings& settings, bool reference, const std::string& subject)
      : settings_(settings),
        procedure_(reference ? processFrameReference : processFrame),
        subject_(subject) {}

  void analyse(const FrameToDecide& f) override {
    if (frameNumber_ > INT32_MAX) {
      throw ToolError(subject_, "more frames than a frame number can count");
    }
    const int32_t number = static_cast<int32_t>(frameNumber_++);
    if (!f.frame) {
      // Nothing to measure: the state holds, as it does for a frame that
      // decides nothing.
      Decision d{settings_.shifted, false, FrameMeasures{}};
      d.choice = d.state ? lastShiftedChoice_ : static_cast<uint8_t>(kAsItCame);
      ready_.push_back(d);
      return;
    }
    FramePtr current = usableAsIs(f.frame)
                           ? refFrame(f.frame)
                           : converter_.convert(f.frame, AV_PIX_FMT_BGR0, f.frame->width,
                                                f.frame->height, ColourTarget{}, subject_);
    if (f.noPrevious) previous_.reset();
    const int32_t w = current->width, h = current->height;
    scratch_.resize(static_cast<size_t>(w) * h);
    const BitmapView output =
        bottomUpView(scratch_.data(), w, h, static_cast<ptrdiff_t>(w) * sizeof(Pixel));
    BitmapView previous = hostView(previous_.get());
    previous.w = w;
    previous.h = h;
    FrameMeasures measures{};
    const uint8_t state = procedure_(hostView(current.get()), previous, output, number, settings_,
                                     previousRatio_, &measures);
    Decision d{state, true, measures};
    // The module takes the even stored rows of a bottom-up picture from the
    // frame before: rows of the parity of h - 1 seen top row first.
    d.choice = state ? choiceOfParity(defaultParity(h)) : static_cast<uint8_t>(kAsItCame);
    if (d.state) lastShiftedChoice_ = d.choice;
    ready_.push_back(d);
    previous_ = std::move(current);
  }

  void flush() override {}

 private:
  ShiftSettings settings_;
  decltype(&processFrame) procedure_;
  std::string subject_;
  // What the plug-in keeps per instance, kept here per run.
  float previousRatio_ = 0.0f;
  int64_t frameNumber_ = 0;
  uint8_t lastShiftedChoice_ = kBottomFromBefore;  // a lost frame's, while Shifted
  FramePtr previous_;                              // bgr0
  FrameConverter converter_;
  std::vector<Pixel> scratch_;  // the procedure's own output, unused
};

}  // namespace

// Returns false and leaves `decision` untouched when nothing is ready.
bool Decider::release(Decision& decision) {
  if (ready_.empty()) return false;
  decision = ready_.front();
  ready_.pop_front();
  return true;
}

std::unique_ptr<Decider> makePluginDecider(const ShiftSettings& settings, bool reference,
                                           const std::string& subject) {
  return std::make_unique<PluginDecider>(settings, reference, subject);
}

FilterStage::FilterStage(RunSetup& setup, std::unique_ptr<Decider> decider)
    : setup_(setup), decider_(std::move(decider)) {}

void FilterStage::push(MediaItem item, const Emit& emit) {
  if (item.kind == MediaItem::Kind::kPacket) {
    emit(std::move(item));
    return;
  }
  // Tests haveSource_, not lastSource_, which stays null when no output is composed.
  const bool noPrevious = item.afterChange || !haveSource_;
  decider_->analyse(FrameToDecide{item.frame.get(), noPrevious});
  Pending pending;
  if (item.frame) {
    haveSource_ = true;
    // Without output only the decider needs the frames, and it keeps its own.
    if (setup_.composeOutput) {
      // A lost frame does not reach this step, so in A, lost, B the frame B is paired with A.
      // After a change of picture `previous` stays null and the composition interpolates.
      if (!noPrevious) pending.previous = std::move(lastSource_);
      lastSource_ = refFrame(item.frame.get());
    }
  }
  pending.item = std::move(item);
  pending_.push_back(std::move(pending));
  release(emit);
}

void FilterStage::finish(const Emit& emit) {
  decider_->flush();
  release(emit);
}

void FilterStage::release(const Emit& emit) {
  Decision decision;
  // The queue is tested first, so no decision is taken without a frame to go with it.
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
    if (!item.frame) {
      // Lost by the decoder: the last output again, so that frame numbers
      // and timing keep following the source.
      if (lastOutput_) out = refFrame(lastOutput_.get());
    } else if (d.state) {
      out = composeShiftedFrame(item.frame.get(), pending.previous.get(), parityOfChoice(d.choice),
                                pool_, setup_.subject);
      if (setup_.settings.showState) paintStateRow(out.get(), true);
    } else if (setup_.settings.showState) {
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
  if (setup_.progress) setup_.progress(frames_);
}

}  // namespace kelbrin::tool
