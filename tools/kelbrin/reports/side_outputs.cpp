#include "tools/kelbrin/reports/side_outputs.h"

extern "C" {
#include <libavformat/avio.h>
}

#include <sys/stat.h>

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstring>
#include <limits>

#include "script/segment_log.h"
#include "tools/kelbrin/base/tool_error.h"
#include "tools/kelbrin/decide/decision_modes.h"
#include "tools/kelbrin/files/output_paths.h"
#include "tools/kelbrin/files/run_files.h"
#include "tools/kelbrin/reports/plot.h"
#include "tools/kelbrin/reports/suggest.h"
#include "tools/kelbrin/reports/summary.h"

namespace kelbrin::tool {
namespace {

// How many lines a file holds (a last line without its newline counts).
int64_t lineCount(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return 0;
  int64_t lines = 0;
  int c = 0, last = '\n';
  while ((c = std::getc(file)) != EOF) {
    if (c == '\n') ++lines;
    last = c;
  }
  std::fclose(file);
  return lines + (last != '\n' ? 1 : 0);
}

// How many of a file's lines are segment lines a run wrote ("last=last+Trim(").
int64_t segmentLineCount(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return 0;
  static const std::string start = "last=last+Trim(";
  int64_t lines = 0;
  std::string line;
  for (int c = 0; c != EOF;) {
    c = std::getc(file);
    if (c != EOF && c != '\n') {
      if (line.size() < start.size()) line += static_cast<char>(c);
      continue;
    }
    if (line == start) ++lines;
    line.clear();
  }
  std::fclose(file);
  return lines;
}

void writeAll(std::FILE* file, const std::string& bytes) {
  // A failed write is reported when the file is committed.
  if (file) std::fwrite(bytes.data(), 1, bytes.size(), file);
}

// The field that was late where a frame was re-paired with the other field
// from the frame before ("top": the bottom field came from the frame
// before); empty where it was output as it came.
const char* lateName(uint8_t choice) {
  return choice == kBottomFromBefore ? "top" : choice == kTopFromBefore ? "bottom" : "";
}

const char* kindName(FrameKind kind) {
  return kind == FrameKind::kVideo ? "video" : kind == FrameKind::kPulldown ? "3:2" : "film";
}

// --stats: one CSV row per frame; in "auto" mode the look-ahead's measures
// and the plug-in's state follow the plug-in's measures.
class StatsFile : public SideOutput {
 public:
  explicit StatsFile(const Options& options)
      : options_(options), lookAhead_(decisionModeOf(options.decide).lookAhead) {}

  void open(std::FILE* file) override {
    file_ = file;
    std::fputs(lookAhead_ ? "frame,source_comb,shifted_comb,percentage,state,late,kind,evidence,"
                            "top_late_evidence,bottom_late_evidence,top_change,bottom_change,"
                            "plugin_state\n"
                          : "frame,source_comb,shifted_comb,percentage,state,late\n",
               file_);
  }

  void frame(int64_t n, const Decision& d) override {
    if (d.measured) {
      std::fprintf(file_, "%" PRId64 ",%" PRIu64 ",%" PRIu64 ",%.0f,%s,%s", n,
                   d.measures.sourceComb, d.measures.shiftedComb,
                   static_cast<double>(d.measures.shiftRatio), stateName(d.state),
                   lateName(d.choice));
    } else {
      std::fprintf(file_, "%" PRId64 ",,,,%s,%s", n, stateName(d.state), lateName(d.choice));
    }
    if (!lookAhead_) {
      std::fputc('\n', file_);
    } else if (d.lookAheadMeasured) {
      const FrameMeasure& m = d.lookAhead;
      std::fprintf(file_, ",%s,%.3f,%.3f,%.3f,%.2f,%.2f,%s\n", kindName(d.kind),
                   repairEvidenceOf(m), m.evidence[1], m.evidence[0], m.change[0], m.change[1],
                   d.measured ? stateName(d.pluginState) : "");
    } else {
      std::fprintf(file_, ",%s,,,,,,\n", kindName(d.kind));
    }
  }

