#pragma once
// What a run makes of its decisions beside the video: the statistics, the
// segment script, the complete AviSynth script, the plot and the suggestion.
// Each is one SideOutput, made from one row of sideOutputTable(): the row
// says which option asks for it, what its file is called in messages,
// whether the file is added to or replaced, and what it is fed. The files'
// checks (writtenPaths), the run's files (RunFiles) and the summary's list
// of files all go through that table.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tools/kelbrin/decide/filter_stage.h"
#include "tools/kelbrin/files/output_paths.h"
#include "tools/kelbrin/options.h"
#include "tools/kelbrin/reports/avs_script.h"

namespace kelbrin::tool {

class RunFiles;

class SideOutput {
 public:
  virtual ~SideOutput() = default;
  // Before the input is opened: throws ToolError when the output cannot be
  // made of this input.
  virtual void checkInputName() const {}
  // The output's file, open before the first frame (null for an output that
  // is printed).
  virtual void open(std::FILE* /*file*/) {}
  // Once open: what the user must know even with --quiet, as
  // "kelbrin: FILE: ..." without the prefix; empty for nothing.
  virtual std::string warning() const { return ""; }
  // The input's picture as an AviSynth source filter reads it.
  virtual void picture(int32_t /*height*/, AvsFormat /*format*/) {}
  // The decision of frame `frame`, for frames 0, 1, ... in order. A frame
  // nothing was measured on (lost by the decoder) keeps its state.
  virtual void frame(int64_t frame, const Decision& decision) = 0;
  // After the last frame, before the files are committed: the rest of the
  // file. Throws ToolError naming the file that cannot be made.
  virtual void finish() {}
  // The summary's lines about the file, each ended; empty for none.
  virtual std::string summaryLines() const { return ""; }
  // The line printed last, even with --quiet; empty for none.
  virtual std::string printed() const { return ""; }
};

// What becomes of the file.
enum class SideFile {
  kReplace,  // written whole
  kAppend,   // accumulates the lines of every run
  kNone,     // printed instead
};

// What an output needs of the decisions beyond their states.
enum class SideFeed {
  kStates,
  kPluginMeasures,  // the plug-in's measures and percentage, also in "auto" mode
};

struct SideOutputRow {
  // The option that asks for it: a file name (empty: not asked) or a switch.
  std::string Options::*file;
  bool Options::*flag;
  const char* role;  // the file, for messages: "statistics file"
  SideFile written;
  SideFeed feed;
  int listed;  // its place among the files the summary lists
  std::unique_ptr<SideOutput> (*make)(const Options& options);

  bool asked(const Options& options) const {
    return file ? !(options.*file).empty() : options.*flag;
  }
};

// Every side output there is, in the order their files are checked.
const std::vector<SideOutputRow>& sideOutputTable();

// The side outputs one run makes.
class SideOutputs {
 public:
  // Throws ToolError for an output that cannot be made at all (a plot in a
  // format not drawn).
  explicit SideOutputs(const Options& options);

  bool needsPluginMeasures() const;
  void checkInputName() const;
  // Gives each output its file among the run's.
  void open(RunFiles& files);
  // The outputs' warnings, once open, one per line.
  std::vector<std::string> warnings() const;
  void picture(int32_t height, AvsFormat format);
  void frame(int64_t frame, const Decision& decision);
  void finish();
  // In the summary's order.
  std::string summaryLines() const;
  std::string printed() const;

 private:
  struct Made {
    const SideOutputRow* row;
    std::unique_ptr<SideOutput> output;
  };
  std::vector<Made> outputs_;
};

// What a run with these options writes: the video output (unless the run
// only analyses), every side output's file asked for, and the built-in
// sample for an AviSynth script of it.
std::vector<WrittenPath> writtenPaths(const Options& options);

// The input as a file name: the run's input without FFmpeg's "file:"; for
// the built-in sample, the file it is written to for the AviSynth script
// (empty without one).
std::string inputFileName(const Options& options);

}  // namespace kelbrin::tool
