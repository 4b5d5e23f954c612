// The plug-in in the real host: a script loads it over real footage served
// from memory and over the host's own sources; every frame, in whatever order
// and from however many threads it is asked for, is the straight run's; and
// the frames are the tool's (auto, stats) and the VirtualDub module's
// (plugin, RGB32).

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/frame_procedure.h"
#include "core/shift_settings.h"
#include "real_host.h"
#include "support/ffmpeg_run.h"
#include "support/stats_csv.h"

namespace avs_real {
namespace {

namespace fs = std::filesystem;

// Both dimensions are even, so halved chroma comes out exact: a yuv420p frame is 360 * 288 * 3 / 2
// = 155520 bytes.
constexpr int32_t kWidth = 360, kHeight = 288, kFrames = 60;

// One format under its three names: a label for the tests, FFmpeg's pixel format and the host's
// pixel type.
struct Format {
  const char* name;
  const char* pixFmt;
  uint32_t pixelType;
};

// The order is relied on: an entry's position is also its KelbrinTestSource index, entry 0 is
// compared with the tool's yuv420p output, and entry 6 has to be RGB32.
const Format kFormats[] = {
    {"YV12", "yuv420p", AVS_CS_YV12},
    {"YUV422P10", "yuv422p10le", AVS_CS_YUV422P10},
    {"YUV444P16", "yuv444p16le", AVS_CS_YUV444P16},
    {"Y8", "gray", AVS_CS_Y8},
    {"RGBP", "gbrp", AVS_CS_RGBP},
    {"RGB24", "bgr24", AVS_CS_BGR24},
    {"RGB32", "bgra", AVS_CS_BGR32},
};

// A file that cannot be opened gives an empty string, so a caller notices it only by checking the
// size or the parsed rows.
std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An empty string means the build has no tool; callers then skip or leave out what depends on it.
std::string tool() {
#ifdef KELBRIN_BINARY
  return KELBRIN_BINARY;
#else
  return "";
#endif
}

// Real footage, field-shifted by FFmpeg, in every format; and the tool's
// repair and statistics of its 4:2:0 form.
struct Footage {
  // Set as the very last step, so any early return leaves it false with the reason in `why`.
  bool ready = false;
  std::string why;
  fs::path dir;
  std::vector<RawClip> clips;       // in the order of kFormats
  std::vector<uint8_t> toolOutput;  // yuv420p frames of `kelbrin in.mkv -o out.mkv`
  fs::path stats;                   // `kelbrin in.mkv --stats`
};

// Made on the first call and kept for the process. A failure is kept as well, so later tests
// report the same reason without running FFmpeg again.
const Footage& footage() {
  static const Footage made = [] {
    Footage f;
    // The process id keeps test processes that run at the same time out of each other's files.
    f.dir = fs::path(::testing::TempDir()) / ("kelbrin_avs_real_" + std::to_string(getpid()));
    fs::create_directories(f.dir);
    const std::string clip = KELBRIN_MEDIA_DIR "/kivy_city.mpg";
    // The phase filter delays one field by a frame, which is the fault to be repaired. FFV1 is
    // lossless, so the raw files and the tool start from the same samples.
    if (!kelbrin::test::runFfmpeg(f.dir, "-i '" + clip + "' -frames:v " + std::to_string(kFrames) +
                                             " -vf scale=" + std::to_string(kWidth) + ":" +
                                             std::to_string(kHeight) +
                                             ",phase=mode=b -pix_fmt yuv420p -c:v ffv1 in.mkv")) {
      f.why = "ffmpeg could not make the clip";
      return f;
    }
    for (const Format& format : kFormats) {
      const std::string raw = std::string(format.pixFmt) + ".raw";
      // The raw files stay in the directory under their format's name; the test against the tool's
      // plugin decisions reads them again.
      if (!kelbrin::test::runFfmpeg(
              f.dir, "-i in.mkv -pix_fmt " + std::string(format.pixFmt) + " -f rawvideo " + raw)) {
        f.why = std::string("ffmpeg could not decode to ") + format.pixFmt;
        return f;
      }
      const std::string bytes = readAll(f.dir / raw);
      // `length` keeps its default of 0, so exactly the stored 60 frames are served.
      f.clips.push_back(RawClip{format.pixFmt, format.pixelType, kWidth, kHeight, kFrames,
                                std::vector<uint8_t>(bytes.begin(), bytes.end())});
    }
    if (!tool().empty()) {
      const std::string run = "cd '" + f.dir.string() + "' && '" + tool() + "' -y -q in.mkv ";
      // The repair and the statistics are separate runs on the same input; the first step that
      // fails stops the chain.
      if (std::system((run + "-o out.mkv").c_str()) != 0 ||
          std::system((run + "--stats s.csv").c_str()) != 0 ||
          !kelbrin::test::runFfmpeg(f.dir, "-i out.mkv -pix_fmt yuv420p -f rawvideo out.raw")) {
        f.why = "the tool failed on the clip";
        return f;
      }
      const std::string out = readAll(f.dir / "out.raw");
      f.toolOutput.assign(out.begin(), out.end());
      // Stays empty without the tool, and the tests take an empty path as having no statistics to
      // replay.
      f.stats = f.dir / "s.csv";
    }
    f.ready = true;
    return f;
  }();
  return made;
}

// A macro and not a function, because GTEST_SKIP and ASSERT_TRUE return from the function they
// stand in. An absent kit skips the test, a broken one fails it.
#define NEEDS_REAL_HOST()                            \
  do {                                               \
    if (!host().present) GTEST_SKIP() << host().why; \
    ASSERT_TRUE(host().ok) << host().why;            \
  } while (false)
// The order matters: footage() runs FFmpeg, so it is asked for only once the host and FFmpeg are
// known to be there.
#define NEEDS_FOOTAGE()                            \
  do {                                             \
    NEEDS_REAL_HOST();                             \
    NEEDS_FFMPEG();                                \
    ASSERT_TRUE(footage().ready) << footage().why; \
  } while (false)

// Every frame in a shuffled order with repeats.
std::vector<int32_t> shuffled(int32_t frames, uint32_t seed) {
  std::vector<int32_t> order;
  for (int32_t n = 0; n < frames; ++n) order.push_back(n);
  // Every fifth frame is asked for a second time: 60 frames make 60 + 12 = 72 requests.
  for (int32_t n = 0; n < frames; n += 5) order.push_back(n);
  // A fixed seed repeats the same order on each run, so a failure can be reproduced.
  std::mt19937 random(seed);
  std::shuffle(order.begin(), order.end(), random);
  return order;
}
// Here no frame's predecessor has been asked for before it, so a result that leans on the previous
// request shows up.
std::vector<int32_t> reversed(int32_t frames) {
  std::vector<int32_t> order;
  for (int32_t n = frames - 1; n >= 0; --n) order.push_back(n);
  return order;
}
// A seek into the middle, on to the end, then from the start.
std::vector<int32_t> fromTheMiddle(int32_t frames) {
  // For 60 frames: 30 .. 59, then 0 .. 29.
  std::vector<int32_t> order;
  for (int32_t n = frames / 2; n < frames; ++n) order.push_back(n);
  for (int32_t n = 0; n < frames / 2; ++n) order.push_back(n);
  return order;
}

// The frames of `text`'s clip asked for in `order` by `threads` threads at
// once (each its own shuffle when more than one), each checked against
// `straight`; returns how many differ (or failed).
int32_t framesDiffering(const std::vector<RawClip>* clips, const std::string& text,
                        uint32_t pixelType, const std::vector<int32_t>& order, int threads,
                        const std::vector<std::string>& straight) {
  // A new environment, so nothing the straight run left in a cache or a filter can help here.
  Script script(clips);
  AVS_Clip* clip = script.eval(text);
  EXPECT_NE(clip, nullptr) << script.error;
  // Counts as one difference, so a caller expecting 0 fails as well.
  if (clip == nullptr) return 1;
  std::atomic<int32_t> wrong{0};
  std::mutex lock;
  std::string first;  // what the first frame that differs was
  // Runs on each asking thread. They all share one clip and one environment, and `straight` is
  // only read.
  auto ask = [&](const std::vector<int32_t>& frames) {
    for (const int32_t n : frames) {
      AVS_VideoFrame* frame = host().avs_get_frame(clip, n);
      // The digest is computed outside the lock, so the threads really do overlap in the host.
      if (frame == nullptr || digestOf(script.env, frame, pixelType) != straight[n]) {
        std::lock_guard<std::mutex> hold(lock);
        // The lock covers both the count and the message, so only the first mismatch is described.
        if (wrong++ == 0) {
          const char* error = host().avs_clip_get_error(clip);
          // The message has to begin with "frame " and the number, as the report below parses it.
          // Cutting the digest at "Kelbrin" drops the pixel bytes and leaves the readable
          // properties.
          first = "frame " + std::to_string(n) + ": " +
                  (frame == nullptr
                       ? std::string("none: ") + (error ? error : "")
                       : digestOf(script.env, frame, pixelType)
                             .substr(digestOf(script.env, frame, pixelType).find("Kelbrin")));
        }
      }
      if (frame != nullptr) host().avs_release_video_frame(frame);
    }
  };
  if (threads == 1) {
    ask(order);
  } else {
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t) {
      // With several threads `order` is not used: each gets its own shuffle, seeded 50, 51 and so
      // on.
      running.emplace_back(ask, shuffled(static_cast<int32_t>(straight.size()), 50 + t));
    }
    // Every thread must be done before the clip is released and `wrong` and `first` are read.
    for (std::thread& thread : running) thread.join();
  }
  host().avs_release_clip(clip);
  if (std::getenv("KELBRIN_ORDER_TABLE")) {
    // Repeats the sum in shuffled(), with the fifth rounded up: 8 threads over 60 frames ask 8 *
    // (60 + 12) = 576 times. The two have to change together.
    const size_t asked =
        threads == 1 ? order.size() : threads * (straight.size() + (straight.size() + 4) / 5);
    std::printf("| AviSynth+ | %s | %d | %zu / %zu |\n", text.c_str(), threads,
                asked - static_cast<size_t>(wrong.load()), asked);
  }
  // substr(6) skips "frame ", and stoi stops at the colon, which gives the index of the straight
  // run's digest to show beside it.
  if (wrong.load() != 0)
    ADD_FAILURE() << first << " (straight: "
                  << straight[std::stoi(first.substr(6))].substr(
                         straight[std::stoi(first.substr(6))].find("Kelbrin"))
                  << ")";
  return wrong.load();
}

// The reference for the other orders: frames 0 upward, one at a time, in an environment of its
// own.
std::vector<std::string> straightRun(const std::vector<RawClip>* clips, const std::string& text,
                                     uint32_t pixelType, int32_t frames) {
  Script script(clips);
  AVS_Clip* clip = script.eval(text);
  EXPECT_NE(clip, nullptr) << script.error;
  std::vector<std::string> digests;
  for (int32_t n = 0; clip != nullptr && n < frames; ++n) {
    AVS_VideoFrame* frame = host().avs_get_frame(clip, n);
    EXPECT_NE(frame, nullptr) << host().avs_clip_get_error(clip);
    // Stopping here returns fewer digests than frames, which the caller detects by the size.
    if (frame == nullptr) break;
    digests.push_back(digestOf(script.env, frame, pixelType));
    host().avs_release_video_frame(frame);
  }
  if (clip != nullptr) host().avs_release_clip(clip);
  return digests;
}

// Every order and thread count gives the straight run's frames.
void expectOrderFree(const std::vector<RawClip>* clips, const std::string& text, uint32_t pixelType,
                     int32_t frames) {
  const std::vector<std::string> straight = straightRun(clips, text, pixelType, frames);
  // Has to be fatal: framesDiffering indexes `straight` by frame number and would run past the end
  // of a short one.
  ASSERT_EQ(straight.size(), static_cast<size_t>(frames));
  EXPECT_EQ(framesDiffering(clips, text, pixelType, shuffled(frames, 1), 1, straight), 0)
      << "shuffled";
  EXPECT_EQ(framesDiffering(clips, text, pixelType, reversed(frames), 1, straight), 0)
      << "reversed";
  EXPECT_EQ(framesDiffering(clips, text, pixelType, fromTheMiddle(frames), 1, straight), 0)
      << "from the middle";
  // The order is empty because several threads make their own. Prefetch adds the host's worker
  // threads beneath the four that ask.
  EXPECT_EQ(framesDiffering(clips, text + ".Prefetch(4)", pixelType, {}, 4, straight), 0)
      << "Prefetch(4)";
  // Twice the asking threads, over a larger pool of the host's.
  EXPECT_EQ(framesDiffering(clips, text + ".Prefetch(16)", pixelType, {}, 8, straight), 0)
      << "Prefetch(16)";
}

TEST(RealHost, AnyOrderAndThreadsGiveTheStraightRunInEveryFormatAndMode) {
  NEEDS_FOOTAGE();
  // The footage's percentages are near 120: the plug-in's rule switches back
  // and forth there.
  std::vector<std::string> modes = {"mode=\"auto\"", "mode=\"plugin\", engage=120, revert=120"};
  // The statistics come from the tool, so without it two modes remain.
  if (!footage().stats.empty()) modes.push_back("stats=\"" + footage().stats.string() + "\"");
  // The index picks the stored clip as well as the format, since footage() fills the clips in this
  // order.
  for (size_t i = 0; i < std::size(kFormats); ++i) {
    for (const std::string& mode : modes) {
      SCOPED_TRACE(std::string(kFormats[i].name) + " " + mode);
      expectOrderFree(&footage().clips,
                      "KelbrinTestSource(" + std::to_string(i) + ").Kelbrin(" + mode + ")",
                      kFormats[i].pixelType, kFrames);
    }
  }
}

// Either field late, in every format and mode: the plug-in's rule is told
// which by `order`, the look-ahead finds it and says it (KelbrinLate).
TEST(RealHost, RepairsTheHostsOwnFieldShiftedSourceInEveryFormat) {
  NEEDS_REAL_HOST();
  // With 1 the bottom rows run ahead, which makes the top field the late one; with 0 it is the
  // other way round.
  for (const int early : {1, 0}) {
    const std::string late = early == 1 ? "top" : "bottom";
    SCOPED_TRACE(late + " field late");
    const std::string expr = fieldShiftedExpr(early);
    struct Case {
      const char* blank;  // BlankClip's format
      const char* expr;   // Expr's expressions
      const char* then;   // a conversion after it
      uint32_t pixelType;
    };
    // The same expression in all three planes gives a grey picture. In YUV only luma is drawn, and
    // "x" passes the blank chroma through.
    const std::string rgb = expr + ", " + expr + ", " + expr;
    const std::string yuv = expr + ", \"x\", \"x\"";
    const Case cases[] = {
        {"YV12", yuv.c_str(), "", AVS_CS_YV12},
        {"YUV422P10", yuv.c_str(), "", AVS_CS_YUV422P10},
        {"YUV444P16", yuv.c_str(), "", AVS_CS_YUV444P16},
        {"Y8", expr.c_str(), "", AVS_CS_Y8},
        {"RGBP", rgb.c_str(), "", AVS_CS_RGBP},
        {"RGBP", rgb.c_str(), ".ConvertToRGB24()", AVS_CS_BGR24},
        {"RGBP", rgb.c_str(), ".ConvertToRGB32()", AVS_CS_BGR32},
    };
    for (const Case& c : cases) {
      const std::string text = "BlankClip(length=50, width=360, height=288, pixel_type=\"" +
                               std::string(c.blank) + "\").Expr(" + c.expr + ")" + c.then;
      // The auto run's states, repeated by the two-pass form.
      const std::string statsPath =
          ::testing::TempDir() + "kelbrin_avs_blank_" + std::to_string(getpid()) + ".csv";
      // Filled in the auto pass and written out in the stats pass, so auto has to stay ahead of
      // stats in the loop below.
      std::vector<int64_t> autoStates;
      for (const std::string mode : {"auto", "plugin", "stats"}) {
        SCOPED_TRACE(std::string(c.blank) + c.then + " " + mode);
        if (mode == "stats") {
          std::ofstream out(statsPath);
          // The measurement columns are left empty, so only state and late field carry anything: a
          // row is "12,,,,Shifted,top" or "3,,,,Normal,".
          out << "frame,source_comb,shifted_comb,percentage,state,late\n";
          for (size_t n = 0; n < autoStates.size(); ++n) {
            out << n << ",,,," << (autoStates[n] == 1 ? "Shifted," + late : "Normal,") << "\n";
          }
        }
        // Only plugin mode is given the field order; auto finds the late field itself, and stats
        // reads it from the file.
        const std::string arguments = mode == "stats" ? "stats=\"" + statsPath + "\""
                                      : mode == "plugin"
                                          ? "mode=\"plugin\", order=" + std::to_string(early)
                                          : "mode=\"auto\"";
        const std::string kelbrin = text + ".Kelbrin(" + arguments + ")";
        Script script(nullptr);
        AVS_Clip* clip = script.eval(kelbrin);
        ASSERT_NE(clip, nullptr) << script.error;
        // Confirms that the format under test reached the output, after any conversion in the
        // script.
        ASSERT_EQ(static_cast<uint32_t>(host().avs_get_video_info(clip)->pixel_type), c.pixelType);
        int32_t shifted = 0;
        for (int32_t n = 0; n < 50; ++n) {
          AVS_VideoFrame* frame = host().avs_get_frame(clip, n);
          ASSERT_NE(frame, nullptr) << host().avs_clip_get_error(clip);
          const AVS_Map* props = host().avs_get_frame_props_ro(script.env, frame);
          int error = 0;
          const int64_t state =
              host().avs_prop_get_int(script.env, props, "KelbrinShifted", 0, &error);
          ASSERT_EQ(error, 0);
          const char* field = host().avs_prop_get_data(script.env, props, "KelbrinLate", 0, &error);
          // The property must name the late field on a shifted frame; on others a missing property
          // and an empty one both pass.
          EXPECT_EQ(error == 0 && field ? std::string(field) : "", state == 1 ? late : "") << n;
          if (mode == "auto") autoStates.push_back(state);
          // The shift covers frames 10 .. 39. Frames 13 .. 38 must all be found, which is the 26
          // expected below; the frames around both ends may fall either way.
          if (n >= 13 && n < 39) shifted += state == 1;
          // Frames 0 .. 8 and 43 .. 49 lie clear of the shift and must be left alone.
          if (n < 9 || n > 42) {
            EXPECT_EQ(state, 0) << n;
          }
          host().avs_release_video_frame(frame);
        }
        host().avs_release_clip(clip);
        EXPECT_EQ(shifted, 26);
        // Evaluates the same script again, so in the stats pass the file still has to exist; it is
        // removed after the last mode.
        expectOrderFree(nullptr, kelbrin, c.pixelType, 50);
      }
      std::remove(statsPath.c_str());
    }
  }
}

TEST(RealHost, AutoAndStatsMakeTheToolsFrames) {
  NEEDS_FOOTAGE();
  if (tool().empty()) GTEST_SKIP() << "built without the tool";
  const Footage& f = footage();
  // Clip 0 is the yuv420p one, the same layout as the tool's decoded output.
  const size_t frameBytes = f.clips[0].frameBytes();
  // Keeps the offsets into toolOutput below within its bounds.
  ASSERT_EQ(f.toolOutput.size(), frameBytes * kFrames);
  // The first pass gives no arguments, so the plug-in runs on its defaults; the second replays the
  // tool's statistics.
  for (const std::string& args : {std::string(), "stats=\"" + f.stats.string() + "\""}) {
    SCOPED_TRACE(args);
    Script script(&f.clips);
    AVS_Clip* clip = script.eval("KelbrinTestSource(0).Kelbrin(" + args + ")");
    ASSERT_NE(clip, nullptr) << script.error;
    int32_t differing = 0, repaired = 0;
    for (int32_t n = 0; n < kFrames; ++n) {
      AVS_VideoFrame* frame = host().avs_get_frame(clip, n);
      ASSERT_NE(frame, nullptr);
      const std::vector<uint8_t> raw = rawOf(frame, f.clips[0]);
      differing += !std::equal(raw.begin(), raw.end(), f.toolOutput.begin() + n * frameBytes);
      // Counts the frames that differ from the input. Without it, a plug-in and a tool that both
      // changed nothing would agree and pass.
      repaired += !std::equal(raw.begin(), raw.end(), f.clips[0].bytes.begin() + n * frameBytes);
      host().avs_release_video_frame(frame);
    }
    host().avs_release_clip(clip);
    EXPECT_EQ(differing, 0);
    EXPECT_GT(repaired, kFrames / 2);  // the footage is field-shifted
  }
}

TEST(RealHost, PluginModeOnRgb32IsTheModulesFrameProcedure) {
  NEEDS_FOOTAGE();
  const size_t rgb32 = 6;
  // Guards the fixed index, also written into the script below, against a reordering of kFormats.
  ASSERT_STREQ(kFormats[rgb32].name, "RGB32");
  const RawClip& clip = footage().clips[rgb32];
  Script script(&footage().clips);
  AVS_Clip* kelbrin =
      script.eval("KelbrinTestSource(6).Kelbrin(mode=\"plugin\", engage=115, revert=120)");
  ASSERT_NE(kelbrin, nullptr) << script.error;
  // The module's run: frames in order, stored bottom-up, one settings record
  // and the previous frame's percentage carried along.
  kelbrin::ShiftSettings settings;
  kelbrin::resetToDefaults(settings);
  // The same thresholds as in the script's arguments; the two must stay equal for the comparison
  // to mean anything.
  settings.engageThreshold = 115;
  settings.revertThreshold = 120;
  float previousRatio = 0.0f;
  const ptrdiff_t pitch = kWidth * 4;
  // One 32-bit word a pixel, so a row is 1440 bytes with no padding and the buffers match rawOf's
  // layout.
  std::vector<uint32_t> source(kWidth * kHeight), previous(kWidth * kHeight),
      output(kWidth * kHeight);
  int32_t differing = 0, shifted = 0;
  for (int32_t n = 0; n < kFrames; ++n) {
    std::memcpy(source.data(), clip.bytes.data() + clip.frameBytes() * n, clip.frameBytes());
    // Frame 0 has no predecessor and gets a view with null data but the usual size.
    const kelbrin::BitmapView previousView =
        n > 0 ? kelbrin::bottomUpView(previous.data(), kWidth, kHeight, pitch)
              : kelbrin::BitmapView{nullptr, kWidth, kHeight, -pitch};
    shifted += kelbrin::processFrame(
        kelbrin::bottomUpView(source.data(), kWidth, kHeight, pitch), previousView,
        kelbrin::bottomUpView(output.data(), kWidth, kHeight, pitch), n, settings, previousRatio);
    AVS_VideoFrame* frame = host().avs_get_frame(kelbrin, n);
    ASSERT_NE(frame, nullptr);
    const std::vector<uint8_t> raw = rawOf(frame, clip);
    differing += std::memcmp(raw.data(), output.data(), raw.size()) != 0;
    host().avs_release_video_frame(frame);
    // The frame just used becomes the previous one without a copy; the old buffer is overwritten
    // at the top of the next pass.
    previous.swap(source);
  }
  host().avs_release_clip(kelbrin);
  EXPECT_EQ(differing, 0);
  EXPECT_GT(shifted, kFrames / 2);  // the footage is field-shifted
  // Some frames have to stay unshifted, so that the comparison covers both outcomes.
  EXPECT_LT(shifted, kFrames);
}

// Plugin mode in every format measures what the tool's --decide plugin does
// on the same samples (with the thresholds this footage's percentages
// pass): frame by frame, KelbrinPercentage is the frame
// procedure's percentage of the tool's comb sums and KelbrinShifted its
// state.
TEST(RealHost, PluginModeMeasuresAsTheToolInEveryFormat) {
  NEEDS_FOOTAGE();
  if (tool().empty()) GTEST_SKIP() << "built without the tool";
  const Footage& f = footage();
  const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
  for (size_t i = 0; i < f.clips.size(); ++i) {
    const std::string name = f.clips[i].pixFmt;
    SCOPED_TRACE(name);
    // Raw video carries no size or format, so it is wrapped in a NUT container for the tool, with
    // the samples unchanged.
    ASSERT_TRUE(kelbrin::test::runFfmpeg(f.dir, "-f rawvideo -pix_fmt " + name + " -s " + size +
                                                    " -r 25 -i " + name + ".raw -c:v rawvideo -y " +
                                                    name + ".nut"));
    // Takes the same thresholds as the plug-in's arguments below.
    ASSERT_EQ(std::system(("cd '" + f.dir.string() + "' && '" + tool() + "' -y -q " + name +
                           ".nut --decide plugin --engage 120 --revert 120 --stats " + name +
                           "_plugin.csv")
                              .c_str()),
              0);
    const kelbrin::test::StatsCsv stats =
        kelbrin::test::parseStatsCsv(readAll(f.dir / (name + "_plugin.csv")));
    // Makes sure that each frame has a row before the loop indexes them.
    ASSERT_EQ(stats.rows.size(), static_cast<size_t>(kFrames));
    Script script(&f.clips);
    AVS_Clip* clip = script.eval("KelbrinTestSource(" + std::to_string(i) +
                                 ").Kelbrin(mode=\"plugin\", engage=120, revert=120)");
    ASSERT_NE(clip, nullptr) << script.error;
    int32_t shifted = 0;
    for (int32_t n = 0; n < kFrames; ++n) {
      const std::vector<std::string>& row = stats.rows[n];
      // A row that is cut short fails here instead of being read past its end.
      ASSERT_GT(row.size(), kelbrin::test::kStateColumn);
      AVS_VideoFrame* frame = host().avs_get_frame(clip, n);
      ASSERT_NE(frame, nullptr) << host().avs_clip_get_error(clip);
      const AVS_Map* map = host().avs_get_frame_props_ro(script.env, frame);
      int error = 0;
      const double percentage =
          host().avs_prop_get_float(script.env, map, "KelbrinPercentage", 0, &error);
      EXPECT_EQ(error, 0);
      const int64_t state = host().avs_prop_get_int(script.env, map, "KelbrinShifted", 0, &error);
      // Released before the checks, as both values have been copied out of the frame's properties.
      host().avs_release_video_frame(frame);
      const float want =
          kelbrin::shiftRatioOf(std::stoull(row[kelbrin::test::kSourceCombColumn]),
                                std::stoull(row[kelbrin::test::kSourceCombColumn + 1]));
      // An exact comparison: widening a float to double loses nothing, so the property has to hold
      // the very same float.
      EXPECT_EQ(percentage, want) << "frame " << n;
      EXPECT_EQ(state == 1 ? "Shifted" : "Normal", row[kelbrin::test::kStateColumn])
          << "frame " << n;
      shifted += state == 1;
    }
    host().avs_release_clip(clip);
    EXPECT_GT(shifted, kFrames / 2);  // the footage is field-shifted
  }
}

// Kelbrin.vdf through the host's own loader for VirtualDub plug-ins, in a
// straight run from frame 0 (the one order the module is right in): plugin
// mode on RGB32 makes the module's frames byte for byte, with its default
// settings and starting Shifted (frame 0's rows from the frame before
// interpolated).
TEST(RealHost, PluginModeOnRgb32IsKelbrinVdfThroughTheLoader) {
  NEEDS_REAL_HOST();
  std::string why;
  const std::string loader = loaderScript(why);
  // Outside Windows builds, or without the loader in the kit, the lines come back empty and the
  // test skips.
  if (loader.empty()) GTEST_SKIP() << why;
  const std::string expr = fieldShiftedExpr();
  const std::string source =
      "BlankClip(length=50, width=360, height=288, pixel_type=\"RGBP\").Expr(" + expr + ", " +
      expr + ", " + expr + ").ConvertToRGB32()";
  // Each case gives the same settings twice, in the module's form and in the plug-in's, with the
  // fewest shifted frames it must reach.
  const struct {
    const char* config;  // start shifted, engage, revert, write script
    const char* arguments;
    int32_t leastShifted;
  } cases[] = {
      {"0, 175, 175, 0", "mode=\"plugin\"", 26},  // frames 10 .. 39 are field-shifted
      {"1, 120, 120, 0", "mode=\"plugin\", start_shifted=true, engage=120, revert=120", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    Script script(nullptr);
    // The loader's lines run first in the same text, since they define KelbrinVdf. The plug-in's
    // clip lives in the same environment and does not need them.
    AVS_Clip* module = script.eval(loader + source + ".KelbrinVdf(" + c.config + ")");
    ASSERT_NE(module, nullptr) << script.error;
    AVS_Clip* native = script.eval(source + ".Kelbrin(" + c.arguments + ")");
    ASSERT_NE(native, nullptr) << script.error;
    int32_t differing = 0, shifted = 0;
    for (int32_t n = 0; n < 50; ++n) {
      // Both clips are stepped together from frame 0 upward, which keeps the module in its
      // straight run.
      AVS_VideoFrame* a = host().avs_get_frame(module, n);
      AVS_VideoFrame* b = host().avs_get_frame(native, n);
      ASSERT_NE(a, nullptr) << host().avs_clip_get_error(module);
      ASSERT_NE(b, nullptr) << host().avs_clip_get_error(native);
      // Compares the pixels alone; the state is read separately, from the plug-in's frame.
      differing += digestOf(script.env, a, AVS_CS_BGR32, false) !=
                   digestOf(script.env, b, AVS_CS_BGR32, false);
      int error = 0;
      const int64_t state = host().avs_prop_get_int(
          script.env, host().avs_get_frame_props_ro(script.env, b), "KelbrinShifted", 0, &error);
      shifted += state == 1;
      if (n == 0) {
        // The configuration's first character is the starting state, and frame 0 must still show
        // it.
        EXPECT_EQ(state, c.config[0] == '1' ? 1 : 0);
      }
      host().avs_release_video_frame(a);
      host().avs_release_video_frame(b);
    }
    host().avs_release_clip(module);
    host().avs_release_clip(native);
    EXPECT_EQ(differing, 0);
    // Keeps a run in which nothing was shifted from passing on equal pictures alone.
    EXPECT_GE(shifted, c.leastShifted);
  }
}

}  // namespace
}  // namespace avs_real
