#pragma once
// The look-ahead decision ("auto" mode): every frame's luma measured for how
// combed it is as it came and as its field-shifted composition
// (core/comb_energy.h, core/comb_evidence.h), and the states chosen with
// hindsight over each frame's bounded window (core/lookahead_decision.h):
// the same decisions as the frameserver plug-ins give in any order.

#include <memory>
#include <string>

#include "core/shift_settings.h"
#include "tools/kelbrin/decide/filter_run.h"

namespace kelbrin::tool {

// `pluginMeasures`: also run the plug-in's decision on every frame for its
// measures (comb sums and percentage) and state, reported beside the
// look-ahead's own (for --stats); it decides nothing here. `settings` and
// `reference` are its settings then.
std::unique_ptr<Decider> makeLookAheadDecider(bool pluginMeasures, const ShiftSettings& settings,
                                              bool reference, const std::string& subject);

}  // namespace kelbrin::tool
