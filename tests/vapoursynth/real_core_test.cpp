// The plug-in in the real VapourSynth core: every order of asking, on one
// thread and on many, gives the straight run's frames byte for byte, and on
// real footage auto and stats modes give the tool's own frames.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "core/frame_procedure.h"
#include "support/ffmpeg_run.h"
#include "support/stats_csv.h"
#include "support/temp_dir.h"
#include "tests/vapoursynth/memory_clip.h"
#include "tests/vapoursynth/real_core.h"

namespace kelbrin::test {
namespace {

namespace fs = std::filesystem;

// In a test body: skipped, with one line, where there is no kit.
#define NEEDS_REAL_CORE()                                         \
  do {                                                            \
    std::string why;                                              \
    if (coreLibrary(why).empty()) {                               \
      if (why.rfind("no hosts kit", 0) == 0) GTEST_SKIP() << why; \
      FAIL() << why;                                              \
    }                                                             \
  } while (false)

// Shared by one asynchronous run and its callbacks: the waiting thread fills in api, out, seen and
// pending before the first request, then the callbacks change the rest under lock. It lives on the
// waiting thread's stack, so that thread may not leave before pending is 0.
struct Done {
  std::mutex lock;
  std::condition_variable finished;
  int pending = 0;
  const VSAPI* api = nullptr;
  std::vector<OutputFrame>* out;
  std::vector<bool> seen;
  std::vector<std::string> problems;
};

// Called by the core as a request finishes, possibly on one of its own threads. A second answer
// for a frame is compared with the first, and the first is kept; a failure goes into problems,
// which the waiting thread turns into test failures.
void frameDone(void* userData, const VSFrame* f, int n, VSNode*, const char* errorMsg) {
  Done& done = *static_cast<Done*>(userData);
  OutputFrame o;
  // The callback owns the frame. It is copied out and released before the lock is taken, so copies
  // on several threads do not wait for each other.
  if (f) {
    o = readOutput(f, done.api);
    done.api->freeFrame(f);
  }
  std::lock_guard<std::mutex> hold(done.lock);
  if (!f) {
    done.problems.push_back("frame " + std::to_string(n) + ": " + (errorMsg ? errorMsg : "?"));
  } else if (done.seen[n] && !(o == (*done.out)[n])) {
    done.problems.push_back("frame " + std::to_string(n) + " differs when asked again");
  } else {
    (*done.out)[n] = std::move(o);
    done.seen[n] = true;
  }
  // Failed frames count down too, or the wait would never end. The notify stays under the lock:
  // otherwise the waiter could see 0 and destroy Done while this call still used it.
  if (--done.pending == 0) done.finished.notify_all();
}

// Every frame of a fresh Repair of `clip` in a fresh core of `threads`
// threads, asked for in `order`: one at a time with getFrame, or all at once
// with getFrameAsync. By frame number.
std::vector<OutputFrame> runInCore(const MemoryClip& clip, const Arguments& args,
                                   const std::vector<int>& order, int threads, bool async) {
  RealCore core;
  std::string error;
  bool skip = false;
  if (!core.open(threads, error, skip)) {
    ADD_FAILURE() << error;
    return {};
  }
  const VSAPI* api = core.api();
  // repair takes over the reference createMemorySource returns, so only the repaired node is left
  // to release, and that before the core goes out of scope.
  VSNode* node = core.repair(createMemorySource(clip, core.core(), api), args, error);
  if (!node) {
    ADD_FAILURE() << error;
    return {};
  }
  // Frames that order leaves out stay default-made, so a caller that compares the whole result has
  // to ask for each of them.
  std::vector<OutputFrame> out(clip.info.numFrames);
  if (async) {
    Done done;
    done.api = api;
    done.out = &out;
    done.seen.assign(out.size(), false);
    // Set to the full count before the first request, since an early callback could otherwise
    // bring it to 0 too soon. It counts requests, not frames: a frame asked for twice counts as 2.
    done.pending = static_cast<int>(order.size());
    for (int n : order) api->getFrameAsync(n, node, frameDone, &done);
    std::unique_lock<std::mutex> hold(done.lock);
    done.finished.wait(hold, [&] { return done.pending == 0; });
    for (const std::string& p : done.problems) ADD_FAILURE() << p;
  } else {
    std::vector<bool> seen(out.size());
    for (int n : order) {
      char message[512] = "";
      const VSFrame* f = api->getFrame(n, node, message, sizeof message);
      if (!f) {
        ADD_FAILURE() << "frame " << n << ": " << message;
        continue;
      }
      OutputFrame o = readOutput(f, api);
      api->freeFrame(f);
      if (seen[n]) {
        EXPECT_TRUE(o == out[n]) << "frame " << n << " asked again";
      }
      out[n] = std::move(o);
      seen[n] = true;
    }
  }
  api->freeNode(node);
  return out;
}

// A clip with one field late (parity: the one taken from the frame before)
// in frames 30 .. 79, in one mode, straight and in every order: the plug-in's
// rule is told the field by `order`, the look-ahead finds it.
void checkOrders(const Form& form, int mode, int parity) {
  constexpr int kWidth = 128, kHeight = 96, kFrames = 120;
  const MemoryClip clip = movingClip(form.format, kWidth, kHeight, kFrames, 30, 80, parity);
  TempDir dir("kelbrin-vs-core");
  Arguments args;
  if (mode == 1) {
    args.data = {{"mode", "plugin"}};
    args.ints = {{"order", parity}};
  }
  if (mode == 2) {
    const std::string stats = (dir.path() / "stats.csv").string();
    std::ofstream(stats) << statsCsv(runInCore(clip, {}, inOrder(kFrames), 1, false));
    args.data = {{"stats", stats}};
  }
  const std::vector<OutputFrame> straight = runInCore(clip, args, inOrder(kFrames), 1, false);
  ASSERT_EQ(straight.size(), static_cast<size_t>(kFrames));
  EXPECT_EQ(straight[0].mode, kModeNames[mode]);
  const int shifted = static_cast<int>(std::count_if(
      straight.begin(), straight.end(), [](const OutputFrame& f) { return f.shifted == 1; }));
  EXPECT_GE(shifted, 40);
  EXPECT_LE(shifted, 52);
  const std::string late = parity == 1 ? "top" : "bottom";
  for (int n = 0; n < kFrames; ++n) {
    EXPECT_EQ(straight[n].late, straight[n].shifted == 1 ? late : "") << n;
  }

  const std::vector<int> shuffled = shuffledOrder(kFrames, 3);
  const std::vector<int> reversed = reversedOrder(kFrames);
  std::vector<int> twice;
  for (int n : shuffled) twice.insert(twice.end(), {n, n});
  const std::vector<int> seek = seekOrder(kFrames, kFrames * 2 / 3);
  std::vector<int> asyncOrder = shuffled;
  asyncOrder.insert(asyncOrder.end(), reversed.begin(), reversed.end());
  const struct {
    const char* name;
    const std::vector<int>& order;
    int threads;
    bool async;
  } runs[] = {
      {"shuffled", shuffled, 1, false},
      {"reversed", reversed, 1, false},
      {"repeated", twice, 1, false},
      {"seek", seek, 1, false},
      {"async 1 thread", asyncOrder, 1, true},
      {"async 4 threads", asyncOrder, 4, true},
      {"async 16 threads", asyncOrder, 16, true},
  };
  for (const auto& r : runs) {
    const std::vector<OutputFrame> got = runInCore(clip, args, r.order, r.threads, r.async);
    ASSERT_EQ(got.size(), straight.size()) << r.name;
    int identical = 0;
    for (int n = 0; n < kFrames; ++n) {
      EXPECT_TRUE(got[n] == straight[n]) << r.name << " " << n;
      identical += got[n] == straight[n];
    }
    if (std::getenv("KELBRIN_ORDER_TABLE")) {
      std::printf("| VapourSynth | %s | %s | %s | %d | %d / %d (%zu asked) |\n", form.name,
                  kModeNames[mode], r.name, r.threads, identical, kFrames, r.order.size());
    }
  }
}

// The parameter pairs a clip form with an index into kModeNames: 0 passes no arguments, 1 asks for
// plugin mode, 2 hands over a statistics file.
class RealCoreOrders : public ::testing::TestWithParam<std::tuple<Form, int>> {};

TEST_P(RealCoreOrders, EveryOrderAndThreadCountGivesTheStraightRun) {
  NEEDS_REAL_CORE();
  for (const int parity : {1, 0}) {
    SCOPED_TRACE(parity == 1 ? "top field late" : "bottom field late");
    checkOrders(std::get<0>(GetParam()), std::get<1>(GetParam()), parity);
  }
}

INSTANTIATE_TEST_SUITE_P(FormsAndModes, RealCoreOrders,
                         ::testing::Combine(::testing::ValuesIn(kForms),
                                            ::testing::Values(0, 1, 2)),
                         [](const auto& info) {
                           // GoogleTest wants these names unique and made of letters, digits and
                           // underscores, so form and mode names must keep to that.
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  kModeNames[std::get<1>(info.param)];
                         });

#ifdef KELBRIN_BINARY
// Raw 4:2:0 frames of `width` x `height`, as ffmpeg wrote them.
MemoryClip rawClip(const fs::path& path, int width, int height) {
  MemoryClip clip;
  const VSVideoFormat format = formatOf(cfYUV, 8, 1, 1);
  std::ifstream in(path, std::ios::binary);
  // For 720 x 576 this is 414720 luma bytes and 103680 per chroma plane, 622080 a frame. A quarter
  // holds only for even width and height.
  const size_t luma = static_cast<size_t>(width) * height, chroma = luma / 4;
  for (;;) {
    std::vector<std::vector<uint8_t>> planes{
        std::vector<uint8_t>(luma), std::vector<uint8_t>(chroma), std::vector<uint8_t>(chroma)};
    for (auto& p : planes) in.read(reinterpret_cast<char*>(p.data()), p.size());
    // A short read sets the stream's fail state and later reads do nothing, so one check covers
    // the three planes. A cut-off last frame is dropped, and a file that cannot be opened gives a
    // clip of no frames.
    if (!in) break;
    clip.frames.push_back(std::move(planes));
  }
  clip.info = infoOf(format, width, height, static_cast<int>(clip.frames.size()));
  clip.fieldBased.assign(clip.frames.size(), -1);
  return clip;
}

#endif

// Asked for in order, as an encoder does, Repair has each source frame made
// about once: a decoder behind it seeking back for frames it made a window
// before would be many times slower (auto mode asks for frames n - 1 and n
// again 12 frames after it measured them, plugin mode a chunk after).
TEST(RealCore, AFrameInOrderMakesEachSourceFrameAboutOnce) {
  NEEDS_REAL_CORE();
  for (const int threads : {1, 8}) {
    for (const char* mode : {"auto", "plugin"}) {
      MemoryClip clip = movingClip(formatOf(cfYUV, 8, 1, 1), 64, 48, 8, 2, 6, 1);
      clip.info.numFrames = 600;
      // Atomic because frames may be made on several of the core's threads; clip.made only points
      // here, so the counter has to stay in scope for the run.
      std::atomic<int64_t> made{0};
      clip.made = &made;
      runInCore(clip, Arguments{{{"mode", mode}}, {}}, inOrder(clip.info.numFrames), threads,
                false);
      // Allows a tenth more than the frame count: 660 for 600 frames. Making each frame twice
      // would give 1200.
      EXPECT_LE(made.load(), clip.info.numFrames * 11 / 10)
          << mode << " on " << threads << " threads";
    }
  }
}

#ifdef KELBRIN_BINARY
// The first `frames` frames of the real footage at PAL size, frames `first`
// to `last` field-shifted by FFmpeg, written as `output` says.
bool partlyShifted(const fs::path& dir, int frames, int first, int last,
                   const std::string& output) {
  const fs::path media = fs::path(KELBRIN_MEDIA_DIR) / "kivy_city.mpg";
  // The picture is split in two, one copy goes through the phase filter, and blend takes that copy
  // where the frame number lies from first to last inclusive, the untouched one elsewhere: 40 and
  // 109 give 70 shifted frames. output is pasted in as it is, so it carries both codec options and
  // file name.
  return runFfmpeg(dir, "-i '" + media.string() + "' -frames:v " + std::to_string(frames) +
                            " -filter_complex \"[0:v]scale=720:576,format=yuv420p,split[a][b];"
                            "[b]phase=mode=b[p];[a][p]blend=all_expr='if(between(N," +
                            std::to_string(first) + "," + std::to_string(last) + "),B,A)'\" -an " +
                            output);
}
#endif

// The tool on a PAL clip whose middle FFmpeg field-shifted, written
// losslessly: Repair gives the same frames in auto mode, in stats mode with
// the tool's statistics, and in plugin mode as --decide plugin.
TEST(RealCore, EveryModeGivesTheToolsFrames) {
  NEEDS_REAL_CORE();
  NEEDS_FFMPEG();
#ifndef KELBRIN_BINARY
  GTEST_SKIP() << "needs the kelbrin tool (KELBRIN_BUILD_TOOL)";
#else
  TempDir dir("kelbrin-vs-tool");
  ASSERT_TRUE(partlyShifted(dir.path(), 150, 40, 109, "-c:v ffv1 in.mkv"));
  const std::string tool =
      std::string("cd '") + dir.path().string() + "' && '" KELBRIN_BINARY "' -y -q in.mkv ";
  ASSERT_EQ(std::system((tool + "-o auto.mkv --stats stats.csv").c_str()), 0);
  ASSERT_EQ(std::system((tool + "-o plugin.mkv --decide plugin").c_str()), 0);
  for (const std::string name : {"in", "auto", "plugin"}) {
    ASSERT_TRUE(
        runFfmpeg(dir.path(), "-i " + name + ".mkv -f rawvideo -pix_fmt yuv420p " + name + ".yuv"));
  }
  const MemoryClip in = rawClip(dir.path() / "in.yuv", 720, 576);
  ASSERT_EQ(in.frames.size(), 150u);

  const std::vector<int> shuffled = shuffledOrder(in.info.numFrames, 5);
  const struct {
    const char* name;
    Arguments args;
    const char* toolFrames;
  } modes[] = {{"auto", {}, "auto.yuv"},
               {"stats", {{{"stats", (dir.path() / "stats.csv").string()}}, {}}, "auto.yuv"},
               {"plugin", {{{"mode", "plugin"}}, {}}, "plugin.yuv"}};
  for (const auto& m : modes) {
    const MemoryClip out = rawClip(dir.path() / m.toolFrames, 720, 576);
    const std::vector<OutputFrame> got = runInCore(in, m.args, shuffled, 4, true);
    ASSERT_EQ(got.size(), out.frames.size()) << m.name;
    int shifted = 0;
    for (size_t n = 0; n < got.size(); ++n) {
      std::vector<uint8_t> expected;
      for (const auto& p : out.frames[n]) expected.insert(expected.end(), p.begin(), p.end());
      EXPECT_TRUE(got[n].bytes == expected) << m.name << " frame " << n;
      shifted += got[n].shifted == 1 ? 1 : 0;
    }
    EXPECT_GE(shifted, 50) << m.name;
  }
#endif
}

#ifdef KELBRIN_BINARY
// Raw frames of `format` as ffmpeg wrote them in `pixFmt`: planes in
// FFmpeg's order (G, B, R for planar RGB).
MemoryClip rawClipOf(const fs::path& path, const VSVideoFormat& format, int width, int height) {
  MemoryClip clip;
  std::ifstream in(path, std::ios::binary);
  for (;;) {
    std::vector<std::vector<uint8_t>> planes;
    for (int p = 0; p < format.numPlanes; ++p) {
      planes.emplace_back(static_cast<size_t>(planeWidth(format, width, p)) *
                          planeHeight(format, height, p) * format.bytesPerSample);
      in.read(reinterpret_cast<char*>(planes.back().data()), planes.back().size());
    }
    if (!in) break;
    if (format.colorFamily == cfRGB) std::rotate(planes.begin(), planes.begin() + 2, planes.end());
    clip.frames.push_back(std::move(planes));
  }
  clip.info = infoOf(format, width, height, static_cast<int>(clip.frames.size()));
  clip.fieldBased.assign(clip.frames.size(), -1);
  return clip;
}
#endif

// A coloured, moving clip FFmpeg field-shifted, in every format Repair
// takes: plugin mode's KelbrinPercentage and KelbrinShifted are, frame by
// frame, the percentage of the tool's --decide plugin comb sums and its
// state. Both measure the pixels the core decodes; chroma counts.
TEST(RealCore, PluginModeMeasuresAsTheToolInEveryFormat) {
  NEEDS_REAL_CORE();
  NEEDS_FFMPEG();
#ifndef KELBRIN_BINARY
  GTEST_SKIP() << "needs the kelbrin tool (KELBRIN_BUILD_TOOL)";
#else
  constexpr int kWidth = 320, kHeight = 180, kFrames = 40;
  TempDir dir("kelbrin-vs-plugin");
  const fs::path media = fs::path(KELBRIN_MEDIA_DIR) / "mdn_flower.webm";
  const struct {
    const char* pixFmt;
    VSVideoFormat format;
  } forms[] = {
      {"yuv420p", formatOf(cfYUV, 8, 1, 1)},      {"yuv422p", formatOf(cfYUV, 8, 1, 0)},
      {"yuv444p", formatOf(cfYUV, 8, 0, 0)},      {"yuv420p10le", formatOf(cfYUV, 10, 1, 1)},
      {"yuv444p16le", formatOf(cfYUV, 16, 0, 0)}, {"gray", formatOf(cfGray, 8, 0, 0)},
      {"gray16le", formatOf(cfGray, 16, 0, 0)},   {"gbrp", formatOf(cfRGB, 8, 0, 0)},
      {"gbrp16le", formatOf(cfRGB, 16, 0, 0)},
  };
  const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
  for (const auto& form : forms) {
    SCOPED_TRACE(form.pixFmt);
    const std::string name = form.pixFmt;
    ASSERT_TRUE(runFfmpeg(dir.path(), "-i '" + media.string() + "' -frames:v " +
                                          std::to_string(kFrames) + " -vf scale=" + size +
                                          ",phase=mode=b -pix_fmt " + name + " -f rawvideo " +
                                          name + ".raw"));
    ASSERT_TRUE(runFfmpeg(dir.path(), "-f rawvideo -pix_fmt " + name + " -s " + size +
                                          " -r 25 -i " + name + ".raw -c:v rawvideo " + name +
                                          ".nut"));
    ASSERT_EQ(std::system((std::string("cd '") + dir.path().string() +
                           "' && '" KELBRIN_BINARY "' -y -q " + name +
                           ".nut --decide plugin --stats " + name + ".csv")
                              .c_str()),
              0);
    std::ifstream csv(dir.path() / (name + ".csv"));
    const StatsCsv stats = parseStatsCsv(std::string(std::istreambuf_iterator<char>(csv), {}));
    const MemoryClip clip = rawClipOf(dir.path() / (name + ".raw"), form.format, kWidth, kHeight);
    ASSERT_EQ(clip.frames.size(), static_cast<size_t>(kFrames));
    ASSERT_EQ(stats.rows.size(), clip.frames.size());
    const std::vector<OutputFrame> got =
        runInCore(clip, Arguments{{{"mode", "plugin"}}, {}}, inOrder(kFrames), 2, false);
    ASSERT_EQ(got.size(), clip.frames.size());
    int shifted = 0;
    for (size_t n = 0; n < got.size(); ++n) {
      const std::vector<std::string>& row = stats.rows[n];
      ASSERT_GT(row.size(), kStateColumn);
      const float percentage = shiftRatioOf(std::stoull(row[kSourceCombColumn]),
                                            std::stoull(row[kSourceCombColumn + 1]));
      EXPECT_EQ(got[n].measure, percentage) << "frame " << n;
      EXPECT_EQ(got[n].shifted == 1 ? "Shifted" : "Normal", row[kStateColumn]) << "frame " << n;
      shifted += got[n].shifted == 1 ? 1 : 0;
    }
    EXPECT_GE(shifted, kFrames / 2);  // all of it is field-shifted
  }
#endif
}

// The README's DVD script: Repair over ffms2 decoding an MPEG-2 rip (as a
// user's core would, with the cache between them) gives the tool's frames.
TEST(RealCore, TheDvdScriptGivesTheToolsFrames) {
  NEEDS_REAL_CORE();
  NEEDS_FFMPEG();
#ifndef KELBRIN_BINARY
  GTEST_SKIP() << "needs the kelbrin tool (KELBRIN_BUILD_TOOL)";
#else
  const std::string ffms2 = ffms2Library();
  if (ffms2.empty()) GTEST_SKIP() << "no libffms2.so.5 (Debian's libffms2-5)";
  TempDir dir("kelbrin-vs-dvd");
  // Frames 30 to 89, 60 in all, are shifted. The rip is lossy, but the tool and ffms2 both start
  // from this same file, so their results can still be compared byte for byte.
  ASSERT_TRUE(partlyShifted(dir.path(), 120, 30, 89, "-c:v mpeg2video -q:v 2 -g 15 -bf 2 rip.mpg"));
  ASSERT_EQ(std::system((std::string("cd '") + dir.path().string() +
                         "' && '" KELBRIN_BINARY "' -y -q rip.mpg -o tool.mkv")
                            .c_str()),
            0);
  ASSERT_TRUE(runFfmpeg(dir.path(), "-i tool.mkv -f rawvideo -pix_fmt yuv420p tool.yuv"));
  const MemoryClip tool = rawClip(dir.path() / "tool.yuv", 720, 576);

  RealCore core;
  std::string error;
  bool skip = false;
  ASSERT_TRUE(core.open(1, error, skip)) << error;
  const VSAPI* api = core.api();
  VSNode* source = core.ffms2Source(ffms2, (dir.path() / "rip.mpg").string(), error);
  ASSERT_NE(source, nullptr) << error;
  VSNode* node = core.repair(source, Arguments{}, error);
  ASSERT_NE(node, nullptr) << error;
  ASSERT_EQ(api->getVideoInfo(node)->numFrames, static_cast<int>(tool.frames.size()));
  int shifted = 0;
  for (int n = 0; n < api->getVideoInfo(node)->numFrames; ++n) {
    char message[512] = "";
    const VSFrame* f = api->getFrame(n, node, message, sizeof message);
    ASSERT_NE(f, nullptr) << "frame " << n << ": " << message;
    const OutputFrame got = readOutput(f, api);
    api->freeFrame(f);
    std::vector<uint8_t> expected;
    for (const auto& p : tool.frames[n]) expected.insert(expected.end(), p.begin(), p.end());
    EXPECT_TRUE(got.bytes == expected) << "frame " << n;
    shifted += got.shifted == 1 ? 1 : 0;
  }
  EXPECT_GE(shifted, 40);
  // repair took the source's reference, so this node is the last one held here; it goes before the
  // core's destructor runs.
  api->freeNode(node);
#endif
}

}  // namespace
}  // namespace kelbrin::test
