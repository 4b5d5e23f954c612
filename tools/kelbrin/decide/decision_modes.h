#pragma once
// Every way the tool decides frames (--decide), one row each: its name, what
// its decisions carry, and its decider. A new mode is one more DecisionMode
// and one more row here.

#include <memory>
#include <string>
#include <vector>

#include "core/shift_settings.h"
#include "tools/kelbrin/decide/decision_mode.h"
#include "tools/kelbrin/decide/filter_stage.h"

namespace kelbrin::tool {

struct DecisionModeRow {
  DecisionMode mode;
  const char* name;  // as --decide takes it and the plot names it
  // Its decisions carry LookAheadMeasures and the plug-in rule's state: more
  // --stats columns, the evidence and the rule's band in the plot, and the
  // summary's doubts.
  bool lookAhead;
  // The plug-in's settings decide: --start-shifted, --engage and --revert
  // apply, and the plot's axis reaches the thresholds.
  bool pluginSettings;
  // --late chooses which compositions it may take.
  bool lateField;
  std::unique_ptr<Decider> (*make)(const DeciderSetup& setup);
};

// In the order --help names them; the first is the default.
const std::vector<DecisionModeRow>& decisionModes();
const DecisionModeRow& decisionModeOf(DecisionMode mode);

}  // namespace kelbrin::tool
