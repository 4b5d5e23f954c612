// kelbrin: runs the filter over a video file, or over a built-in sample.

#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>

#include "script/segment_log.h"
#include "tools/kelbrin/demo_clip.h"
#include "tools/kelbrin/filter_run.h"
#include "tools/kelbrin/options.h"
#include "tools/kelbrin/pending_file.h"
#include "tools/kelbrin/video_io.h"

namespace kelbrin::tool {
namespace {

volatile std::sig_atomic_t stopRequested = 0;

void onSignal(int) {
  stopRequested = 1;
}

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string clockText(double seconds) {
  const long s = static_cast<long>(seconds + 0.5);
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  return text;
}

// Frames done, speed and time left, redrawn in place on a terminal.
class Progress {
 public:
  Progress(bool enabled, int64_t total) : enabled_(enabled), total_(total) {}
  ~Progress() { clear(); }
  void update(int64_t done) {
    if (!enabled_) return;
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
    if (drawn_) std::fputs("\r\033[K", stderr);
    drawn_ = false;
  }

 private:
  bool enabled_;
  int64_t total_;
  Clock::time_point start_ = Clock::now();
  double lastDrawn_ = 0;
  bool drawn_ = false;
};

void printSummary(const RunSummary& summary, const Options& options, double seconds,
                  const std::string& codec) {
  std::printf("kelbrin: %" PRId64 " frames in %.2f s (%.1f fps): %" PRId64 " Normal, %" PRId64
              " Shifted\n",
              summary.frames, seconds, seconds > 0 ? summary.frames / seconds : 0.0,
              summary.frames - summary.shiftedFrames, summary.shiftedFrames);
  std::printf("segments:\n");
  for (const Segment& s : summary.segments) {
    std::printf("  %-8s %7" PRId64 " - %-7" PRId64 " (%" PRId64 " frames)\n", segmentLabel(s.state),
                s.first, s.last, s.last - s.first + 1);
  }
  std::printf("output: %s (%s)\n", options.output.c_str(), codec.c_str());
  if (!options.scriptFile.empty()) {
    std::printf("segment script: %s (the last segment is not written)\n",
                options.scriptFile.c_str());
  }
  if (!options.statsFile.empty()) std::printf("statistics: %s\n", options.statsFile.c_str());
}

int run(const Options& options) {
  std::unique_ptr<FrameSource> source;
  if (options.demo) {
    source = std::make_unique<DemoClip>();
  } else {
    if (options.input == options.output || sameFile(options.input, options.output)) {
      throw ToolError(options.output, "is the input file; choose another output");
    }
    source = std::make_unique<VideoReader>(options.input);
  }

  PendingFile videoFile(options.output);
  VideoWriter writer(videoFile.temporaryPath(), options.output, source->width(), source->height(),
                     source->frameRate(), source->timeBase());
  std::unique_ptr<PendingFile> statsFile;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> stats(nullptr, std::fclose);
  if (!options.statsFile.empty()) {
    statsFile = std::make_unique<PendingFile>(options.statsFile);
    stats.reset(std::fopen(statsFile->temporaryPath().c_str(), "w"));
    if (!stats) throw ToolError(options.statsFile, "cannot write");
  }

  Progress progress(!options.quiet && ::isatty(STDERR_FILENO), source->frameCountHint());
  RunSetup setup;
  setup.settings = options.settings;
  setup.scriptFile = options.scriptFile;
  setup.stats = stats.get();
  setup.reference = options.reference;
  setup.output = [&](const Frame& frame) { writer.write(frame); };
  setup.progress = [&](int64_t done) { progress.update(done); };
  setup.stop = &stopRequested;

  const Clock::time_point start = Clock::now();
  const RunSummary summary = filterFrames(*source, setup);
  writer.finish();
  progress.clear();
  if (summary.frames == 0) throw ToolError(options.demo ? "" : options.input, "no video frames");
  if (stats) {
    const bool written = !std::ferror(stats.get()) && std::fclose(stats.release()) == 0;
    if (!written) throw ToolError(options.statsFile, "cannot write");
    statsFile->commit();
  }
  videoFile.commit();
  if (!options.quiet) printSummary(summary, options, secondsSince(start), writer.codecName());
  return 0;
}

}  // namespace
}  // namespace kelbrin::tool

int main(int argc, char** argv) {
  using namespace kelbrin::tool;
  Options options;
  const std::string error = parseOptions(argc, argv, options);
  if (!error.empty()) {
    std::fprintf(stderr, "kelbrin: %s\n", error.c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(usageText().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::puts("kelbrin 2.0a");
    return 0;
  }
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  try {
    return run(options);
  } catch (const ToolError& e) {
    if (e.subject.empty()) {
      std::fprintf(stderr, "kelbrin: %s\n", e.what());
    } else {
      std::fprintf(stderr, "kelbrin: %s: %s\n", e.subject.c_str(), e.what());
    }
    return stopRequested ? 130 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kelbrin: %s\n", e.what());
    return 1;
  }
}
