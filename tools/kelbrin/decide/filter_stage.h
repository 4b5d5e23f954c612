#pragma once
// The filter stage: every frame decided, then output in the frames' own pixel
// format: the decoded frame itself (Normal) or its field-shifted composition
// with the previous frame (Shifted). What is made of the decisions beside the
// video is fed from RunSetup::decided.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/frame_procedure.h"
#include "core/lookahead_decision.h"
#include "core/shift_settings.h"
#include "tools/kelbrin/media/av_types.h"
#include "tools/kelbrin/media/frame_converter.h"

namespace kelbrin::tool {

// What a decider is told about one frame.
struct FrameToDecide {
  const AVFrame* frame;  // null: lost by the decoder, nothing to measure
  bool noPrevious;       // the first frame, or the first after a change of picture
};

struct Decision {
  uint8_t state;  // kShifted: output re-paired, with `choice`'s field from the frame before
  bool measured;  // false for a lost frame: the state is carried over
  FrameMeasures measures;
  // What is output: the frame as it came, or which field comes from the
  // frame before (core/lookahead_decision.h).
  uint8_t choice = kAsItCame;
  // Set by the look-ahead decider: what the frame is, what it would output
  // and how firmly the frame's own evidence backs that, its measures
  // (lookAheadMeasured false for a lost frame), and the state the plug-in's
  // rule decided where it measured.
  FrameKind kind = FrameKind::kFilm;
  uint8_t lookAheadChoice = kAsItCame;
  float margin = 0;
  bool lookAheadMeasured = false;
  FrameMeasure lookAhead{};
  uint8_t pluginState = 0;
  // Set by the filter stage: lost by the decoder, so the output repeats the
  // last output frame.
  bool lost = false;
};

// Decides frames in order. A frame's decision may come some frames after the
// frame itself; the stage keeps those frames meanwhile.
class Decider {
 public:
  virtual ~Decider() = default;
  virtual void analyse(const FrameToDecide& frame) = 0;
  // No more frames: every decision still open is taken.
  virtual void flush() = 0;
  // The next decision in frame order, once it is taken.
  bool release(Decision& decision);

 protected:
  std::deque<Decision> ready_;  // taken, not yet released
};

// What the run's decider is made with.
struct DeciderSetup {
  ShiftSettings settings{};     // the plug-in's
  bool reference = false;       // the plug-in's plain scalar procedure
  bool pluginMeasures = false;  // the plug-in's measures are wanted even where it decides nothing
  bool pluginDecides = false;   // the plug-in's rule decides; the look-ahead only tells the kinds
  LateField late = LateField::kFind;  // the look-ahead's choices
  std::string subject;                // the input, for errors
};

struct RunSetup {
  ShiftSettings settings{};
  bool composeOutput = true;                         // false: decide only, emit no frames
  std::string subject;                               // the input's name, for errors
  std::function<void(int64_t framesDone)> progress;  // after every frame; may be empty
  // Every frame's decision, in frame order from frame 0; may be empty.
  std::function<void(int64_t frame, const Decision& decision)> decided;
};

class FilterStage {
 public:
  // Emits the output in input order: video items with the frame to encode,
  // and the packets passed through.
  using Emit = std::function<void(MediaItem)>;

  FilterStage(RunSetup& setup, std::unique_ptr<Decider> decider);
  void push(MediaItem item, const Emit& emit);
  void finish(const Emit& emit);
  // Frames decided so far.
  int64_t frames() const { return frames_; }

 private:
  struct Pending {
    MediaItem item;
    FramePtr previous;  // the frame it is composed with; null: none
  };
  void release(const Emit& emit);
  void output(Pending pending, const Decision& decision, const Emit& emit);

  RunSetup& setup_;
  std::unique_ptr<Decider> decider_;
  std::deque<Pending> pending_;
  bool haveSource_ = false;
  FramePtr lastSource_;  // the last decoded frame, when composing
  FramePtr lastOutput_;
  FramePool pool_;
  int64_t frames_ = 0;
};

const char* stateName(uint8_t state);  // "Normal" or "Shifted"

}  // namespace kelbrin::tool
