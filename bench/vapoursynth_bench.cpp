// Frames per second in the real VapourSynth core (the hosts kit's, see
// scripts/hosts.sh) on one thread: the source alone, which copies each frame
// from memory as a decoder would hand it over, and Repair over it in each
// mode, at PAL and 1080p, 8-bit 4:2:0. Then the same with the source users
// have, ffms2 (Debian's libffms2) decoding a DVD-like MPEG-2 file and 1080p
// H.264 that ffmpeg writes first. Then what a seek far ahead costs in
// plugin mode, whose state needs every frame before: the time to the frame
// and the memory the process held at most meanwhile. Without the kit it says
// so and does nothing. With --frameserver (scripts/bench-frameserver.sh) only
// the table of Repair beside ffms2 on real footage, on 1 and 8 threads.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/vapoursynth/memory_clip.h"
#include "tests/vapoursynth/real_core.h"

namespace kelbrin {
namespace {

using test::Arguments;
using test::MemoryClip;
using test::RealCore;

constexpr int kClipFrames = 200000;

// Eight frames, the middle four field-shifted, repeated over the clip.
MemoryClip benchClip(int width, int height, int frames) {
  MemoryClip clip = test::movingClip(test::formatOf(vs::cfYUV, 8, 1, 1), width, height, 8, 2, 6, 1);
  clip.info.numFrames = frames;
  return clip;
}

std::string statsFile(int frames) {
  const std::string path = "/tmp/kelbrin-vs-bench-stats-" + std::to_string(frames) + ".csv";
  std::ofstream out(path);
  out << "frame,state\n";
  for (int n = 0; n < frames; ++n)
    out << n << (n % 8 >= 2 && n % 8 < 6 ? ",Shifted\n" : ",Normal\n");
  return path;
}

struct Setup {
  MemoryClip clip;
  RealCore core;
  vs::VSNode* node = nullptr;
  int next = 0;
};

// One case: frames in order, one per iteration, from a clip longer than any
// run so that the core's cache never answers.
void frames(benchmark::State& state, int width, int height, const char* mode) {
  auto setup = std::make_unique<Setup>();
  setup->clip = benchClip(width, height, kClipFrames);
  std::string error;
  bool skip = false;
  if (!setup->core.open(1, error, skip)) {
    state.SkipWithError(error.c_str());
    return;
  }
  const vs::VSAPI* api = setup->core.api();
  vs::VSNode* source = test::createMemorySource(setup->clip, setup->core.core(), api);
  const std::string m = mode;
  if (m == "source") {
    setup->node = source;
  } else {
    Arguments args;
    if (m == "plugin") args.data = {{"mode", "plugin"}};
    if (m == "stats") args.data = {{"stats", statsFile(kClipFrames)}};
    setup->node = setup->core.repair(source, args, error);
    if (!setup->node) {
      state.SkipWithError(error.c_str());
      return;
    }
  }
  for (auto _ : state) {
    char message[256];
    const vs::VSFrame* f =
        api->getFrame(setup->next++ % kClipFrames, setup->node, message, sizeof message);
    if (!f) {
      state.SkipWithError(message);
      break;
    }
    api->freeFrame(f);
  }
  // Frames per second of wall time: the work runs on the core's thread.
  state.SetItemsProcessed(state.iterations());
  api->freeNode(setup->node);
}

long residentKib() {
  std::ifstream status("/proc/self/status");
  std::string key;
  long value = 0;
  while (status >> key) {
    if (key == "VmRSS:") {
      status >> value;
      return value;
    }
    status.ignore(1 << 12, '\n');
  }
  return 0;
}

// Frame `n` of a fresh Repair in `mode`, the first frame asked for.
void seek(int width, int height, int n, const char* mode, int threads) {
  MemoryClip clip = benchClip(width, height, n + 1);
  RealCore core;
  std::string error;
  bool skip = false;
  if (!core.open(threads, error, skip)) return;
  const vs::VSAPI* api = core.api();
  vs::VSNode* node = core.repair(test::createMemorySource(clip, core.core(), api),
                                 Arguments{{{"mode", mode}}, {}}, error);
  if (!node) return;
  const long before = residentKib();
  std::atomic<bool> done{false};
  std::atomic<long> peak{before};
  std::thread sampler([&] {
    while (!done.load()) {
      const long now = residentKib();
      if (now > peak.load()) peak.store(now);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  const auto start = std::chrono::steady_clock::now();
  char message[256];
  const vs::VSFrame* f = api->getFrame(n, node, message, sizeof message);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  done.store(true);
  sampler.join();
  if (f) api->freeFrame(f);
  api->freeNode(node);
  const double frameMib = width * height * 1.5 / (1 << 20);
  std::printf(
      "seek to frame %d at %dx%d, mode %s, %d threads: %.2f s (%.0f frames/s), memory held at "
      "most %.0f MiB more (%.0f frames' worth)\n",
      n, width, height, mode, threads, seconds, n / seconds, (peak.load() - before) / 1024.0,
      (peak.load() - before) / 1024.0 / frameMib);
}

// Frames per second of every frame of `node` in order; 0 on an error.
double inOrder(vs::VSNode* node, const vs::VSAPI* api) {
  const int frames = api->getVideoInfo(node)->numFrames;
  const auto start = std::chrono::steady_clock::now();
  for (int n = 0; n < frames; ++n) {
    char message[256];
    const vs::VSFrame* f = api->getFrame(n, node, message, sizeof message);
    if (!f) {
      std::printf("frame %d: %s\n", n, message);
      return 0;
    }
    api->freeFrame(f);
  }
  return frames / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// ffms2 decoding `file`, and `mode`'s Repair after it ("source": none);
// null on an error, said.
vs::VSNode* decodedNode(RealCore& core, const std::string& ffms2, const std::string& file,
                        const std::string& mode) {
  const vs::VSAPI* api = core.api();
  std::string error;
  vs::VSNode* node = core.ffms2Source(ffms2, file, error);
  if (node && mode != "source") {
    Arguments a;
    if (mode == "plugin") a.data = {{"mode", "plugin"}};
    if (mode == "stats") a.data = {{"stats", statsFile(api->getVideoInfo(node)->numFrames)}};
    node = core.repair(node, a, error);
  }
  if (!node) std::printf(" %s\n", error.c_str());
  return node;
}

// Frames per second of `mode` over ffms2 decoding `file` on one thread (the
// core's and the decoder's), in a fresh core; 0 on an error, said.
double decodedRun(const std::string& ffms2, const std::string& file, const std::string& mode) {
  RealCore core;
  std::string error;
  bool skip = false;
  if (!core.open(1, error, skip)) return 0;
  const vs::VSAPI* api = core.api();
  vs::VSNode* node = decodedNode(core, ffms2, file, mode);
  if (!node) return 0;
  const double fps = inOrder(node, api);
  api->freeNode(node);
  return fps;
}

// Each mode against the source alone, the best of three rounds taken in
// turn, so that the machine's changing load weighs on all alike.
void decoded(const std::string& ffms2, const std::string& file, const char* what) {
  const char* const modes[] = {"source", "auto", "plugin", "stats"};
  double best[4] = {};
  for (int round = 0; round < 3; ++round) {
    for (int m = 0; m < 4; ++m) best[m] = std::max(best[m], decodedRun(ffms2, file, modes[m]));
  }
  std::printf("%s, decoded by ffms2: source %.0f fps", what, best[0]);
  for (int m = 1; m < 4; ++m) {
    std::printf(", %s %.0f fps (%+.0f %%)", modes[m], best[m],
                best[m] > 0 ? 100 * (best[0] / best[m] - 1) : 0);
  }
  std::printf("\n");
}

// The field-shifted test pattern as `codec` at a size, for ffms2 to decode.
std::string encoded(const char* name, const char* size, int seconds, const char* codec) {
  const std::string path = std::string("/tmp/kelbrin-vs-bench-") + name;
  const std::string command = std::string(
                                  "ffmpeg -nostdin -loglevel error -y -f lavfi -i "
                                  "testsrc2=s=") +
                              size + ":r=25:d=" + std::to_string(seconds) +
                              ",phase=b -pix_fmt yuv420p " + codec + " '" + path + "'";
  return std::system(command.c_str()) == 0 ? path : std::string();
}

// Frames asked for as a frameserver's client asks: a window of requests in
// flight, one more as each comes back, so that on several threads the
// decoder's work and the filter's may overlap.
struct Flow {
  std::mutex lock;
  std::condition_variable done;
  const vs::VSAPI* api = nullptr;
  vs::VSNode* node = nullptr;
  int frames = 0, next = 0, back = 0;
  std::string error;
};

void frameArrived(void* data, const vs::VSFrame* f, int n, vs::VSNode*, const char* message) {
  Flow& flow = *static_cast<Flow*>(data);
  if (f) flow.api->freeFrame(f);
  std::unique_lock<std::mutex> hold(flow.lock);
  if (!f && flow.error.empty()) flow.error = "frame " + std::to_string(n) + ": " + message;
  ++flow.back;
  const int ask = flow.error.empty() && flow.next < flow.frames ? flow.next++ : -1;
  if (flow.back == flow.next) flow.done.notify_all();
  hold.unlock();
  if (ask >= 0) flow.api->getFrameAsync(ask, flow.node, frameArrived, data);
}

// Frames per second of every frame of `node`, `window` requests at once; 0
// on an error, said.
double pipelined(vs::VSNode* node, const vs::VSAPI* api, int window) {
  Flow flow;
  flow.api = api;
  flow.node = node;
  flow.frames = api->getVideoInfo(node)->numFrames;
  const int first = std::min(window, flow.frames);
  const auto start = std::chrono::steady_clock::now();
  {
    std::lock_guard<std::mutex> hold(flow.lock);
    flow.next = first;
  }
  for (int n = 0; n < first; ++n) api->getFrameAsync(n, node, frameArrived, &flow);
  {
    std::unique_lock<std::mutex> hold(flow.lock);
    flow.done.wait(hold, [&] { return flow.back == flow.next; });
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!flow.error.empty()) {
    std::printf(" %s\n", flow.error.c_str());
    return 0;
  }
  return flow.frames / seconds;
}

// Frames per second of `mode` over ffms2 decoding `file` (itself on one
// thread) in a fresh core of `threads` threads, as many requests in flight;
// 0 on an error, said.
double served(const std::string& ffms2, const std::string& file, const std::string& mode,
              int threads) {
  RealCore core;
  std::string error;
  bool skip = false;
  if (!core.open(threads, error, skip)) return 0;
  const vs::VSAPI* api = core.api();
  vs::VSNode* node = decodedNode(core, ffms2, file, mode);
  if (!node) return 0;
  const double fps = pipelined(node, api, threads);
  api->freeNode(node);
  return fps;
}

// The table of the frameserver's cost: at each thread count, five rounds,
// each taking the decoder alone and Repair in each mode in an order turned
// by one from the round before, so that the machine's changing load weighs
// on all alike; the median of each, and its ratio to the decoder alone.
void frameserverTable(const std::string& ffms2, const std::string& file, const char* what) {
  const char* const modes[] = {"source", "stats", "auto", "plugin"};
  constexpr int kModes = 4, kRounds = 5;
  for (const int threads : {1, 8}) {
    double fps[kModes][kRounds] = {};
    for (int round = 0; round < kRounds; ++round) {
      for (int i = 0; i < kModes; ++i) {
        const int m = (round + i) % kModes;
        fps[m][round] = served(ffms2, file, modes[m], threads);
      }
    }
    double median[kModes];
    for (int m = 0; m < kModes; ++m) {
      std::sort(fps[m], fps[m] + kRounds);
      median[m] = fps[m][kRounds / 2];
    }
    std::printf("| %s | %d | %.0f |", what, threads, median[0]);
    for (int m = 1; m < kModes; ++m) {
      std::printf(" %.0f (%.2f) |", median[m], median[m] > 0 ? median[0] / median[m] : 0.0);
    }
    std::printf("\n");
    std::fflush(stdout);
  }
}

// Real footage (tests/media's flower in wind) at a size, field-shifted,
// looped to `frames` frames and written as `codec`, for ffms2 to decode.
std::string footage(const char* name, const char* size, int frames, const char* codec) {
  const std::string path = std::string("/tmp/kelbrin-fs-bench-") + name;
  const std::string command =
      std::string("ffmpeg -nostdin -loglevel error -y -stream_loop -1 -i '") + KELBRIN_SOURCE_DIR +
      "/tests/media/mdn_flower.webm' -vf scale=" + size + ",phase=mode=b -r 25 -frames:v " +
      std::to_string(frames) + " -pix_fmt yuv420p " + codec + " '" + path + "'";
  return std::system(command.c_str()) == 0 ? path : std::string();
}

// The frameserver table alone (--frameserver): see scripts/bench-frameserver.sh.
int frameserver() {
  const std::string ffms2 = test::ffms2Library();
  if (ffms2.empty()) {
    std::printf("no libffms2.so.5: nothing measured\n");
    return 1;
  }
  const std::string dvd = footage("dvd.mpg", "720:576", 3000,
                                  "-c:v mpeg2video -b:v 6M -maxrate 9M -bufsize 1835k -g 15 -bf 2");
  const std::string hd =
      footage("hd.mkv", "1920:1080", 750, "-c:v libx264 -preset veryfast -crf 18");
  if (dvd.empty() || hd.empty()) {
    std::printf("ffmpeg could not write the clips\n");
    return 1;
  }
  std::printf(
      "frames per second, median of 5 rotated rounds (ratio: the decoder alone's time per frame "
      "to each)\n");
  std::printf("| clip | threads | ffms2 alone | stats | auto | plugin |\n");
  std::printf("| --- | --- | --- | --- | --- | --- |\n");
  frameserverTable(ffms2, dvd, "720x576 MPEG-2");
  frameserverTable(ffms2, hd, "1920x1080 H.264");
  return 0;
}

}  // namespace
}  // namespace kelbrin

int main(int argc, char** argv) {
  std::string why;
  if (kelbrin::test::coreLibrary(why).empty()) {
    std::printf("kelbrin_vapoursynth_bench: %s; nothing measured\n", why.c_str());
    return 0;
  }
  if (argc > 1 && std::string(argv[1]) == "--frameserver") return kelbrin::frameserver();
  benchmark::Initialize(&argc, argv);
  for (const auto& size : {std::pair<int, int>{720, 576}, std::pair<int, int>{1920, 1080}}) {
    for (const char* mode : {"source", "auto", "plugin", "stats"}) {
      const std::string name =
          std::string(mode) + "/" + std::to_string(size.first) + "x" + std::to_string(size.second);
      benchmark::RegisterBenchmark(name.c_str(), kelbrin::frames, size.first, size.second, mode)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  // The cost a user sees: Repair beside a decoder.
  const std::string ffms2 = kelbrin::test::ffms2Library();
  if (ffms2.empty()) {
    std::printf("no libffms2.so.5: the decoded sources are not measured\n");
  } else {
    const std::string dvd = kelbrin::encoded(
        "dvd.mpg", "720x576", 40, "-c:v mpeg2video -b:v 6M -maxrate 9M -bufsize 1835k -g 15 -bf 2");
    const std::string hd =
        kelbrin::encoded("hd.mkv", "1920x1080", 12, "-c:v libx264 -preset veryfast -crf 18");
    if (!dvd.empty()) kelbrin::decoded(ffms2, dvd, "720x576 MPEG-2");
    if (!hd.empty()) kelbrin::decoded(ffms2, hd, "1920x1080 H.264");
  }
  // The memory held does not grow with the distance: the chunks' frames go
  // as they are measured.
  kelbrin::seek(720, 576, 10000, "plugin", 1);
  kelbrin::seek(720, 576, 10000, "plugin", 8);
  kelbrin::seek(720, 576, 40000, "plugin", 8);
  kelbrin::seek(720, 576, 40000, "auto", 8);
  return 0;
}
