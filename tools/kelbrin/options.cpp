#include "tools/kelbrin/options.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>

#include "script/segment_log.h"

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

}  // namespace

std::string usageText() {
  return "Usage: kelbrin INPUT -o OUTPUT [options]\n"
         "       kelbrin INPUT --stats FILE | --script | --suggest | --avs FILE | --plot FILE\n"
         "               [options]\n"
         "       kelbrin [--demo] [-o OUTPUT] [options]\n"
         "\n"
         "Repairs film transferred to PAL video with its fields shifted by one frame:\n"
         "each frame is output either unchanged or re-paired with the previous frame's\n"
         "other field, whichever is less combed.\n"
         "\n"
         "Without -o, with --stats, a script, --suggest or --plot, INPUT is only analysed.\n"
         "Without INPUT, or with --demo, runs on a built-in field-shifted sample and\n"
         "writes " +
         std::string(kDemoOutput) +
         " unless -o is given.\n"
         "OUTPUT is FFV1 in Matroska (.mkv, lossless); other extensions use the\n"
         "container's usual encoder (.avi, .mp4, .nut, ...). Every file is written\n"
         "under a temporary name and renamed when complete.\n"
         "\n"
         "Options:\n"
         "  -o, --output FILE    output video\n"
         "  -c:v, --codec NAME   video encoder (FFmpeg's name, e.g. libx264, ffv1)\n"
         "      --encoder-option KEY=VALUE\n"
         "                       pass an option to the encoder (e.g. crf=18); repeatable\n"
         "  -an, --no-audio      leave audio out of the output\n"
         "  -sn, --no-subtitles  leave subtitles out of the output\n"
         "  -dn, --no-data       leave data streams out of the output\n"
         "      --decide MODE    auto (default): each frame decided with hindsight,\n"
         "                       looking up to 12 frames ahead; plugin: decided as\n"
         "                       the plug-in decides, with the settings below\n"
         "      --start-shifted  start every run in state Shifted\n"
         "      --engage N       percent the shifted frame must beat the source by\n"
         "                       before switching to Shifted (default 175)\n"
         "      --revert N       percent the source must beat the shifted frame by\n"
         "                       before switching back to Normal (default 175)\n"
         "      --show-state     paint the last picture row red (Shifted) or green (Normal)\n"
         "      --script         append AviSynth Trim lines for each finished segment\n"
         "                       to avs.avs in the current directory\n"
         "      --script-file F  append them to F instead (implies --script)\n"
         "      --stats FILE     write per-frame comb sums and decisions as CSV\n"
         "      --suggest        print the plug-in settings (its script line) whose rule\n"
         "                       comes closest to this run's decisions\n"
         "      --avs FILE       write a complete AviSynth script that rebuilds the\n"
         "                       repaired video from INPUT (every segment; replaces FILE)\n"
         "      --plot FILE.svg  draw the run: percentages, thresholds and states\n"
         "      --reference      use the plain scalar procedure (slow; same results)\n"
         "  -q, --quiet          print errors only\n"
         "  -h, --help           show this help\n"
         "      --version        show the version\n"
         "  --                   end of options: what follows is the input's name\n";
}

