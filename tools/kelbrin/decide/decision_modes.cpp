#include "tools/kelbrin/decide/decision_modes.h"

#include "tools/kelbrin/decide/lookahead_decider.h"

namespace kelbrin::tool {
namespace {

std::unique_ptr<Decider> makePlugin(const DeciderSetup& setup) {
  // The plug-in's rule decides; the look-ahead beside it tells what the
  // video is.
  DeciderSetup both = setup;
  both.pluginDecides = true;
  return makeLookAheadDecider(both);
}

}  // namespace

const std::vector<DecisionModeRow>& decisionModes() {
  static const std::vector<DecisionModeRow> modes = {
      {DecisionMode::kAuto, "auto", /*lookAhead=*/true, /*pluginSettings=*/false,
       /*lateField=*/true, makeLookAheadDecider},
      {DecisionMode::kPlugin, "plugin", /*lookAhead=*/false, /*pluginSettings=*/true,
       /*lateField=*/false, makePlugin},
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
