#include "tools/kelbrin/decide/lookahead_decider.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <deque>
#include <utility>
#include <vector>

#include "core/comb_energy.h"
#include "core/comb_evidence.h"
#include "core/lookahead_decision.h"
#include "tools/kelbrin/media/pixel_formats.h"

namespace kelbrin::tool {
namespace {

// What Shifted costs at a frame that has no previous frame: more than any
// path of evidence over the window can save.
constexpr double kNeverShifted = 1e9;

// Luma as one plane of whole samples: plane 0 itself in planar YUV and gray
// formats; otherwise (RGB, packed YUV) the frame converted to 8-bit gray.
bool lumaIsPlaneZero(const AVFrame* frame) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
  if (!d || isRgb(static_cast<AVPixelFormat>(frame->format))) return false;
  if (d->flags & (AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_HWACCEL |
                  AV_PIX_FMT_FLAG_BE | AV_PIX_FMT_FLAG_FLOAT)) {
    return false;
  }
  const AVComponentDescriptor& y = d->comp[0];
  const int bytes = y.depth > 8 ? 2 : 1;
  return y.plane == 0 && y.offset == 0 && y.shift == 0 && y.step == bytes;
}

class LookAheadDecider : public Decider {
 public:
  LookAheadDecider(bool pluginMeasures, const ShiftSettings& settings, bool reference,
                   const std::string& subject)
      : subject_(subject) {
    if (pluginMeasures) plugin_ = makePluginDecider(settings, reference, subject);
    resetDecision(decision_);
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
      }
    }
    double evidence = 0.0;
    // A frame without a previous frame has no composition but an
    // interpolated one, whose lines no source frame has: it stays as it came.
    bool unpaired = false;
    if (f.frame) {
      d.lookAheadMeasured = true;
      FramePtr luma = lumaOf(f.frame);
      const bool paired = !f.noPrevious && previous_ && previous_->width == luma->width &&
                          previous_->height == luma->height && previous_->format == luma->format;
      if (paired) {
        const CombEvidence e = measure(luma.get(), previous_.get());
        d.lookAhead =
            LookAheadMeasures{e.sourceEnergy, e.shiftedEnergy, e.extremes, e.agreement, e.evidence};
        evidence = e.evidence;
      }
      unpaired = !paired;
      previous_ = std::move(luma);
    }
    waiting_.push_back(d);
    // A lost frame tells nothing: it follows its neighbours (and repeats the
    // last output anyway).
    const StateCosts costs = unpaired ? StateCosts{0.0, kNeverShifted} : costsOfEvidence(evidence);
    uint8_t states[kMaxDecisionLag + 1];
    take(pushFrameCosts(decision_, costs, states), states);
  }

  void flush() override {
    uint8_t states[kMaxDecisionLag + 1];
    take(finishDecisions(decision_, states), states);
  }

 private:
  FramePtr lumaOf(const AVFrame* frame) {
    if (lumaIsPlaneZero(frame)) return refFrame(frame);
    return converter_.convert(frame, AV_PIX_FMT_GRAY8, frame->width, frame->height, ColourTarget{},
                              subject_);
  }

  CombEvidence measure(const AVFrame* current, const AVFrame* previous) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(current->format));
    const int32_t depth = d->comp[0].depth;
    const int32_t sampleBytes = depth > 8 ? 2 : 1;
    const int32_t w = current->width, h = current->height;
    const size_t blocks = static_cast<size_t>(combBlockCount(w, h));
    source_.resize(blocks);
    shifted_.resize(blocks);
    scratch_.resize(2 * static_cast<size_t>(combExtremesOf(static_cast<int32_t>(blocks))));
    const PlaneView now{current->data[0], w * sampleBytes, h, current->linesize[0]};
    const PlaneView before{previous->data[0], w * sampleBytes, h, previous->linesize[0]};
    // Seen top row first, the plug-in's even stored rows are those of the
    // parity of h - 1.
    combEnergyBlocks(now, before, (h - 1) % 2, sampleBytes, combShiftFor(depth), source_.data(),
                     shifted_.data());
    return combEvidenceOf(source_.data(), shifted_.data(), static_cast<int32_t>(blocks),
                          combMeasuredBits(depth), scratch_.data());
  }

  void take(int32_t n, const uint8_t* states) {
    for (int32_t i = 0; i < n; ++i) {
      Decision d = waiting_.front();
      waiting_.pop_front();
      d.state = states[i];
      ready_.push_back(d);
    }
  }

  std::string subject_;
  std::unique_ptr<Decider> plugin_;
  LookaheadDecision decision_;
  FramePtr previous_;  // the last frame's luma
  FrameConverter converter_;
  std::vector<uint32_t> source_, shifted_;
  std::vector<int64_t> scratch_;
  std::deque<Decision> waiting_;  // measured, state not yet decided
};

}  // namespace

std::unique_ptr<Decider> makeLookAheadDecider(bool pluginMeasures, const ShiftSettings& settings,
                                              bool reference, const std::string& subject) {
  return std::make_unique<LookAheadDecider>(pluginMeasures, settings, reference, subject);
}

}  // namespace kelbrin::tool
