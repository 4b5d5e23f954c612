#pragma once
// How frames are decided: with hindsight over a window (the default), or as
// the plug-in decides them, frame by frame. The rest of each mode is its row
// in decision_modes.h.

namespace kelbrin::tool {

enum class DecisionMode { kAuto, kPlugin };

}  // namespace kelbrin::tool
