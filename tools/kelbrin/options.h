#pragma once
// Command line of the kelbrin tool.

#include <string>
#include <utility>
#include <vector>

#include "core/shift_settings.h"

namespace kelbrin::tool {

// How frames are decided: with hindsight over a window (the default), or as
// the plug-in decides them, frame by frame.
enum class DecisionMode { kAuto, kPlugin };

struct Options {
  std::string input;  // empty with demo
  // Defaults to kDemoOutput for the demo; empty when a file is only analysed
  // (no -o, with --stats, a script, --suggest or --plot).
  std::string output;
  bool demo = false;
  DecisionMode decide = DecisionMode::kAuto;
  ShiftSettings settings{};  // the plug-in's; its decision in kPlugin mode
  std::string scriptFile;    // empty: no segment script
  std::string statsFile;     // empty: no per-frame statistics
  bool suggest = false;      // print the plug-in settings closest to the decisions
  std::string avsFile;       // empty: no complete AviSynth script
  std::string plotFile;      // empty: no plot
  std::string codec;         // video encoder by FFmpeg's name; empty: the format's usual one
  std::vector<std::pair<std::string, std::string>> encoderOptions;  // in the order given
  bool noAudio = false;
  bool noSubtitles = false;
  bool noData = false;
  bool reference = false;  // the step-by-step scalar procedure instead of the fast one
  bool quiet = false;
  bool help = false;
  bool version = false;
};

constexpr const char* kDemoOutput = "kelbrin-demo.mkv";

// Fills `options` from the arguments; returns an error text, empty on success.
std::string parseOptions(int argc, const char* const* argv, Options& options);

std::string usageText();

}  // namespace kelbrin::tool
