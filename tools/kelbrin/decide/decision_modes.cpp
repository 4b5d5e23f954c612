/*
 * Holds the table that ties each decision mode to its name, its traits and the function that makes
 * its decider; decisionModeOf() searches it by mode.
 */
#include "tools/kelbrin/decide/decision_modes.h"

#include "tools/kelbrin/decide/lookahead_decider.h"

namespace kelbrin::tool {
namespace {

std::unique_ptr<Decider> makePlugin(bool, const ShiftSettings& settings, bool reference,
                                    const std::string& subject) {
  // Its decisions are the plug-in's: they carry its measures anyway.
  return makePluginDecider(settings, reference, subject);
}

}  // namespace

const std::vector<DecisionModeRow>& decisionModes() {
  static const std::vector<DecisionModeRow> modes = {
      {DecisionMode::kAuto, "auto", /*lookAhead=*/true, /*pluginSettings=*/false,
       makeLookAheadDecider},
      {DecisionMode::kPlugin, "plugin", /*lookAhead=*/false, /*pluginSettings=*/true, makePlugin},
  };
  return modes;
}

const DecisionModeRow& decisionModeOf(DecisionMode mode) {
  for (const DecisionModeRow& row : decisionModes()) {
    if (row.mode == mode) return row;
  }
  // A mode without a row gets the first one, auto, so the reference returned is valid for any
  // value.
  return decisionModes().front();
}

}  // namespace kelbrin::tool
