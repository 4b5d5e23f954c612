#pragma once
// The look-ahead decision ("auto" mode): every frame's luma measured for how
// combed it is as it came and as either field-shifted composition
// (core/frame_evidence.h), and the choices made with hindsight over each
// frame's bounded window (core/lookahead_decision.h): the same decisions as
// the frameserver plug-ins give in any order.

#include <memory>

#include "tools/kelbrin/decide/filter_stage.h"

namespace kelbrin::tool {

// With setup.pluginMeasures the plug-in's decision also runs on every frame
// for its measures (comb sums and percentage) and state, reported beside the
// look-ahead's own (for --stats); it decides nothing here.
std::unique_ptr<Decider> makeLookAheadDecider(const DeciderSetup& setup);

}  // namespace kelbrin::tool
