// kelbrin: runs the filter over a video file, or over a built-in sample.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>

#include "tools/kelbrin/base/clock_text.h"
#include "tools/kelbrin/batch/batch_run.h"
#include "tools/kelbrin/batch/child_link.h"
#include "tools/kelbrin/decide/decision_modes.h"
#include "tools/kelbrin/decide/filter_stage.h"
#include "tools/kelbrin/files/output_paths.h"
#include "tools/kelbrin/files/run_files.h"
#include "tools/kelbrin/files/signals.h"
#include "tools/kelbrin/media/demo_clip.h"
#include "tools/kelbrin/media/media_input.h"
#include "tools/kelbrin/media/media_output.h"
#include "tools/kelbrin/options.h"
#include "tools/kelbrin/pipeline.h"
#include "tools/kelbrin/reports/side_outputs.h"
#include "tools/kelbrin/reports/summary.h"

namespace kelbrin::tool {
namespace {

// Notices and the progress line on stderr, from any stage's thread; the
// progress line (on a terminal) is redrawn in place and cleared for notices.
class Console {
 public:
  Console(bool quiet, bool progress) : quiet_(quiet), progress_(progress && !quiet) {}
  ~Console() { clear(); }
  void setTotal(int64_t total) { total_ = total; }
  void notice(const std::string& subject, const std::string& message) {
    if (quiet_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    clearLocked();
    std::fprintf(stderr, "kelbrin: %s%s%s\n", subject.c_str(), subject.empty() ? "" : ": ",
                 message.c_str());
  }
  void update(int64_t done) {
    if (!progress_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    const double elapsed = secondsSince(start_);
    if (elapsed - lastDrawn_ < 0.2) return;
    lastDrawn_ = elapsed;
    const double fps = done / elapsed;
    if (total_ > done && fps > 0) {
      std::fprintf(stderr, "\rkelbrin: frame %" PRId64 "/%" PRId64 "  %.1f fps  ETA %s   ", done,
                   total_, fps, clockText((total_ - done) / fps).c_str());
    } else {
      std::fprintf(stderr, "\rkelbrin: frame %" PRId64 "  %.1f fps   ", done, fps);
    }
    std::fflush(stderr);
    drawn_ = true;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    clearLocked();
  }

 private:
  void clearLocked() {
    if (drawn_) std::fputs("\r\033[K", stderr);
    drawn_ = false;
  }
  bool quiet_, progress_;
  std::mutex mutex_;
  int64_t total_ = 0;
  Clock::time_point start_ = Clock::now();
  double lastDrawn_ = 0;
  bool drawn_ = false;
};

// The built-in sample's frames as they come, losslessly (FFV1, bgr0).
void writeSample(const DemoLayout& layout, const std::string& path, const std::string& name) {
  DemoSource sample(layout);
  OutputFile output(path, name, OutputChoices{}, sample,
                    [](const std::string&, const std::string&) {});
  MediaItem item;
  while (sample.next(item)) {
    throwIfStopped();
    output.writeVideo(std::move(item.frame), item.pts);
  }
  output.finish();
}

// On a terminal, asks whether `path` may be replaced; anything but yes is no.
// The whole line is the answer: what follows a long one is not the next
// question's.
bool askToReplace(const std::string& path) {
  std::fprintf(stderr, "kelbrin: %s exists. Replace it? [y/N] ", path.c_str());
  std::fflush(stderr);
  std::string answer;
  int c = 0;
  while ((c = std::getc(stdin)) != EOF && c != '\n') {
    if (answer.size() < 64) answer += static_cast<char>(c);
  }
  return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

// What becomes of files the run would replace, once the input is open (as
// ffmpeg asks): on -n the run stops, on a terminal the user is asked, and
// where no one can be asked the file is kept and the run stops, as ffmpeg
// does. Throws ToolError.
void confirmReplacing(const Options& options) {
  // An answer can only come from a terminal that is not the input.
  const bool canAsk = ::isatty(STDIN_FILENO) && ::isatty(STDERR_FILENO) && !options.standardInput &&
                      options.input != "pipe:0" && options.input != "pipe:";
  for (const WrittenPath& p : writtenPaths(options)) {
    struct stat st {};
    if (p.append || ::stat(writtenFileOf(p.path).c_str(), &st) != 0) continue;
    switch (options.overwrite) {
      case Overwrite::kYes:
        break;
      case Overwrite::kNo:
        throw ToolError(p.path, "exists, and -n keeps existing files");
      case Overwrite::kAsk:
        if (!canAsk) {
          throw ToolError(p.path, "exists, and there is no terminal to ask: -y replaces it");
        }
        if (!askToReplace(p.path)) throw ToolError(p.path, "not replaced");
        break;
    }
  }
}

// What the run is doing, for a message when memory runs out.
struct Stage {
  std::string subject;
  const char* what = "starting";
};

// The run's frames: the built-in sample (written as a file too when an
// AviSynth script is to read it) or the input.
std::unique_ptr<VideoSource> openSource(const Options& options, SideOutputs& sides, RunFiles& files,
                                        const NoticeFn& notice, RunInterrupt& interrupt) {
  if (!options.demo) {
    return std::make_unique<InputFile>(options.input, notice, interrupt.callback(),
                                       options.standardInput);
  }
  if (!options.avsFile.empty()) {
    // The script rebuilds the repair from a file: the sample as it is made.
    const DemoLayout layout;
    sides.picture(layout.height, AvsFormat::kRgb);
    writeSample(layout, files.samplePath(), inputFileName(options));
  }
  return std::make_unique<DemoSource>();
}

// The output video, with what of the options it uses; none when the run only
// analyses.
std::unique_ptr<OutputFile> openOutput(const Options& options, const RunFiles& files,
                                       VideoSource& source, const NoticeFn& notice,
                                       RunInterrupt& interrupt) {
  if (options.output.empty()) return nullptr;
  OutputChoices choices;
  choices.codec = options.codec;
  choices.encoderOptions = options.encoderOptions;
  choices.noAudio = options.noAudio;
  choices.noSubtitles = options.noSubtitles;
  choices.noData = options.noData;
  choices.quiet = options.quiet;
  auto output = std::make_unique<OutputFile>(files.videoPath(), options.output, choices, source,
                                             notice, interrupt.callback());
  source.deliverPackets(output->copiedStreams());
  return output;
}

// The summary, then what was asked for by name (--suggest): printed even
// with --quiet, the last line, alone. A line that cannot be written is a
// failed run.
void printResults(const Options& options, const RunSummary& summary, const VideoSource& source,
                  double seconds, const OutputFile* output, const SideOutputs& sides) {
  if (!options.quiet) {
    printSummary(summary, source.report(), options, seconds, output, sides);
    errno = 0;
    if (std::fflush(stdout) != 0) {
      throw ToolError("standard output", std::string("cannot write the summary: ") +
                                             std::strerror(errno ? errno : EIO));
    }
  }
  const std::string printed = sides.printed();
  if (!printed.empty()) {
    errno = 0;
    if (std::printf("%s\n", printed.c_str()) < 0 || std::fflush(stdout) != 0) {
      throw ToolError("standard output", std::string("cannot write the suggestion: ") +
                                             std::strerror(errno ? errno : EIO));
    }
  }
}

int run(const Options& options, Stage& stage) {
  if (options.demo && options.output == kDemoOutput) {
    if (::mkdir(kDemoFolder, 0777) != 0 && errno != EEXIST) {
      throw ToolError(kDemoFolder, std::strerror(errno));
    }
  }
  // Every file the run writes is checked, and gets its temporary file, before
  // the input is opened; so is the input's name for the AviSynth script.
  stage.what = "checking the files to write";
  SideOutputs sides(options);
  sides.checkInputName();
  // The input for the checks: standard input as the file it is, if any.
  const std::string checkedInput = options.demo            ? std::string()
                                   : options.standardInput ? std::string("/dev/stdin")
                                                           : options.input;
  RunFiles files(checkedInput, writtenPaths(options));
  sides.open(files);
  // Said even with --quiet: the run's result depends on it.
  for (const std::string& warning : sides.warnings()) {
    std::fprintf(stderr, "kelbrin: %s\n", warning.c_str());
  }
  Console console(options.quiet, ::isatty(STDERR_FILENO));
  const NoticeFn notice = [&](const std::string& subject, const std::string& message) {
    console.notice(subject, message);
  };
  for (const auto& [path, others] : files.sharedFiles()) {
    notice(path, others == 1 ? "has another name (a hard link), which keeps the old content"
                             : "has " + std::to_string(others) +
                                   " other names (hard links), which keep the old content");
  }
  RunInterrupt interrupt;
  interrupt.external = interruptCallback;
  stage = {options.input, "opening the input"};
  std::unique_ptr<VideoSource> source = openSource(options, sides, files, notice, interrupt);
  stage = {"", "checking the files to write"};
  confirmReplacing(options);
  console.setTotal(source->frameCountHint());
  // The script's source filter reads the picture as the file stores it.
  if (const AVStream* video = source->videoStream()) {
    sides.picture(video->codecpar->height, avsFormatOf(video->codecpar->format));
  }

  // No output when the run only analyses: then only the video is decoded.
  stage = {options.output, "opening the output"};
  const std::unique_ptr<OutputFile> output = openOutput(options, files, *source, notice, interrupt);

  stage = {"", "setting up the decision"};
  RunSetup setup;
  setup.settings = options.settings;
  setup.composeOutput = output != nullptr;
  setup.subject = source->name();
  const int64_t expected = source->frameCountHint();
  setup.progress = [&console, expected](int64_t done) {
    console.update(done);
    reportProgressToBatch(done, expected);
  };
  const DecisionModeRow& mode = decisionModeOf(options.decide);
  const AVRational rate = source->frameRate();
  RunTally tally(mode.lookAhead, rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0.0);
  setup.decided = [&](int64_t n, const Decision& d) {
    tally.frame(n, d);
    sides.frame(n, d);
  };
  DeciderSetup decider;
  decider.settings = options.settings;
  decider.reference = options.reference;
  decider.pluginMeasures = sides.needsPluginMeasures();
  decider.late = options.late;
  decider.subject = setup.subject;
  FilterStage filter(setup, mode.make(decider));

  const Clock::time_point start = Clock::now();
  stage = {source->name(), "decoding, deciding and encoding"};
  runPipeline(*source, filter, output.get(), interrupt);
  const RunSummary& summary = tally.finish();
  if (summary.frames == 0) throw ToolError(source->name(), "no video frames");
  stage = {options.output, "finishing the output"};
  if (output) output->finish();
  console.clear();
  stage = {"", "writing the reports"};
  sides.finish();
  stage.what = "replacing the files";
  files.commit();
  stage.what = "printing the summary";
  printResults(options, summary, *source, secondsSince(start), output.get(), sides);
  return 0;
}

// Nothing allocated: there may be no memory for it.
int outOfMemory(const Stage& stage, const char* detail) {
  if (stopRequested()) {
    std::fprintf(stderr, "kelbrin: %s\n", stopMessage().c_str());
    return stopExitCode();
  }
  std::fprintf(stderr, "kelbrin: %s%sout of memory while %s%s\n", stage.subject.c_str(),
               stage.subject.empty() ? "" : ": ", stage.what, detail);
  return 1;
}

}  // namespace
}  // namespace kelbrin::tool

int main(int argc, char** argv) {
  using namespace kelbrin::tool;
  // Standard input, output and error closed by the caller would be taken by
  // the first files opened, and notices would land in them.
  bool outputClosed = false;
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      outputClosed |= fd == STDOUT_FILENO;
      const int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (null != fd) return 125;  // cannot be: the lowest free descriptor is fd
    }
  }
  Options options;
  options.batch.single = startedByBatch();
  const std::string error = parseOptions(argc, argv, options);
  if (!error.empty()) {
    std::fprintf(stderr, "kelbrin: %s\n", error.c_str());
    return 2;
  }
  // What is to be printed on a closed standard output fails the run, as
  // it does for ls, before any work.
  const char* printed = options.help || options.version ? "the text asked for"
                        : options.usage                 ? nullptr
                        : options.suggest               ? "the suggestion"
                        : !options.quiet                ? "the summary"
                                                        : nullptr;
  if (outputClosed && printed) {
    const bool summaryOnly = !options.help && !options.version && !options.suggest;
    std::fprintf(stderr, "kelbrin: standard output: is closed, so %s cannot be printed%s\n",
                 printed, summaryOnly ? " (-q prints none)" : "");
    return 1;
  }
  if (options.help) {
    std::fputs(usageText().c_str(), stdout);
    return 0;
  }
  if (options.usage) {
    // Nothing asked for: say how to ask (the demo needs --demo).
    std::fputs(usageText().c_str(), stderr);
    return 2;
  }
  if (options.version) {
    std::puts("kelbrin 2.0a");
    return 0;
  }
  Stage stage;
  try {
    if (options.batch.active) return runBatch(argc, argv, options);
    installStopHandlers();
    return run(options, stage);
  } catch (const std::bad_alloc&) {
    return outOfMemory(stage, "");
  } catch (const ToolError& e) {
    // Whatever a stop made fail (a read returning early, a write cut short)
    // is not news to the user who stopped it.
    if (stopRequested()) {
      std::fprintf(stderr, "kelbrin: %s\n", stopMessage().c_str());
      return stopExitCode();
    }
    if (e.subject.empty()) {
      std::fprintf(stderr, "kelbrin: %s\n", e.what());
    } else {
      std::fprintf(stderr, "kelbrin: %s: %s\n", e.subject.c_str(), e.what());
    }
    return 1;
  } catch (const std::exception& e) {
    const auto* system = dynamic_cast<const std::system_error*>(&e);
    if (system && system->code() == std::errc::resource_unavailable_try_again) {
      return outOfMemory(stage, " (no thread could be started)");
    }
    std::fprintf(stderr, "kelbrin: %s\n", stopRequested() ? stopMessage().c_str() : e.what());
    return stopRequested() ? stopExitCode() : 1;
  }
}
