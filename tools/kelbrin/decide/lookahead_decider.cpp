#include "tools/kelbrin/decide/lookahead_decider.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <deque>
#include <utility>
#include <vector>

#include "core/comb_energy.h"
#include "core/comb_evidence.h"
#include "core/frame_evidence.h"
#include "core/lookahead_decision.h"
#include "tools/kelbrin/decide/plugin_decider.h"
#include "tools/kelbrin/media/frame_converter.h"
#include "tools/kelbrin/media/pixel_formats.h"

namespace kelbrin::tool {
namespace {

// Luma as one plane of whole samples: plane 0 itself in planar YUV and gray
// formats, and in planar RGB, where plane 0 holds green (what the plug-ins
// measure on RGB); other RGB formats are made planar first, other YUV
// formats (packed, big-endian, ...) gray.
bool lumaIsPlaneZero(const AVFrame* frame) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
  if (!d || (d->flags & (AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_HWACCEL |
                         AV_PIX_FMT_FLAG_BE | AV_PIX_FMT_FLAG_FLOAT))) {
    return false;
  }
  const bool rgb = isRgb(static_cast<AVPixelFormat>(frame->format));
  const AVComponentDescriptor& y = d->comp[rgb ? 1 : 0];
  const int bytes = y.depth > 8 ? 2 : 1;
  return y.plane == 0 && y.offset == 0 && y.shift == 0 && y.step == bytes;
}

// What a frame whose luma is not plane 0 is made into.
AVPixelFormat lumaFormatOf(const AVFrame* frame) {
  const auto format = static_cast<AVPixelFormat>(frame->format);
  if (!isRgb(format)) return AV_PIX_FMT_GRAY8;
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  return d && d->comp[1].depth > 8 ? AV_PIX_FMT_GBRP16 : AV_PIX_FMT_GBRP;
}

class LookAheadDecider : public Decider {
 public:
  explicit LookAheadDecider(const DeciderSetup& setup)
      : late_(setup.late), pluginDecides_(setup.pluginDecides), subject_(setup.subject) {
    if (setup.pluginMeasures || setup.pluginDecides) {
      plugin_ = makePluginDecider(setup.settings, setup.reference, setup.subject);
    }
  }

  void analyse(const FrameToDecide& f) override {
    Decision d{kNormal, false, FrameMeasures{}};
    if (plugin_) {
      plugin_->analyse(f);
      Decision p{};
      if (plugin_->release(p)) {
        d.measured = p.measured;
        d.measures = p.measures;
        d.pluginState = p.state;
        if (pluginDecides_) {
          d.state = p.state;
          d.choice = p.choice;
        }
      }
    }
    // A lost frame tells nothing: it follows its neighbours (and repeats the
    // last output anyway). A frame without a previous frame has no
    // composition but an interpolated one, whose lines no source frame has:
    // it stays as it came.
    FrameMeasure m = lostMeasure();
    if (f.frame) {
      d.lookAheadMeasured = true;
      FramePtr luma = lumaOf(f.frame);
      const bool paired = !f.noPrevious && previous_ && previous_->width == luma->width &&
                          previous_->height == luma->height && previous_->format == luma->format;
      m = paired ? measure(luma.get(), previous_.get()) : unpairedMeasure();
      previous_ = std::move(luma);
    }
    d.lookAhead = m;
    waiting_.push_back(d);
    measures_.push_back(m);
    ++frames_;
    // Until the end the window of every frame reaches kDecisionLag ahead.
    decideWhile(INT64_MAX, [&](int64_t n) { return n + kDecisionLag < frames_; });
  }

  void flush() override {
    decideWhile(frames_, [](int64_t) { return true; });
  }

 private:
  FramePtr lumaOf(const AVFrame* frame) {
    if (lumaIsPlaneZero(frame)) return refFrame(frame);
    return converter_.convert(frame, lumaFormatOf(frame), frame->width, frame->height,
                              ColourTarget{}, subject_);
  }

  FrameMeasure measure(const AVFrame* current, const AVFrame* previous) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(current->format));
    const int32_t depth = d->comp[isRgb(static_cast<AVPixelFormat>(current->format)) ? 1 : 0].depth;
    const int32_t rowBytes = current->width * (depth > 8 ? 2 : 1), h = current->height;
    work_.resize((frameEvidenceWorkBytes(rowBytes, h, depth) + 7) / 8);
    const PlaneView now{current->data[0], rowBytes, h, current->linesize[0]};
    const PlaneView before{previous->data[0], rowBytes, h, previous->linesize[0]};
    return frameMeasureOf(measureFrameEvidence(now, before, depth, work_.data()),
                          combBlockCount(current->width, h));
  }

  // Decides the waiting frames, oldest first, while `ready(frame)` says
  // their windows are complete in a clip of `clipFrames` frames.
  template <class Ready>
  void decideWhile(int64_t clipFrames, Ready ready) {
    while (!waiting_.empty() && ready(decided_)) {
      const FrameWindow w = decisionWindowOf(decided_, clipFrames);
      FrameMeasure window[kMaxDecisionWindow];
      int32_t count = 0;
      for (int64_t k = w.first; k <= w.last; ++k) window[count++] = measures_[k - measuresFirst_];
      Decision d = waiting_.front();
      waiting_.pop_front();
      const WindowDecision made =
          decideInWindow(window, count, static_cast<int32_t>(decided_ - w.first), late_);
      if (!pluginDecides_) {
        d.choice = made.choice;
        d.state = made.choice == kAsItCame ? kNormal : kShifted;
      }
      d.lookAheadChoice = made.choice;
      d.kind = made.kind;
      d.margin = made.margin;
      ready_.push_back(d);
      ++decided_;
      // Later windows start at most kDecisionHistory frames back.
      while (measuresFirst_ + kDecisionHistory < decided_) {
        measures_.pop_front();
        ++measuresFirst_;
      }
    }
  }

  LateField late_;
  bool pluginDecides_;
  std::string subject_;
  std::unique_ptr<Decider> plugin_;
  std::deque<FrameMeasure> measures_;  // of frames measuresFirst_ on
  int64_t measuresFirst_ = 0;
  int64_t frames_ = 0;   // analysed
  int64_t decided_ = 0;  // frames whose choice is taken
  FramePtr previous_;    // the last frame's luma
  FrameConverter converter_;
  std::vector<uint64_t> work_;
  std::deque<Decision> waiting_;  // measured, not yet decided
};

}  // namespace

std::unique_ptr<Decider> makeLookAheadDecider(const DeciderSetup& setup) {
  return std::make_unique<LookAheadDecider>(setup);
}

}  // namespace kelbrin::tool
