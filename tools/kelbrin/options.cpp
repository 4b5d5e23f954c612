#include "tools/kelbrin/options.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "core/shift_settings.h"
#include "script/segment_log.h"
#include "tools/kelbrin/base/file_names.h"
#include "tools/kelbrin/decide/decision_modes.h"

namespace kelbrin::tool {

namespace {

bool parseInt32(const std::string& text, int32_t& value) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return false;
  value = static_cast<int32_t>(v);
  return true;
}

// Every long option, for "did you mean".
constexpr const char* kLongOptions[] = {
    "--output",  "--codec",      "--encoder-option", "--no-audio",      "--no-subtitles",
    "--no-data", "--decide",     "--late",           "--start-shifted", "--engage",
    "--revert",  "--show-state", "--script",         "--script-file",   "--stats",
    "--suggest", "--avs",        "--plot",           "--reference",     "--quiet",
    "--help",    "--version",    "--demo",           "--inputs",        "--jobs",
    "--table",   "--shard",
};

// What a batch names for each of its runs itself (the input, the outputs) or
// decides for them (replacing, the summary they print): it passes them the
// rest of its arguments as given.
const std::set<std::string> kBatchOwnOptions = {
    "-o", "--output", "--stats", "--avs",    "--plot", "-y",      "-n",
    "-q", "--quiet",  "--",      "--inputs", "--jobs", "--table", "--shard",
};

// Edits (insertions, deletions, substitutions, swaps of neighbours) between
// two short words.
size_t editDistance(const std::string& a, const std::string& b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min(
          {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// The one long option `arg` most likely meant: the nearest within two edits,
// or the only one it begins; empty when none or several are as near.
std::string nearestOption(const std::string& arg) {
  std::string best;
  size_t bestDistance = 3;
  bool tie = false;
  for (const char* name : kLongOptions) {
    const size_t d = editDistance(arg, name);
    if (d < bestDistance) {
      best = name;
      bestDistance = d;
      tie = false;
    } else if (d == bestDistance) {
      tie = true;
    }
  }
  if (!best.empty() && !tie) return best;
  std::string prefixed;
  for (const char* name : kLongOptions) {
    if (arg.size() >= 3 && std::string(name).rfind(arg, 0) == 0) {
      if (!prefixed.empty()) return "";
      prefixed = name;
    }
  }
  return prefixed;
}

// What to say to an ffmpeg habit (-i, -crf 20, -vcodec, -output): the way
// the tool takes it; empty for none. `next` is the argument after it, if
// any.
std::string ffmpegHint(const std::string& arg, const char* next) {
  const std::string value = next && *next && next[0] != '-' ? next : "";
  if (arg == "-i") {
    return "kelbrin takes its input without -i: kelbrin " + (value.empty() ? "INPUT" : value) +
           " -o OUTPUT";
  }
  static const std::pair<const char*, const char*> encoderOptions[] = {
      {"-crf", "crf"},
      {"-preset", "preset"},
      {"-tune", "tune"},
      {"-profile:v", "profile"},
      {"-profile", "profile"},
      {"-q:v", "qscale"},
      {"-qscale:v", "qscale"},
      {"-qscale", "qscale"},
      {"-b:v", "b"},
      {"-g", "g"},
      {"-bf", "bf"},
      {"-level", "level"},
      {"-x264-params", "x264-params"},
      {"-x265-params", "x265-params"},
      {"-x264opts", "x264opts"},
  };
  for (const auto& [option, key] : encoderOptions) {
    if (arg == option) {
      return std::string("did you mean --encoder-option ") + key + "=" +
             (value.empty() ? "VALUE" : value) + "?";
    }
  }
  if (arg == "-vcodec" || arg == "-codec:v" || arg == "-c" || arg == "-codec") {
    return "did you mean -c:v" + (value.empty() ? "" : " " + value) + "?";
  }
  if (arg == "-c:a" || arg == "-acodec" || arg == "-codec:a") {
    return "the audio is copied, or re-encoded where the output's format cannot hold it (-an "
           "leaves it out)";
  }
  if (arg == "-f") return "the output's format is chosen by its name's extension (-o out.mkv)";
  if (arg == "-pix_fmt") {
    return "the frames keep their own pixel format (a profile chooses the encoder's, e.g. "
           "--encoder-option profile=high)";
  }
  // A long option with one dash.
  if (arg.size() > 2 && arg[1] != '-') {
    const std::string near = nearestOption("-" + arg);
    if (!near.empty()) return "did you mean " + near + "?";
  }
  return "";
}

// The mode --decide names; an error text, empty on success.
std::string takeDecisionMode(const std::string& name, DecisionMode& mode) {
  std::string names;
  const std::vector<DecisionModeRow>& modes = decisionModes();
  for (size_t i = 0; i < modes.size(); ++i) {
    if (name == modes[i].name) {
      mode = modes[i].mode;
      return "";
    }
    names += (i == 0 ? "" : i + 1 == modes.size() ? " or " : ", ") + std::string(modes[i].name);
  }
  return "option --decide needs " + names + ", not '" + name + "'";
}

// Which command lines are a batch: those that name their inputs' outputs by
// a pattern ({name}), give an option only a batch takes (--inputs, --jobs,
// --table, --shard), or name a folder as the input.
bool batchForm(const Options& o) {
  const BatchChoices& b = o.batch;
  if (!b.inputList.empty() || !b.table.empty() || b.jobs != 0 || !b.shard.empty()) return true;
  for (const std::string* pattern :
       {&o.output, &o.statsFile, &o.avsFile, &o.plotFile, &o.scriptFile}) {
    if (pattern->find(kNameField) != std::string::npos) return true;
  }
  struct stat st {};
  return b.inputs.size() == 1 && b.inputs[0] != "-" &&
         ::stat(localFileName(b.inputs[0]).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string usageText() {
  return "Usage: kelbrin INPUT -o OUTPUT [options]\n"
         "       kelbrin INPUT --stats FILE | --script | --suggest | --avs FILE | --plot FILE\n"
         "               [options]\n"
         "       kelbrin --demo [-o OUTPUT] [options]\n"
         "       kelbrin INPUT... -o 'DIR/{name}.mkv' [--jobs N] [--table FILE] [options]\n"
         "\n"
         "Repairs film transferred to PAL video with its fields shifted by one frame:\n"
         "each frame is output either unchanged or re-paired with the previous frame's\n"
         "other field, whichever is less combed.\n"
         "\n"
         "INPUT is a video file, a URL, or - for standard input. Without -o, with\n"
         "--stats, a script, --suggest or --plot, INPUT is only analysed. --demo runs on\n"
         "a built-in field-shifted sample and writes " +
         std::string(kDemoOutput) +
         "\n"
         "unless -o is given.\n"
         "OUTPUT is FFV1 in Matroska (.mkv, lossless); other extensions use the\n"
         "container's usual encoder at archive quality (.avi/.nut MPEG-4 and\n"
         ".mpg/.vob/.ts/.m2ts MPEG-2 at quantiser 2, .mp4 H.264 CRF 18, .webm VP9\n"
         "CRF 31). Every file is written under a temporary name and renamed when\n"
         "complete.\n"
         "\n"
         "Options:\n"
         "  -o, --output FILE    output video\n"
         "  -y                   replace existing files without asking\n"
         "  -n                   never replace existing files: stop instead\n"
         "                       (without either, asked on a terminal; elsewhere\n"
         "                       kept, and the run stops)\n"
         "  -c:v, --codec NAME   video encoder (FFmpeg's name, e.g. libx264, ffv1)\n"
         "      --encoder-option KEY=VALUE\n"
         "                       pass an option to the encoder (e.g. crf=20, qscale=3);\n"
         "                       repeatable; a rate or quality option replaces the default\n"
         "  -an, --no-audio      leave audio out of the output\n"
         "  -sn, --no-subtitles  leave subtitles out of the output\n"
         "  -dn, --no-data       leave data streams out of the output\n"
         "      --decide MODE    auto (default): each frame decided with hindsight,\n"
         "                       looking up to 12 frames ahead, with no settings;\n"
         "                       plugin: decided as the plug-in decides, with the\n"
         "                       three settings below (an error without it)\n"
         "      --late top|bottom\n"
         "                       auto: only repair film whose top (bottom) field is one\n"
         "                       frame late, taking the bottom (top) field from the\n"
         "                       frame before (default: found frame by frame)\n"
         "      --start-shifted  plugin: start in state Shifted\n"
         "      --engage N       plugin: switch to Shifted when a frame is more than\n"
         "                       N percent as combed as its field-shifted version\n"
         "                       (100 to 255; default 175: 1.75 times as combed)\n"
         "      --revert N       plugin: switch back to Normal when the field-shifted\n"
         "                       version is more than N percent as combed as the\n"
         "                       frame (100 to 255; default 175)\n"
         "      --show-state     paint the picture's top line red (Shifted) or green\n"
         "                       (Normal)\n"
         "      --script         append AviSynth Trim lines for each finished segment\n"
         "                       to avs.avs in the current directory\n"
         "      --script-file F  append them to F instead (implies --script)\n"
         "      --stats FILE     write per-frame comb sums and decisions as CSV\n"
         "      --suggest        print the plug-in settings (its script line) whose rule\n"
         "                       comes closest to this run's decisions\n"
         "      --avs FILE       write a complete AviSynth script that rebuilds the\n"
         "                       repaired video from INPUT (every segment; replaces FILE)\n"
         "      --plot FILE      draw the run as SVG, PNG or PDF (by FILE's extension):\n"
         "                       percentages, states, and the evidence or thresholds\n"
         "      --reference      use the plain scalar procedure (slow; same results)\n"
         "  -q, --quiet          print errors only\n"
         "  -h, --help           show this help\n"
         "      --version        show the version\n"
         "  --                   end of options: what follows is the input's name\n"
         "\n"
         "Batch: several inputs, a folder (its files) or a list, each file run with the\n"
         "same options; {name} in -o, --stats, --avs and --plot is each input's name\n"
         "without its extension. A file whose outputs exist is done and skipped (-y runs\n"
         "it again); a failed file does not stop the others.\n"
         "      --inputs LIST    also the files named in LIST, one a line (- for stdin)\n"
         "      --jobs N         files run at once, sharing the cores (default: half the\n"
         "                       cores)\n"
         "      --table FILE     one CSV row per file (verdict, counts, time, result),\n"
         "                       rewritten whole as files end\n"
         "      --shard K/N      run only shard K of N: every Nth of the sorted inputs\n";
}

std::string parseOptions(int argc, const char* const* argv, Options& options) {
  resetToDefaults(options.settings);
  bool optionsEnded = false;
  // Options that take one value: a second one would silently win.
  std::set<std::string> given;
  // Settings only the plug-in's decision uses, by the name they were given.
  std::string pluginOnly;
  bool lateGiven = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    bool inlineValue = false;
    if (!optionsEnded && arg.rfind("--", 0) == 0) {
      const size_t eq = arg.find('=');
      if (eq != std::string::npos) {
        value = arg.substr(eq + 1);
        arg = arg.substr(0, eq);
        inlineValue = true;
      }
    }
    auto takeValue = [&](std::string& out) -> std::string {
      if (inlineValue) {
        out = value;
      } else if (i + 1 < argc) {
        out = argv[++i];
      } else {
        return "option " + arg + " needs a value";
      }
      if (out.empty()) return "option " + arg + " needs a value";
      return "";
    };
    // Every option of one value is named by its long form here.
    auto once = [&](const char* name) -> std::string {
      if (given.insert(name).second) return "";
      return std::string("option ") + name + " given more than once";
    };
    auto takeThreshold = [&](int32_t& out) -> std::string {
      std::string text;
      std::string error = takeValue(text);
      if (error.empty() && !parseInt32(text, out)) {
        error = "option " + arg + " needs a whole number, not '" + text + "'";
      } else if (error.empty() && (out < kLowestThreshold || out > kHighestThreshold)) {
        error = "option " + arg + " needs a percentage from " + std::to_string(kLowestThreshold) +
                " to " + std::to_string(kHighestThreshold) + ", not " + text;
      }
      if (pluginOnly.empty()) pluginOnly = arg;
      return error;
    };
    auto takeKeyValue = [&]() -> std::string {
      std::string text;
      std::string error = takeValue(text);
      if (!error.empty()) return error;
      const size_t eq = text.find('=');
      if (eq == std::string::npos || eq == 0) {
        return "option " + arg + " needs KEY=VALUE, not '" + text + "'";
      }
      options.encoderOptions.emplace_back(text.substr(0, eq), text.substr(eq + 1));
      return "";
    };
    // A switch takes no value, not even "--demo=1".
    auto flag = [&]() -> std::string {
      return inlineValue ? "option " + arg + " takes no value" : "";
    };

    std::string error;
    const int first = i;
    const bool positional = optionsEnded || arg.empty() || arg == "-" || arg[0] != '-';
    if (positional) {
      if (arg.empty()) {
        // An empty shell variable, most likely: never a reason to run the demo.
        error = "empty input file name (argument " + std::to_string(i) + ")";
      } else if (options.input.empty()) {
        // As with ffmpeg, "-" is standard input (a file of that name: ./-).
        options.standardInput = arg == "-" && !optionsEnded;
        options.input = options.standardInput ? "pipe:0" : arg;
      }
      options.batch.inputs.push_back(arg);
    } else if (arg == "--" && !inlineValue) {
      optionsEnded = true;
    } else if (arg == "-o" || arg == "--output") {
      error = once("--output");
      if (error.empty()) error = takeValue(options.output);
    } else if (arg == "-y" || arg == "-n") {
      const Overwrite wanted = arg == "-y" ? Overwrite::kYes : Overwrite::kNo;
      if (options.overwrite != Overwrite::kAsk && options.overwrite != wanted) {
        error = "options -y and -n contradict each other";
      }
      options.overwrite = wanted;
    } else if (arg == "-c:v" || arg == "--codec") {
      error = once("--codec");
      if (error.empty()) error = takeValue(options.codec);
    } else if (arg == "--encoder-option") {
      error = takeKeyValue();
    } else if (arg == "-an" || arg == "--no-audio") {
      error = flag();
      options.noAudio = true;
    } else if (arg == "-sn" || arg == "--no-subtitles") {
      error = flag();
      options.noSubtitles = true;
    } else if (arg == "-dn" || arg == "--no-data") {
      error = flag();
      options.noData = true;
    } else if (arg == "--decide") {
      std::string mode;
      error = once("--decide");
      if (error.empty()) error = takeValue(mode);
      if (error.empty()) error = takeDecisionMode(mode, options.decide);
    } else if (arg == "--late") {
      std::string field;
      error = once("--late");
      if (error.empty()) error = takeValue(field);
      if (error.empty()) {
        if (field == "top") {
          options.late = LateField::kTop;
        } else if (field == "bottom") {
          options.late = LateField::kBottom;
        } else {
          error = "option --late needs top or bottom, not '" + field + "'";
        }
      }
      lateGiven = true;
    } else if (arg == "--engage") {
      error = once("--engage");
      if (error.empty()) error = takeThreshold(options.settings.engageThreshold);
    } else if (arg == "--revert") {
      error = once("--revert");
      if (error.empty()) error = takeThreshold(options.settings.revertThreshold);
    } else if (arg == "--script-file") {
      error = once("--script-file");
      if (error.empty()) error = takeValue(options.scriptFile);
    } else if (arg == "--stats") {
      error = once("--stats");
      if (error.empty()) error = takeValue(options.statsFile);
    } else if (arg == "--suggest") {
      error = flag();
      options.suggest = true;
    } else if (arg == "--avs") {
      error = once("--avs");
      if (error.empty()) error = takeValue(options.avsFile);
    } else if (arg == "--plot") {
      error = once("--plot");
      if (error.empty()) error = takeValue(options.plotFile);
    } else if (arg == "--start-shifted") {
      error = flag();
      options.settings.startShifted = 1;
      if (pluginOnly.empty()) pluginOnly = arg;
    } else if (arg == "--show-state") {
      error = flag();
      options.settings.showState = 1;
    } else if (arg == "--script") {
      error = flag();
      if (options.scriptFile.empty()) options.scriptFile = kDefaultScriptFile;
    } else if (arg == "--demo") {
      error = flag();
      options.demo = true;
    } else if (arg == "--reference") {
      error = flag();
      options.reference = true;
    } else if (arg == "-q" || arg == "--quiet") {
      error = flag();
      options.quiet = true;
    } else if (arg == "--inputs") {
      error = once("--inputs");
      if (error.empty()) error = takeValue(options.batch.inputList);
    } else if (arg == "--table") {
      error = once("--table");
      if (error.empty()) error = takeValue(options.batch.table);
    } else if (arg == "--shard") {
      error = once("--shard");
      if (error.empty()) error = takeValue(options.batch.shard);
    } else if (arg == "--jobs") {
      std::string text;
      error = once("--jobs");
      if (error.empty()) error = takeValue(text);
      if (error.empty() && (!parseInt32(text, options.batch.jobs) || options.batch.jobs < 1 ||
                            options.batch.jobs > kMostJobs)) {
        error = "option --jobs needs a number of files from 1 to " + std::to_string(kMostJobs) +
                ", not '" + text + "'";
      }
    } else if (arg == "-h" || arg == "--help") {
      options.help = true;
    } else if (arg == "--version") {
      options.version = true;
    } else {
      const std::string near = arg.rfind("--", 0) == 0 ? nearestOption(arg) : "";
      const std::string hint = near.empty() ? ffmpegHint(arg, i + 1 < argc ? argv[i + 1] : nullptr)
                                            : "did you mean " + near + "?";
      error = "unknown option " + arg + (hint.empty() ? "" : "; " + hint) + " (see --help)";
    }
    if (!error.empty()) return error;
    if (positional || kBatchOwnOptions.count(arg)) {
      for (int k = first; k <= i; ++k) options.batch.ownArgs.push_back(k);
    }
  }
  if (argc <= 1) options.usage = true;
  if (options.help || options.version || options.usage) return "";
  // A batch checks its runs' command lines itself, one by one.
  options.batch.active = !options.batch.single && batchForm(options);
  if (options.batch.active) return "";
  if (options.batch.inputs.size() > 1) {
    const std::string& arg = options.batch.inputs[1];
    return "more than one input given: '" + options.input + "' and '" + arg +
           "' (an output is named with -o: -o " + arg + ")";
  }
  if (!options.input.empty() && options.demo) return "--demo takes no input file";
  if (options.input.empty() && !options.demo) {
    return "no input given (name a video file, or --demo for the built-in sample)";
  }
  if (!pluginOnly.empty() && !decisionModeOf(options.decide).pluginSettings) {
    return "option " + pluginOnly +
           " is a setting of the plug-in's decision: it needs --decide plugin (the default "
           "auto decision takes no settings)";
  }
  if (lateGiven && !decisionModeOf(options.decide).lateField) {
    return "option --late is a setting of the look-ahead decision: the plug-in's decision "
           "(--decide plugin) takes the field the plug-in takes";
  }
  if (options.output.empty()) {
    const bool analyses = !options.statsFile.empty() || !options.scriptFile.empty() ||
                          options.suggest || !options.avsFile.empty() || !options.plotFile.empty();
    if (options.demo) {
      options.output = kDemoOutput;
    } else if (!analyses) {
      return "no output given (use -o OUTPUT, or to analyse only --stats FILE, --script, "
             "--script-file FILE, --suggest, --avs FILE or --plot FILE)";
    }
  }
  options.settings.writeScript = options.scriptFile.empty() ? 0 : 1;
  return "";
}

}  // namespace kelbrin::tool
