/*
 * Turns a run's decisions into up to three results, each switched on by its own option: a script
 * text, a drawn plot and a one-line settings suggestion. The constructor and the two check methods
 * throw ToolError for requests that cannot be met, frame() accumulates into the plan, the plot
 * record and the suggester, and write() and suggestion() turn these into output afterwards.
 * checkPicture() has to run before write(), which builds the script from the height and format
 * stored there. The options are held by reference, so they must outlive the object.
 */
#include "tools/kelbrin/reports/run_reports.h"

extern "C" {
#include <libavformat/avio.h>
}

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <limits>

#include "tools/kelbrin/files/output_paths.h"
#include "tools/kelbrin/media/frame.h"

namespace kelbrin::tool {

// checkInputName() and write() both get the name here, so the name checked is the one the script
// is given.
std::string inputFileName(const Options& options) {
  if (!options.demo) return localFileName(options.input);
  return options.avsFile.empty() ? std::string() : sampleFileFor(localFileName(options.avsFile));
}

RunReports::RunReports(const Options& options)
    : options_(options), plotting_(!options.plotFile.empty()) {
  if (plotting_) {
    if (!plotDrawingAvailable()) {
      throw ToolError(options.plotFile,
                      "cannot draw the plot: this kelbrin was built without cairo "
                      "(libcairo2-dev)");
    }
    // Also sets plotFormat_, which write() passes on to plotImage.
    if (!plotFormatOf(localFileName(options.plotFile), plotFormat_)) {
      throw ToolError(options.plotFile,
                      "a plot is written as SVG, PNG or PDF by its name's extension; name it "
                      ".svg, .png or .pdf");
    }
  }
  if (options.suggest) suggester_ = std::make_unique<SettingsSuggester>();
}

void RunReports::checkInputName() const {
  // The built-in sample is written to a file of the tool's own choosing.
  if (options_.avsFile.empty() || options_.demo) return;
  // The source filter reads a file; what FFmpeg reads through a protocol of
  // its own has none.
  const std::string input = inputFileName(options_);
  const char* protocol = avio_find_protocol_name(input.c_str());
  struct stat st {};
  // A name found on disk passes whatever its prefix, so an existing "take:2.avi" is accepted. A
  // missing plain file passes too, as its protocol is "file"; an http input throws.
  if (::stat(input.c_str(), &st) != 0 && (!protocol || std::strcmp(protocol, "file") != 0)) {
    throw ToolError(options_.avsFile, "an AviSynth script reads files, not " +
                                          std::string(protocol ? protocol : "unknown") +
                                          " URLs like the input");
  }
  const std::string problem = avsInputProblem(input, localFileName(options_.avsFile));
  if (!problem.empty()) throw ToolError(options_.avsFile, problem);
}

void RunReports::checkPicture(int32_t height, AvsFormat format) {
  if (options_.avsFile.empty()) return;
  const std::string problem = avsPictureProblem(height, format);
  if (!problem.empty()) throw ToolError(options_.input, problem);
  height_ = height;
  format_ = format;
}

void RunReports::frame(int64_t frame, const Decision& d) {
  // Stands before the test of d.measured so that lost frames enter the plan as well.
  if (!options_.avsFile.empty()) avsScriptFrame(plan_, d.state, d.lost);
  if (!d.measured) {
    if (suggester_) suggestHeldFrame(*suggester_, d.state);
  } else {
    lastRatio_ = d.measures.shiftRatio;
    // The plug-in's decision refuses a run before its frame numbers run out.
    if (suggester_) {
      // The clamp is done in 64 bits, before the cast: frame 4294967296 would otherwise become 0,
      // and suggestFrame restarts every candidate at frame 0.
      suggestFrame(*suggester_, lastRatio_,
                   static_cast<int32_t>(std::min<int64_t>(frame, INT32_MAX)), d.state);
    }
  }
  if (plotting_) {
    // In "auto" mode the plug-in's rule and the evidence are shown beside the
    // decision.
    const bool look = options_.decide == DecisionMode::kAuto;
    // -1 and the NaN below mark values that are absent, where a 0 would read as a real one.
    const int pluginState = look ? d.pluginState : -1;
    const double evidence = look && d.lookAheadMeasured ? d.lookAhead.evidence
                                                        : std::numeric_limits<double>::quiet_NaN();
    plotFrame(plot_, lastRatio_, d.state, pluginState, evidence);
  }
}

std::string RunReports::suggestion() const {
  // Ties between settings go to the thresholds nearest the default.
  return suggester_ ? suggestionSummary(bestSettings(*suggester_)) : std::string();
}

void RunReports::write(RunFiles& files) const {
  if (!options_.avsFile.empty()) {
    std::string error;
    const std::string script = avsScriptText(plan_, localFileName(options_.avsFile),
                                             inputFileName(options_), height_, format_, error);
    // Tested before files.write, so a failed script hands over no text.
    if (!error.empty()) throw ToolError(options_.avsFile, error);
    files.write(WrittenKind::kAvsScript, script);
  }
  if (plotting_) {
    PlotLabels labels;
    labels.inputName = options_.demo ? "built-in sample" : options_.input;
    labels.engage = options_.settings.engageThreshold;
    labels.revert = options_.settings.revertThreshold;
    labels.thresholdsDecide = options_.decide == DecisionMode::kPlugin;
    labels.decision = options_.decide == DecisionMode::kAuto ? "auto" : "plugin";
    std::string bytes, error;
    if (!plotImage(plot_, labels, plotFormat_, bytes, error)) {
      throw ToolError(options_.plotFile, error);
    }
    files.write(WrittenKind::kPlot, bytes);
  }
}

}  // namespace kelbrin::tool
