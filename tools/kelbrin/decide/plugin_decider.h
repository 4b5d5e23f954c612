#pragma once
// The plug-in's decision in the tool, frame by frame.

#include <memory>
#include <string>

#include "core/shift_settings.h"
#include "tools/kelbrin/decide/filter_stage.h"

namespace kelbrin::tool {

// The plug-in's decision ("plugin" mode): each frame's planes made the
// module's 32-bit pixels by the core, as the frameserver plug-ins make them
// (core/module_pixels.h; bgr0 frames as they are, formats the plug-ins do
// not take converted to one they do first), stored bottom-up, and run
// through the frame procedure with the plug-in's per-instance state.
// Decides at once.
std::unique_ptr<Decider> makePluginDecider(const ShiftSettings& settings, bool reference,
                                           const std::string& subject);

}  // namespace kelbrin::tool