  std::string summaryLines() const override { return "statistics: " + options_.statsFile + "\n"; }

 private:
  const Options& options_;
  bool lookAhead_;
  std::FILE* file_ = nullptr;
};

// --script: the plug-in's segment log, every segment but the last (which is
// still open), with the plug-in's own lines.
class SegmentScript : public SideOutput {
 public:
  explicit SegmentScript(const Options& options)
      : options_(options), lookAhead_(decisionModeOf(options.decide).lookAhead) {}

  void open(std::FILE* file) override {
    file_ = file;
    // A second run over one file repeats its lines: the summary says what
    // was there.
    linesBefore_ = lineCount(writtenFileOf(options_.scriptFile));
    segmentsBefore_ = segmentLineCount(writtenFileOf(options_.scriptFile));
  }

  void frame(int64_t n, const Decision& d) override {
    if (n > INT32_MAX) return;  // beyond the host's frame numbers
    char line[64];
    // The plug-in's own lines in its mode; the look-ahead's name the clip of
    // each field.
    const uint8_t state = lookAhead_ ? segmentStateOf(d.choice) : d.state;
    const int length = nextSegmentLine(log_, state, static_cast<int32_t>(n),
                                       options_.settings.startShifted, line, sizeof line);
    if (length <= 0) return;
    std::fwrite(line, 1, static_cast<size_t>(length), file_);
    ++lines_;
  }

  std::string warning() const override {
    // Most likely the lines of an earlier pass over the same video, which
    // a script would then cut twice.
    if (segmentsBefore_ <= 0) return "";
    return options_.scriptFile + ": holds " + countText(segmentsBefore_, "segment line") +
           " already; this run's are added after them (remove it before a new pass over a "
           "video, or use --avs for a script of one run)";
  }

  std::string summaryLines() const override {
    const std::string held =
        linesBefore_ > 0 ? " added after the " + countText(linesBefore_, "line") + " it held" : "";
    return "segment script: " + options_.scriptFile + " (" + countText(lines_, "line") + held +
           "; the last segment is not written)\n";
  }

 private:
  const Options& options_;
  bool lookAhead_;
  std::FILE* file_ = nullptr;
  SegmentLog log_{0, 0, 0};
  int64_t lines_ = 0;
  int64_t linesBefore_ = 0;
  int64_t segmentsBefore_ = 0;  // of them, segment lines of an earlier run
};

// --avs: the complete AviSynth script, written once every segment is known.
class AvsScriptFile : public SideOutput {
 public:
  explicit AvsScriptFile(const Options& options) : options_(options) {}

  void checkInputName() const override {
    // The built-in sample is written to a file of the tool's own choosing.
    if (options_.demo) return;
    if (options_.standardInput) {
      throw ToolError(options_.avsFile, "an AviSynth script reads files, not standard input");
    }
    // The source filter reads a file; what FFmpeg reads through a protocol
    // of its own has none.
    const std::string input = inputFileName(options_);
    const char* protocol = avio_find_protocol_name(input.c_str());
    struct stat st {};
    if (::stat(input.c_str(), &st) != 0 && (!protocol || std::strcmp(protocol, "file") != 0)) {
      throw ToolError(options_.avsFile, "an AviSynth script reads files, not " +
                                            std::string(protocol ? protocol : "unknown") +
                                            " URLs like the input");
    }
    const std::string problem = avsInputProblem(input, localFileName(options_.avsFile));
    if (!problem.empty()) throw ToolError(options_.avsFile, problem);
  }

  void open(std::FILE* file) override { file_ = file; }

  void picture(int32_t height, AvsFormat format) override {
    const std::string problem = avsPictureProblem(height, format);
    if (!problem.empty()) throw ToolError(options_.input, problem);
    height_ = height;
    format_ = format;
  }

  void frame(int64_t, const Decision& d) override { avsScriptFrame(plan_, d.choice, d.lost); }