std::string parseOptions(int argc, const char* const* argv, Options& options) {
  resetToDefaults(options.settings);
  bool optionsEnded = false;
  // Options that take one value: a second one would silently win.
  std::set<std::string> given;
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
    auto takeInt = [&](int32_t& out) -> std::string {
      std::string text;
      std::string error = takeValue(text);
      if (error.empty() && !parseInt32(text, out)) {
        error = "option " + arg + " needs a whole number, not '" + text + "'";
      }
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
    auto flag = [&](bool takesValue) -> std::string {
      if (inlineValue && !takesValue) return "option " + arg + " takes no value";
      return "";
    };

    std::string error;
    if (optionsEnded || arg.empty() || arg == "-" || arg[0] != '-') {
      if (arg.empty()) {
        // An empty shell variable, most likely: never a reason to run the demo.
        error = "empty input file name (argument " + std::to_string(i) + ")";
      } else if (options.input.empty()) {
        options.input = arg;
      } else {
        error = "more than one input given: '" + options.input + "' and '" + arg + "'";
      }
    } else if (arg == "--" && !inlineValue) {
      optionsEnded = true;
    } else if (arg == "-o" || arg == "--output") {
      error = once("--output");
      if (error.empty()) error = takeValue(options.output);
    } else if (arg == "-c:v" || arg == "--codec") {
      error = once("--codec");
      if (error.empty()) error = takeValue(options.codec);
    } else if (arg == "--encoder-option") {
      error = takeKeyValue();
    } else if (arg == "-an" || arg == "--no-audio") {
      error = flag(false);
      options.noAudio = true;
    } else if (arg == "-sn" || arg == "--no-subtitles") {
      error = flag(false);
      options.noSubtitles = true;
    } else if (arg == "-dn" || arg == "--no-data") {
      error = flag(false);
      options.noData = true;
    } else if (arg == "--decide") {
      std::string mode;
      error = once("--decide");
      if (error.empty()) error = takeValue(mode);
      if (error.empty() && mode == "auto") {
        options.decide = DecisionMode::kAuto;
      } else if (error.empty() && mode == "plugin") {
        options.decide = DecisionMode::kPlugin;
      } else if (error.empty()) {
        error = "option --decide needs auto or plugin, not '" + mode + "'";
      }
    } else if (arg == "--engage") {
      error = once("--engage");
      if (error.empty()) error = takeInt(options.settings.engageThreshold);
    } else if (arg == "--revert") {
      error = once("--revert");
      if (error.empty()) error = takeInt(options.settings.revertThreshold);
    } else if (arg == "--script-file") {
      error = once("--script-file");
      if (error.empty()) error = takeValue(options.scriptFile);
    } else if (arg == "--stats") {
      error = once("--stats");
      if (error.empty()) error = takeValue(options.statsFile);
    } else if (arg == "--suggest") {
      error = flag(false);
      options.suggest = true;
    } else if (arg == "--avs") {
      error = once("--avs");
      if (error.empty()) error = takeValue(options.avsFile);
    } else if (arg == "--plot") {
      error = once("--plot");
      if (error.empty()) error = takeValue(options.plotFile);
    } else if (arg == "--start-shifted") {
      error = flag(false);
      options.settings.startShifted = 1;
    } else if (arg == "--show-state") {
      error = flag(false);
      options.settings.showState = 1;
    } else if (arg == "--script") {
      error = flag(false);
      if (options.scriptFile.empty()) options.scriptFile = kDefaultScriptFile;
    } else if (arg == "--demo") {
      error = flag(false);
      options.demo = true;
    } else if (arg == "--reference") {
      error = flag(false);
      options.reference = true;
    } else if (arg == "-q" || arg == "--quiet") {
      error = flag(false);
      options.quiet = true;
    } else if (arg == "-h" || arg == "--help") {
      options.help = true;
    } else if (arg == "--version") {
      options.version = true;
    } else {
      error = "unknown option " + arg + " (see --help)";
    }
    if (!error.empty()) return error;
  }
  if (options.help || options.version) return "";
  if (!options.input.empty() && options.demo) return "--demo takes no input file";
  if (options.input.empty()) options.demo = true;
  if (options.output.empty()) {
    const bool analyses = !options.statsFile.empty() || !options.scriptFile.empty() ||
                          options.suggest || !options.avsFile.empty() || !options.plotFile.empty();
    if (options.demo) {
      options.output = kDemoOutput;
    } else if (!analyses) {
      return "no output given (use -o OUTPUT, or --stats FILE or --script to analyse only)";
    }
  }
  options.settings.writeScript = options.scriptFile.empty() ? 0 : 1;
  return "";
}

}  // namespace kelbrin::tool
