/*
 * Turns a command line into an Options value, or into one error text that stops the run.
 * parseOptions walks the arguments once, finds each option in a table and calls that row's
 * function, which stores the value and may object to it. Rules that tie several options together
 * wait until the walk is over, because options may come in whatever order; a small ParseState
 * carries what those later checks need. The same table feeds the suggestions for mistyped options
 * and the list of option names. While walking, it also notes which argument positions a batch must
 * keep from its runs.
 */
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

// Accepts a decimal number only if it fills the text to its end: "12" passes, "12x" does not.
// `value` is left alone on failure, which lets callers parse straight into an option's field.
bool parseInt32(const std::string& text, int32_t& value) {
  // strtoll would stop at once on an empty text with `*end` at the terminator, and the test below
  // would take it for 0.
  if (text.empty()) return false;
  // strtoll sets errno on overflow but does not clear it on success, so an older error would
  // otherwise be mistaken for one of this call.
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  // The range is tested on the 64-bit value, before the cast could change a number that does not
  // fit.
  if (errno != 0 || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return false;
  value = static_cast<int32_t>(v);
  return true;
}

// What taking an option may change besides the options themselves.
struct ParseState {
  // A reference to the caller's options: what a row's function stores is there at once, even if a
  // later argument fails.
  Options& options;
  // Kept as a name, not a flag, so that the message can quote it. Whether it is an error depends
  // on --decide, which may still follow.
  std::string pluginOnly;  // the first setting of the plug-in's decision given, by its name
  bool lateGiven = false;
};

enum class Takes {
  kNothing,     // a switch: not even "--demo=1"
  kOne,         // one value, given once: a second one would silently win
  kRepeatable,  // a value each time it is given
};

// One option: its names, what it takes, and what taking it does (an error
// text, empty on success; `name` as it was given).
struct OptionRow {
  const char* shortName;  // null: none
  const char* longName;   // also the name of its messages
  Takes takes;
  // The parser copies the positions of such arguments into BatchChoices::ownArgs.
  bool batchOwn;  // a batch names or decides it for each of its runs itself
  // A plain function pointer, so a lambda in the table must not capture; what it needs comes in
  // through `s`, `name` and `value`.
  std::string (*take)(ParseState& s, const std::string& name, const std::string& value);
};

// Declared ahead because a lambda in the table calls it, while its body stands further down.
std::string takeDecisionMode(const std::string& name, DecisionMode& mode);

// The field is a template argument, so each use in the table becomes a function of its own with
// the signature that OptionRow::take needs. No empty value gets here: parseOptions refuses those
// first.
template <std::string Options::*Field>
std::string text(ParseState& s, const std::string&, const std::string& value) {
  s.options.*Field = value;
  return "";
}

// The same for the fields of the batch. The text is stored unchecked, so a malformed --shard
// passes at this point.
template <std::string BatchChoices::*Field>
std::string batchText(ParseState& s, const std::string&, const std::string& value) {
  s.options.batch.*Field = value;
  return "";
}

// Can only switch a field on, so giving such an option twice does no harm.
template <bool Options::*Field>
std::string on(ParseState& s, const std::string&, const std::string&) {
  s.options.*Field = true;
  return "";
}

template <int32_t ShiftSettings::*Field>
std::string threshold(ParseState& s, const std::string& name, const std::string& value) {
  // Noted before the value is looked at; the first setting given stays the one that a later
  // complaint about --decide names.
  if (s.pluginOnly.empty()) s.pluginOnly = name;
  int32_t& out = s.options.settings.*Field;
  if (!parseInt32(value, out)) {
    return "option " + name + " needs a whole number, not '" + value + "'";
  }
  // Both ends are allowed. The field already holds the number here, which does not matter because
  // an error ends the parsing.
  if (out < kLowestThreshold || out > kHighestThreshold) {
    return "option " + name + " needs a percentage from " + std::to_string(kLowestThreshold) +
           " to " + std::to_string(kHighestThreshold) + ", not " + value;
  }
  return "";
}

// Both switches share this function and are told apart by the name as given. Repeating one is
// fine; "-y -n" fails because `before` is then kYes and `wanted` is kNo.
std::string overwrite(ParseState& s, const std::string& name, const std::string&) {
  const Overwrite wanted = name == "-y" ? Overwrite::kYes : Overwrite::kNo;
  const Overwrite before = s.options.overwrite;
  s.options.overwrite = wanted;
  return before != Overwrite::kAsk && before != wanted ? "options -y and -n contradict each other"
                                                       : "";
}

std::string encoderOption(ParseState& s, const std::string& name, const std::string& value) {
  // Only the first '=' separates, so "x264-params=keyint=50" gives the key "x264-params" and the
  // value "keyint=50". "=20" has no key and is refused, while "crf=" passes with an empty value.
  const size_t eq = value.find('=');
  if (eq == std::string::npos || eq == 0) {
    return "option " + name + " needs KEY=VALUE, not '" + value + "'";
  }
  // Appended even when the key was given before; order and duplicates are kept for the code that
  // opens the encoder.
  s.options.encoderOptions.emplace_back(value.substr(0, eq), value.substr(eq + 1));
  return "";
}

std::string late(ParseState& s, const std::string&, const std::string& value) {
  // Remembered for checkedTogether, which refuses --late if the mode finally chosen has no use for
  // it.
  s.lateGiven = true;
  if (value == "top") {
    s.options.late = LateField::kTop;
  } else if (value == "bottom") {
    s.options.late = LateField::kBottom;
  } else {
    return "option --late needs top or bottom, not '" + value + "'";
  }
  return "";
}

std::string jobs(ParseState& s, const std::string&, const std::string& value) {
  int32_t& n = s.options.batch.jobs;
  // Zero is refused because a `jobs` of 0 means "not given", both to batchForm and as the default.
  if (!parseInt32(value, n) || n < 1 || n > kMostJobs) {
    return "option --jobs needs a number of files from 1 to " + std::to_string(kMostJobs) +
           ", not '" + value + "'";
  }
  return "";
}

// Every option: the parser takes them by it, "did you mean" looks in it, and
// a test holds --help and the manual page to it.
const std::vector<OptionRow>& optionTable() {
  using S = ParseState;
  using V = const std::string&;
  // Built on the first call and kept for the life of the program, so the row pointers that
  // optionNamed hands out stay valid. -y and -n have no long form and repeat their short name,
  // since longName must not be null.
  static const std::vector<OptionRow> table = {
      {"-o", "--output", Takes::kOne, true, text<&Options::output>},
      {"-y", "-y", Takes::kNothing, true, overwrite},
      {"-n", "-n", Takes::kNothing, true, overwrite},
      {"-c:v", "--codec", Takes::kOne, false, text<&Options::codec>},
      {nullptr, "--encoder-option", Takes::kRepeatable, false, encoderOption},
      {"-an", "--no-audio", Takes::kNothing, false, on<&Options::noAudio>},
      {"-sn", "--no-subtitles", Takes::kNothing, false, on<&Options::noSubtitles>},
      {"-dn", "--no-data", Takes::kNothing, false, on<&Options::noData>},
      {nullptr, "--decide", Takes::kOne, false,
       [](S& s, V, V value) { return takeDecisionMode(value, s.options.decide); }},
      {nullptr, "--late", Takes::kOne, false, late},
      {nullptr, "--start-shifted", Takes::kNothing, false,
       [](S& s, V name, V) {
         s.options.settings.startShifted = 1;
         // Counts as a setting of the plug-in's decision just like the two thresholds, so it too
         // is refused in a mode without such settings.
         if (s.pluginOnly.empty()) s.pluginOnly = name;
         return std::string();
       }},
      {nullptr, "--engage", Takes::kOne, false, threshold<&ShiftSettings::engageThreshold>},
      {nullptr, "--revert", Takes::kOne, false, threshold<&ShiftSettings::revertThreshold>},
      {nullptr, "--show-state", Takes::kNothing, false,
       [](S& s, V, V) {
         // Leaves pluginOnly alone, so this one is not tied to a decision mode.
         s.options.settings.showState = 1;
         return std::string();
       }},
      {nullptr, "--script", Takes::kNothing, false,
       [](S& s, V, V) {
         // Fills in the default only where no file is named yet, and --script-file overwrites it.
         // The user's file therefore wins in either order of the two.
         if (s.options.scriptFile.empty()) s.options.scriptFile = kDefaultScriptFile;
         return std::string();
       }},
      {nullptr, "--script-file", Takes::kOne, false, text<&Options::scriptFile>},
      {nullptr, "--stats", Takes::kOne, true, text<&Options::statsFile>},
      {nullptr, "--suggest", Takes::kNothing, false, on<&Options::suggest>},
      {nullptr, "--avs", Takes::kOne, true, text<&Options::avsFile>},
      {nullptr, "--plot", Takes::kOne, true, text<&Options::plotFile>},
      {nullptr, "--reference", Takes::kNothing, false, on<&Options::reference>},
      {"-q", "--quiet", Takes::kNothing, true, on<&Options::quiet>},
      {"-h", "--help", Takes::kNothing, false, on<&Options::help>},
      {nullptr, "--version", Takes::kNothing, false, on<&Options::version>},
      {nullptr, "--demo", Takes::kNothing, false, on<&Options::demo>},
      {nullptr, "--inputs", Takes::kOne, true, batchText<&BatchChoices::inputList>},
      {nullptr, "--jobs", Takes::kOne, true, jobs},
      {nullptr, "--table", Takes::kOne, true, batchText<&BatchChoices::table>},
      {nullptr, "--shard", Takes::kOne, true, batchText<&BatchChoices::shard>},
  };
  return table;
}

// Exact names only, short or long; null for an unknown one. The null test on shortName must come
// first, as comparing a string with a null pointer is undefined.
const OptionRow* optionNamed(const std::string& name) {
  for (const OptionRow& row : optionTable()) {
    if (name == row.longName || (row.shortName && name == row.shortName)) return &row;
  }
  return nullptr;
}

// Edits (insertions, deletions, substitutions, swaps of neighbours) between
// two short words.
size_t editDistance(const std::string& a, const std::string& b) {
  // d[i][j] is the distance between the first i letters of `a` and the first j of `b`. The extra
  // row and column stand for the empty word, reached by deleting or inserting every letter.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      // The cheapest of deleting a letter of `a`, inserting one of `b`, or going on from both,
      // which is free when the letters are equal.
      d[i][j] = std::min(
          {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      // Two neighbours swapped cost one edit instead of two substitutions: "--jbos" is 1 away from
      // "--jobs", by d[3][3] + 1 at i = j = 5. The tests on i and j keep the indices from going
      // below zero.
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
  std::vector<const char*> names;
  for (const OptionRow& row : optionTable()) names.push_back(row.longName);
  std::string best;
  // One more than the furthest distance accepted, since a name must be strictly nearer to be
  // taken.
  size_t bestDistance = 3;
  bool tie = false;
  for (const char* name : names) {
    const size_t d = editDistance(arg, name);
    if (d < bestDistance) {
      best = name;
      bestDistance = d;
      // A nearer name makes an earlier tie meaningless. A tie at the starting distance of 3 has no
      // effect either, because `best` is still empty then.
      tie = false;
    } else if (d == bestDistance) {
      tie = true;
    }
  }
  if (!best.empty() && !tie) return best;
  std::string prefixed;
  for (const char* name : names) {
    // Three characters are the two dashes and at least one letter; a bare "--" begins nearly all
    // the names. "--enc" is too far from every name by edits but begins only --encoder-option, so
    // that is found here.
    if (arg.size() >= 3 && std::string(name).rfind(arg, 0) == 0) {
      // A second match makes the beginning ambiguous: "--no-" fits three options, so nothing is
      // suggested.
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
  // The next argument is quoted in the hint only if it looks like a value. After "-crf 20" the
  // hint says crf=20; after "-crf -y" it says crf=VALUE.
  const std::string value = next && *next && next[0] != '-' ? next : "";
  if (arg == "-i") {
    return "kelbrin takes its input without -i: kelbrin " + (value.empty() ? "INPUT" : value) +
           " -o OUTPUT";
  }
  // ffmpeg's spellings on the left, the encoder option to suggest on the right; several spellings
  // may share one key.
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
    // Comes after the ffmpeg names so that those keep their own hints. The added dash turns
    // "-output" into "--output", which is then found at distance 0.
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
    // The list for the error message grows while searching and is complete only when nothing
    // matched. Three modes A, B and C read "A, B or C"; the first gets no separator.
    names += (i == 0 ? "" : i + 1 == modes.size() ? " or " : ", ") + std::string(modes[i].name);
  }
  return "option --decide needs " + names + ", not '" + name + "'";
}

// Which command lines are a batch: those that name their inputs' outputs by
// a pattern ({name}), give an option only a batch takes (--inputs, --jobs,
// --table, --shard), or name a folder as the input.
bool batchForm(const Options& o) {
  const BatchChoices& b = o.batch;
  // Works because the parser refuses empty values and --jobs 0, so a field that differs from its
  // default means the option was given.
  if (!b.inputList.empty() || !b.table.empty() || b.jobs != 0 || !b.shard.empty()) return true;
  for (const std::string* pattern :
       {&o.output, &o.statsFile, &o.avsFile, &o.plotFile, &o.scriptFile}) {
    if (pattern->find(kNameField) != std::string::npos) return true;
  }
  // Only a lone input is looked up on disk. A name that stat cannot find is no batch, and two
  // plain files without a pattern are none either: checkedTogether then reports the second as one
  // too many.
  struct stat st {};
  return b.inputs.size() == 1 && b.inputs[0] != "-" &&
         ::stat(localFileName(b.inputs[0]).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// What the options given ask for together: a batch, or one run with an input
// and something to write. An error text, empty on success.
std::string checkedTogether(Options& options, const ParseState& state) {
  // A batch checks its runs' command lines itself, one by one.
  options.batch.active = !options.batch.single && batchForm(options);
  // A batch leaves before the checks below, so several inputs or a missing output are not errors
  // for it here.
  if (options.batch.active) return "";
  // The usual cause is an output given without -o, as in "in.avi out.mkv", hence the suggestion
  // built from the second name.
  if (options.batch.inputs.size() > 1) {
    const std::string& arg = options.batch.inputs[1];
    return "more than one input given: '" + options.input + "' and '" + arg +
           "' (an output is named with -o: -o " + arg + ")";
  }
  if (!options.input.empty() && options.demo) return "--demo takes no input file";
  if (options.input.empty() && !options.demo) {
    return "no input given (name a video file, or --demo for the built-in sample)";
  }
  // Asked only now, with all arguments read, so that --engage may stand before or after --decide
  // plugin.
  if (!state.pluginOnly.empty() && !decisionModeOf(options.decide).pluginSettings) {
    return "option " + state.pluginOnly +
           " is a setting of the plug-in's decision: it needs --decide plugin (the default "
           "auto decision takes no settings)";
  }
  if (state.lateGiven && !decisionModeOf(options.decide).lateField) {
    return "option --late is a setting of the look-ahead decision: the plug-in's decision "
           "(--decide plugin) takes the field the plug-in takes";
  }
  if (options.output.empty()) {
    // Options that give a run something to produce without a video. With one of them `output`
    // stays empty, which marks a run that only analyses.
    const bool analyses = !options.statsFile.empty() || !options.scriptFile.empty() ||
                          options.suggest || !options.avsFile.empty() || !options.plotFile.empty();
    // Tested before `analyses`, so the demo gets its default output even when --stats or --plot is
    // given as well.
    if (options.demo) {
      options.output = kDemoOutput;
    } else if (!analyses) {
      return "no output given (use -o OUTPUT, or to analyse only --stats FILE, --script, "
             "--script-file FILE, --suggest, --avs FILE or --plot FILE)";
    }
  }
  return "";
}

}  // namespace

std::vector<std::string> optionNames() {
  std::vector<std::string> names;
  for (const OptionRow& row : optionTable()) {
    // Skips the short name where it equals the long one, so -y and -n are listed once.
    if (row.shortName && std::string(row.shortName) != row.longName) names.push_back(row.shortName);
    names.push_back(row.longName);
  }
  return names;
}

std::string usageText() {
  // The limits come from the constants that `threshold` checks against, so the help cannot drift
  // from what the parser accepts.
  const std::string range =
      std::to_string(kLowestThreshold) + " to " + std::to_string(kHighestThreshold);
  // Neighbouring literals are joined by the compiler, but two of them cannot be added with +. That
  // is why kDemoOutput is wrapped in a std::string below.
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
         "                       (" +
         range + "; default " + std::to_string(kDefaultThreshold) +
         ": 1.75 times as combed)\n"
         "      --revert N       plugin: switch back to Normal when the field-shifted\n"
         "                       version is more than N percent as combed as the\n"
         "                       frame (" +
         range + "; default " + std::to_string(kDefaultThreshold) +
         ")\n"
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
         "      --demo           run on the built-in field-shifted sample\n"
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
  // Only the settings are reset. The other fields keep what the caller passed in, which
  // `batch.single` relies on as it is set before parsing.
  resetToDefaults(options.settings);
  bool optionsEnded = false;
  // Options that take one value, given so far.
  std::set<std::string> given;
  ParseState state{options, "", false};
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    bool inlineValue = false;
    // Only arguments with two dashes are split at '=', and none after "--", so file names there
    // may contain one.
    if (!optionsEnded && arg.rfind("--", 0) == 0) {
      // The first '=' ends the name: "--encoder-option=crf=20" leaves "crf=20" as the value.
      const size_t eq = arg.find('=');
      if (eq != std::string::npos) {
        value = arg.substr(eq + 1);
        arg = arg.substr(0, eq);
        // An empty value cannot tell "--demo=" from "--demo", so the '=' itself is remembered.
        inlineValue = true;
      }
    }
    std::string error;
    // `i` moves on when an option takes the next argument as its value; both positions are needed
    // for ownArgs at the end of the loop.
    const int first = i;
    // The test for an empty argument must stand before the look at its first character. A lone "-"
    // counts as an input, not as an option.
    const bool positional = optionsEnded || arg.empty() || arg == "-" || arg[0] != '-';
    const OptionRow* row = positional ? nullptr : optionNamed(arg);
    bool batchOwn = positional;
    if (positional) {
      if (arg.empty()) {
        // An empty shell variable, most likely: never a reason to run the demo.
        error = "empty input file name (argument " + std::to_string(i) + ")";
      } else if (options.input.empty()) {
        // As with ffmpeg, "-" is standard input (a file of that name: ./-).
        options.standardInput = arg == "-" && !optionsEnded;
        // The first input only; further ones are kept in batch.inputs alone.
        options.input = options.standardInput ? "pipe:0" : arg;
      }
      // Kept as typed, so standard input is "-" here but "pipe:0" in `input`; batchForm compares
      // with "-".
      options.batch.inputs.push_back(arg);
    } else if (arg == "--" && !inlineValue) {
      optionsEnded = true;
      batchOwn = true;
    } else if (row && row->takes == Takes::kNothing) {
      error = inlineValue ? "option " + arg + " takes no value" : row->take(state, arg, "");
      batchOwn = row->batchOwn;
    } else if (row) {
      // Remembered by the long name, so "-o a --output b" is caught as a repetition.
      if (row->takes == Takes::kOne && !given.insert(row->longName).second) {
        error = std::string("option ") + row->longName + " given more than once";
      } else if (!inlineValue && i + 1 < argc) {
        // Taken whatever it looks like, even with a leading dash, because "--inputs -" has to
        // work.
        value = argv[++i];
      }
      // Covers an option at the end of the line, "--stats=" and an empty argument after the option
      // alike.
      if (error.empty() && value.empty()) error = "option " + arg + " needs a value";
      if (error.empty()) error = row->take(state, arg, value);
      batchOwn = row->batchOwn;
    } else {
      // A name with one dash is not tried here: ffmpegHint knows ffmpeg's own names and tries the
      // long options last.
      const std::string near = arg.rfind("--", 0) == 0 ? nearestOption(arg) : "";
      const std::string hint = near.empty() ? ffmpegHint(arg, i + 1 < argc ? argv[i + 1] : nullptr)
                                            : "did you mean " + near + "?";
      error = "unknown option " + arg + (hint.empty() ? "" : "; " + hint) + " (see --help)";
    }
    // The first error ends the parsing and leaves `options` partly filled.
    if (!error.empty()) return error;
    if (batchOwn) {
      // Records the option together with a separate value: "-o" at 2 with its name at 3 gives 2
      // and 3, while "--output=x" gives one index.
      for (int k = first; k <= i; ++k) options.batch.ownArgs.push_back(k);
    }
  }
  if (argc <= 1) options.usage = true;
  // Help and version need no input, so they leave before the checks. An error elsewhere on the
  // line has already been returned by then.
  if (options.help || options.version || options.usage) return "";
  std::string error = checkedTogether(options, state);
  // Derived from the final file name, so --script and --script-file cannot disagree with the flag.
  options.settings.writeScript = options.scriptFile.empty() ? 0 : 1;
  return error;
}

}  // namespace kelbrin::tool