  void finish() override {
    std::string error;
    const std::string script = avsScriptText(plan_, localFileName(options_.avsFile),
                                             inputFileName(options_), height_, format_, error);
    if (!error.empty()) throw ToolError(options_.avsFile, error);
    writeAll(file_, script);
  }

  std::string summaryLines() const override {
    std::string t = "AviSynth script: " + options_.avsFile + "\n";
    if (options_.demo) {
      t += "built-in sample, for the script to read: " + sampleFileFor(options_.avsFile) + "\n";
    }
    return t;
  }

 private:
  const Options& options_;
  std::FILE* file_ = nullptr;
  AvsScriptPlan plan_;
  int32_t height_ = 0;
  AvsFormat format_ = AvsFormat::kYuv;
};

// --plot: the run's picture, drawn once every frame is known.
class PlotFile : public SideOutput {
 public:
  // Throws ToolError, naming the plot, when it cannot be drawn: a name
  // without .svg, .png or .pdf, or a build without cairo.
  explicit PlotFile(const Options& options)
      : options_(options), lookAhead_(decisionModeOf(options.decide).lookAhead) {
    if (!plotDrawingAvailable()) {
      throw ToolError(options.plotFile,
                      "cannot draw the plot: this kelbrin was built without cairo "
                      "(libcairo2-dev)");
    }
    if (!plotFormatOf(localFileName(options.plotFile), format_)) {
      throw ToolError(options.plotFile,
                      "a plot is written as SVG, PNG or PDF by its name's extension; name it "
                      ".svg, .png or .pdf");
    }
  }

  void open(std::FILE* file) override { file_ = file; }

  void frame(int64_t, const Decision& d) override {
    // A frame nothing was measured on repeats the last measured percentage
    // (0 before any).
    if (d.measured) lastRatio_ = d.measures.shiftRatio;
    // In "auto" mode the plug-in's rule and the evidence are shown beside
    // the decision.
    const int pluginState = lookAhead_ ? d.pluginState : -1;
    const double evidence = lookAhead_ && d.lookAheadMeasured
                                ? repairEvidenceOf(d.lookAhead)
                                : std::numeric_limits<double>::quiet_NaN();
    plotFrame(plot_, lastRatio_, PlotChoice{d.choice, d.kind == FrameKind::kVideo}, pluginState,
              evidence);
  }

  void finish() override {
    PlotLabels labels;
    labels.inputName = options_.demo ? "built-in sample" : options_.input;
    labels.engage = options_.settings.engageThreshold;
    labels.revert = options_.settings.revertThreshold;
    const DecisionModeRow& mode = decisionModeOf(options_.decide);
    labels.thresholdsDecide = mode.pluginSettings;
    labels.decision = mode.name;
    std::string bytes, error;
    if (!plotImage(plot_, labels, format_, bytes, error)) throw ToolError(options_.plotFile, error);
    writeAll(file_, bytes);
  }

  std::string summaryLines() const override { return "plot: " + options_.plotFile + "\n"; }

 private:
  const Options& options_;
  bool lookAhead_;
  PlotFormat format_ = PlotFormat::kSvg;
  std::FILE* file_ = nullptr;
  PlotRecord plot_;
  float lastRatio_ = 0.0f;  // of the last measured frame
};

// --suggest: the plug-in settings whose rule comes closest to the decisions.
class Suggestion : public SideOutput {
 public:
  void frame(int64_t n, const Decision& d) override {
    // A frame nothing was measured on holds every candidate's state, as the
    // plug-in's decision does.
    if (!d.measured) {
      suggestHeldFrame(*suggester_, d.state);
      return;
    }
    // The plug-in's decision refuses a run before its frame numbers run out.
    suggestFrame(*suggester_, d.measures.shiftRatio,
                 static_cast<int32_t>(std::min<int64_t>(n, INT32_MAX)), d.state);
  }

  std::string printed() const override { return suggestionSummary(bestSettings(*suggester_)); }

