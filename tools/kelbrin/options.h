#pragma once
// Command line of the kelbrin tool.

#include <string>
#include <utility>
#include <vector>

#include "core/lookahead_decision.h"
#include "core/shift_settings.h"
#include "tools/kelbrin/decide/decision_mode.h"

namespace kelbrin::tool {

// What becomes of an output file that exists already (ffmpeg's -y and -n).
enum class Overwrite {
  kAsk,  // asked on a terminal; elsewhere kept, and the run stops
  kYes,  // -y: replaced
  kNo,   // -n: the run stops before any work
};

// The batch form: several inputs (or a folder, or a list), each run as a file
// of its own with the same options, its outputs named by patterns with
// {name} (batch/batch_plan.h). A batch's runs are never batches themselves.
// What a pattern's {name} stands for: the input's last name without its
// extension.
constexpr const char* kNameField = "{name}";
// Files a batch runs at once, at most.
constexpr int kMostJobs = 256;

struct BatchChoices {
  std::vector<std::string> inputs;  // every input named, as given (the first is also `input`)
  std::string inputList;            // --inputs: a file of names, one a line; "-": stdin
  std::string table;                // --table: one CSV row per file
  int32_t jobs = 0;                 // --jobs: files at once; 0: to fit the cores
  std::string shard;                // --shard K/N, as given
  std::vector<int> ownArgs;  // argument indices a batch keeps from its runs: it names their files
  bool single = false;       // set before parsing: one file's command line, as a batch makes it
  bool active = false;       // the command line is a batch
};

struct Options {
  std::string input;  // empty with demo; "pipe:0" for standard input ("-")
  // "-" was given: standard input, never a file named "pipe:0".
  bool standardInput = false;
  // Defaults to kDemoOutput for the demo; empty when a file is only analysed
  // (no -o, with --stats, a script, --suggest or --plot).
  std::string output;
  bool demo = false;
  Overwrite overwrite = Overwrite::kAsk;
  DecisionMode decide = DecisionMode::kAuto;
  ShiftSettings settings{};           // the plug-in's; its decision in kPlugin mode
  LateField late = LateField::kFind;  // --late: the look-ahead's compositions
  std::string scriptFile;             // empty: no segment script
  std::string statsFile;              // empty: no per-frame statistics
  bool suggest = false;               // print the plug-in settings closest to the decisions
  std::string avsFile;                // empty: no complete AviSynth script
  std::string plotFile;               // empty: no plot
  std::string codec;  // video encoder by FFmpeg's name; empty: the format's usual one
  std::vector<std::pair<std::string, std::string>> encoderOptions;  // in the order given
  bool noAudio = false;
  bool noSubtitles = false;
  bool noData = false;
  bool reference = false;  // the step-by-step scalar procedure instead of the fast one
  bool quiet = false;
  bool help = false;
  bool usage = false;  // no arguments at all: the usage, as an error
  bool version = false;
  BatchChoices batch;
};

// The demo's files go into a folder of their own, made when needed.
constexpr const char* kDemoFolder = "kelbrin-demo";
constexpr const char* kDemoOutput = "kelbrin-demo/kelbrin-demo.mkv";

// Fills `options` from the arguments; returns an error text, empty on success.
std::string parseOptions(int argc, const char* const* argv, Options& options);

std::string usageText();

// Every option the parser takes, short names and long.
std::vector<std::string> optionNames();

}  // namespace kelbrin::tool
