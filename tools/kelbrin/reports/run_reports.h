#pragma once
// What a run reports beside its output video, gathered from its decisions in
// frame order: the plug-in settings whose rule comes closest to them
// (--suggest), a complete AviSynth script that rebuilds the repaired video
// (--avs) and a picture of the run (--plot).

#include <cstdint>
#include <memory>
#include <string>

#include "tools/kelbrin/decide/filter_run.h"
#include "tools/kelbrin/files/run_files.h"
#include "tools/kelbrin/options.h"
#include "tools/kelbrin/reports/avs_script.h"
#include "tools/kelbrin/reports/plot.h"
#include "tools/kelbrin/reports/suggest.h"

namespace kelbrin::tool {

class RunReports {
 public:
  // Throws ToolError, naming the plot, when it cannot be drawn: a name
  // without .svg, .png or .pdf, or a build without cairo.
  explicit RunReports(const Options& options);

  // Whether the decisions must carry the plug-in's measures: its percentage
  // is what the suggestion and the plot are made of.
  bool needsPluginMeasures() const { return suggester_ || plotting_; }

  // Before the input is opened: throws ToolError, naming the AviSynth script,
  // when no script can name the input.
  void checkInputName() const;
  // Before the first frame, with the input's picture as the script's source
  // filter reads it: throws ToolError, naming the input, when AviSynth cannot
  // hold it.
  void checkPicture(int32_t height, AvsFormat format);

  // The decision of frame `frame`, for frames 0, 1, ... in order. A frame
  // nothing was measured on (lost by the decoder) keeps its state: every
  // candidate setting holds its own, as the plug-in's decision does, and the
  // plot repeats the last measured percentage (0 before any).
  void frame(int64_t frame, const Decision& decision);

  // "Config(0, 160, 130, 0): 3 of 300 frames decided differently"; empty
  // without --suggest.
  std::string suggestion() const;

  // Writes the AviSynth script and the plot into the run's files, before
  // they are committed. Throws ToolError naming the file that cannot be made
  // (a script of no frames, a plot memory ran out for).
  void write(RunFiles& files) const;

 private:
  const Options& options_;
  std::unique_ptr<SettingsSuggester> suggester_;  // about 290 kB: only with --suggest
  bool plotting_;
  PlotFormat plotFormat_ = PlotFormat::kSvg;
  PlotRecord plot_;
  float lastRatio_ = 0.0f;  // of the last measured frame
  AvsScriptPlan plan_;
  int32_t height_ = 0;
  AvsFormat format_ = AvsFormat::kYuv;
};

// The input as a file name: the run's input without FFmpeg's "file:"; for
// the built-in sample, the file it is written to for the AviSynth script
// (empty without one).
std::string inputFileName(const Options& options);

}  // namespace kelbrin::tool