 private:
  std::unique_ptr<SettingsSuggester> suggester_ =
      std::make_unique<SettingsSuggester>();  // about 290 kB
};

template <class T>
std::unique_ptr<SideOutput> make(const Options& options) {
  return std::make_unique<T>(options);
}

std::unique_ptr<SideOutput> makeSuggestion(const Options&) {
  return std::make_unique<Suggestion>();
}

}  // namespace

const std::vector<SideOutputRow>& sideOutputTable() {
  static const std::vector<SideOutputRow> table = {
      {&Options::statsFile, nullptr, "statistics file", SideFile::kReplace,
       SideFeed::kPluginMeasures, 1, make<StatsFile>},
      {&Options::scriptFile, nullptr, "segment script", SideFile::kAppend, SideFeed::kStates, 0,
       make<SegmentScript>},
      {&Options::avsFile, nullptr, "AviSynth script", SideFile::kReplace, SideFeed::kStates, 2,
       make<AvsScriptFile>},
      {&Options::plotFile, nullptr, "plot", SideFile::kReplace, SideFeed::kPluginMeasures, 3,
       make<PlotFile>},
      {nullptr, &Options::suggest, "suggestion", SideFile::kNone, SideFeed::kPluginMeasures, 4,
       makeSuggestion},
  };
  return table;
}

std::vector<WrittenPath> writtenPaths(const Options& options) {
  const auto file = localFileName;
  std::vector<WrittenPath> paths;
  if (!options.output.empty()) {
    paths.push_back({file(options.output), WrittenKind::kVideo, "output"});
  }
  for (const SideOutputRow& row : sideOutputTable()) {
    if (row.written == SideFile::kNone || !row.asked(options)) continue;
    paths.push_back({file(options.*row.file), WrittenKind::kSide, row.role,
                     row.written == SideFile::kAppend, &row});
  }
  if (options.demo && !options.avsFile.empty()) {
    paths.push_back({sampleFileFor(file(options.avsFile)), WrittenKind::kSample,
                     "file of the built-in sample"});
  }
  return paths;
}

std::string inputFileName(const Options& options) {
  if (!options.demo) return localFileName(options.input);
  return options.avsFile.empty() ? std::string() : sampleFileFor(localFileName(options.avsFile));
}

SideOutputs::SideOutputs(const Options& options) {
  for (const SideOutputRow& row : sideOutputTable()) {
    if (row.asked(options)) outputs_.push_back({&row, row.make(options)});
  }
}

bool SideOutputs::needsPluginMeasures() const {
  return std::any_of(outputs_.begin(), outputs_.end(),
                     [](const Made& m) { return m.row->feed == SideFeed::kPluginMeasures; });
}

void SideOutputs::checkInputName() const {
  for (const Made& m : outputs_) m.output->checkInputName();
}

void SideOutputs::open(RunFiles& files) {
  for (const Made& m : outputs_) {
    if (m.row->written != SideFile::kNone) m.output->open(files.stream(*m.row));
  }
}

std::vector<std::string> SideOutputs::warnings() const {
  std::vector<std::string> lines;
  for (const Made& m : outputs_) {
    const std::string w = m.output->warning();
    if (!w.empty()) lines.push_back(w);
  }
  return lines;
}

void SideOutputs::picture(int32_t height, AvsFormat format) {
  for (const Made& m : outputs_) m.output->picture(height, format);
}

void SideOutputs::frame(int64_t frame, const Decision& decision) {
  for (const Made& m : outputs_) m.output->frame(frame, decision);
}

void SideOutputs::finish() {
  for (const Made& m : outputs_) m.output->finish();
}

std::string SideOutputs::summaryLines() const {
  std::vector<const Made*> listed;
  for (const Made& m : outputs_) listed.push_back(&m);
  std::stable_sort(listed.begin(), listed.end(),
                   [](const Made* a, const Made* b) { return a->row->listed < b->row->listed; });
  std::string t;
  for (const Made* m : listed) t += m->output->summaryLines();
  return t;
}

std::string SideOutputs::printed() const {
  std::string t;
  for (const Made& m : outputs_) t += m.output->printed();
  return t;
}

}  // namespace kelbrin::tool
