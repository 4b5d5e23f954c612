// The plug-in in the stand-in host: what it registers, the frames it makes
// from a field-shifted stretch in every format it takes, that they do not
// depend on the order or the threads that ask, and its errors.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "stand_in_host.h"

namespace avs_test {
namespace {

// The parameter list the plug-in must register, compared as a whole in SetUp: a renamed, reordered
// or retyped argument fails every test of the fixture. Bracketed names can be left out of a call.
constexpr char kParams[] = "c[mode]s[stats]s[engage]i[revert]i[start_shifted]b[order]i";

// Film picture m: a bright square moving right on a calm gradient.
uint32_t picture(int32_t m, int32_t x, int32_t y, int32_t width, int32_t height) {
  const int32_t side = height / 2;
  // In a 160 x 96 clip the square is 48 wide and the offset wraps at 104: picture 20 starts at
  // column 104, picture 21 at 5. The max keeps the modulus above zero in a clip hardly wider than
  // the square.
  const int32_t left = 4 + (m * 5) % std::max(1, width - side - 8);
  const bool inside = x >= left && x < left + side && y >= height / 4 && y < height / 4 + side;
  return inside ? 220 : 30 + (x + y) / 4 % 64;
}

// A transfer whose frames s0 .. s1 - 1 carry the rows of parity `parity`
// of the next film picture (the other rows of each frame are its own).
struct Transfer {
  // s1 is exclusive, so equal ends make a clip without any shift.
  int32_t s0, s1, parity;
};

// The returned function holds copies of its inputs, so it stays usable after vi and transfer are
// gone. c is the channel, and x and y count that channel's own samples.
SampleFn transferSamples(const AVS_VideoInfo& vi, Transfer transfer) {
  const int32_t depth = depthOfPixelType(static_cast<uint32_t>(vi.pixel_type));
  const AVS_VideoInfo info = vi;
  return [info, depth, transfer](int32_t n, int32_t c, int32_t x, int32_t y) {
    // Chroma samples are looked up at their place in the full picture: in 4:2:0, column 10 of a
    // chroma row takes the picture's column 20.
    const int32_t sx = info.width / channelWidth(info, c);
    const int32_t sy = info.height / channelHeight(info, c);
    // The parity is that of the channel's own row. Scaled 4:2:0 rows would all be even and show no
    // shift of parity 1.
    const bool shifted = n >= transfer.s0 && n < transfer.s1 && y % 2 == transfer.parity;
    const uint32_t v = picture(shifted ? n + 1 : n, x * sx, y * sy, info.width, info.height);
    // The third channel stands still: only the first two show the shift.
    const uint32_t still = 60 + static_cast<uint32_t>(x * 3 + y * 5) % 50;
    const uint32_t value = c == 0 ? v : c == 1 ? v / 2 + 100 : still;
    // Keeps the top 8 bits alike at every depth and fills the rest from the column: at 10 bits,
    // 220 in column 3 becomes 880 + 3 = 883, so lost low bits would show up. At 8 bits the mask is
    // 0 and nothing is added.
    return (value << (depth - 8)) + (static_cast<uint32_t>(x) & ((1u << (depth - 8)) - 1));
  };
}

// A fresh environment for each test, with the plug-in loaded. Clips from source and kelbrin go
// into clips_, which TearDown releases before it deletes the environment, so a test must not
// release them itself. Frames are the test's own to release.
class StandInHost : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = createEnvironment(AVISYNTH_INTERFACE_VERSION);
    std::string result;
    ASSERT_TRUE(loadPlugin(env_, KELBRIN_AVS_PLUGIN, result)) << result;
    ASSERT_EQ(registeredParams(env_, "Kelbrin"), kParams);
  }
  void TearDown() override {
    for (AVS_Clip* clip : clips_) avs_release_clip(clip);
    deleteEnvironment(env_);
  }

  // Kelbrin(source, args...), or null with the error in `error`.
  AVS_Clip* kelbrin(AVS_Clip* source, std::vector<NamedArg> args, std::string* error = nullptr) {
    // The source goes in front of the named arguments, with no name of its own. The value made for
    // it is released after the call, and the message is copied before the result that carries it
    // is released.
    AVS_Value clip = avs_void();
    avs_set_to_clip(&clip, source);
    args.insert(args.begin(), NamedArg{"", clip});
    const AVS_Value result = invoke(env_, "Kelbrin", args);
    releaseValue(clip);
    if (error != nullptr) *error = avs_is_error(result) ? avs_as_error(result) : "";
    AVS_Clip* filter = clipOf(result);
    releaseValue(result);
    if (filter != nullptr) clips_.push_back(filter);
    return filter;
  }
  AVS_Clip* source(const AVS_VideoInfo& vi, SourceOptions options) {
    AVS_Clip* clip = newSource(vi, options);
    clips_.push_back(clip);
    return clip;
  }

  AVS_ScriptEnvironment* env_ = nullptr;
  std::vector<AVS_Clip*> clips_;
};

// Wraps the pointer without a copy, so the string must outlive the call that uses the value.
AVS_Value text(const char* s) {
  return avs_new_value_string(s);
}
AVS_Value number(int i) {
  return avs_new_value_int(i);
}

int64_t shiftedOf(const AVS_VideoFrame* frame) {
  // Stays -1 without the property, which matches neither state.
  int64_t shifted = -1;
  EXPECT_TRUE(intProperty(frame, "KelbrinShifted", shifted));
  return shifted;
}

// Frame n of the output: frame n of the source, or (Shifted) with the rows of
// parity `parity` of frame n - 1, in every plane of full height.
void expectRepairedRows(AVS_Clip* sourceClip, const AVS_VideoInfo& vi, int32_t n,
                        const AVS_VideoFrame* output, int32_t parity) {
  // Inside a shifted stretch, frame n holds picture n + 1 in its parity rows and frame n - 1 holds
  // picture n there, so taking those rows from frame n - 1 makes picture n whole. Frame 0 has no
  // predecessor and must come out as it is in either state.
  AVS_VideoFrame* current = avs_get_frame(sourceClip, n);
  AVS_VideoFrame* previous = avs_get_frame(sourceClip, n > 0 ? n - 1 : 0);
  const bool shifted = shiftedOf(output) == 1;
  for (int32_t c = 0; c < channelCount(vi); ++c) {
    if (channelHeight(vi, c) != vi.height) continue;  // 4:2:0 chroma: the core's choice
    for (int32_t y = 0; y < vi.height; ++y) {
      const AVS_VideoFrame* from = shifted && n > 0 && y % 2 == parity ? previous : current;
      for (int32_t x = 0; x < channelWidth(vi, c); ++x) {
        if (sampleOf(output, vi, c, x, y) != sampleOf(from, vi, c, x, y)) {
          // The first wrong sample ends the comparison, so a bad frame gives one failure and not
          // thousands; both frames are released on this way out too.
          ADD_FAILURE() << "frame " << n << " channel " << c << " row " << y << " column " << x
                        << (shifted ? " (Shifted)" : " (Normal)");
          avs_release_video_frame(previous);
          avs_release_video_frame(current);
          return;
        }
      }
    }
  }
  avs_release_video_frame(previous);
  avs_release_video_frame(current);
}

struct FormatCase {
  const char* name;
  uint32_t pixelType;
};

const FormatCase kFormats[] = {
    {"YV12", AVS_CS_YV12},
    {"YV16", AVS_CS_YV16},
    {"YV24", AVS_CS_YV24},
    {"YUV420P10", AVS_CS_YUV420P10},
    {"YUV444P16", AVS_CS_YUV444P16},
    {"Y8", AVS_CS_Y8},
    {"Y16", AVS_CS_Y16},
    {"RGBP", AVS_CS_RGBP},
    {"RGBP16", AVS_CS_RGBP16},
    {"RGB24", AVS_CS_BGR24},
    {"RGB32", AVS_CS_BGR32},
};

// Formats whose frames measure alike: the same luma (or the same R, G, B),
// in samples of the same depth for the evidence; for the plug-in's
// percentage the same top 8 bits of R, G, B. Decoded YUV depends on the
// chroma siting and the bits below the top 8: each format alone.
std::string measureGroupOf(const FormatCase& format, bool automatic) {
  const bool rgb = (format.pixelType & AVS_CS_BGR) != 0;
  const int32_t depth = depthOfPixelType(format.pixelType);
  if (!automatic && !rgb) return format.name;
  return std::string(rgb ? "RGB" : "YUV") + (automatic ? std::to_string(depth) : "");
}

TEST_F(StandInHost, RepairsAShiftedStretchInEveryFormat) {
  const Transfer transfer{10, 30, 1};  // 96 rows: the bottom field from the frame before
  std::map<std::string, std::vector<double>> measures;  // the first of each group's
  for (const FormatCase& format : kFormats) {
    for (const char* mode : {"auto", "plugin"}) {
      SCOPED_TRACE(std::string(format.name) + " " + mode);
      const AVS_VideoInfo vi = videoInfo(format.pixelType, 160, 96, 40);
      AVS_Clip* input = source(vi, {transferSamples(vi, transfer), {}, -1, nullptr});
      AVS_Clip* output = kelbrin(input, {{"mode", text(mode)}});
      ASSERT_NE(output, nullptr);
      std::vector<double> measured;
      for (int32_t n = 0; n < vi.num_frames; ++n) {
        AVS_VideoFrame* frame = avs_get_frame(output, n);
        ASSERT_NE(frame, nullptr);
        const int64_t shifted = shiftedOf(frame);
        if (n >= transfer.s0 + 3 && n < transfer.s1 - 1) {
          EXPECT_EQ(shifted, 1) << n;
        } else if (n < transfer.s0 - 1 || n >= transfer.s1 + 2) {
          EXPECT_EQ(shifted, 0) << n;
        }
        expectRepairedRows(input, vi, n, frame, transfer.parity);
        int64_t value = -1;
        std::string name;
        double measure = 0;
        EXPECT_TRUE(intProperty(frame, "StandInFrame", value) && value == n);
        EXPECT_TRUE(intProperty(frame, "_FieldBased", value) && value == 0);
        EXPECT_TRUE(intProperty(frame, "_Combed", value) && (value == 0 || value == 1));
        EXPECT_TRUE(dataProperty(frame, "KelbrinMode", name) && name == mode);
        const bool automatic = std::string(mode) == "auto";
        EXPECT_EQ(floatProperty(frame, "KelbrinPercentage", measure), !automatic);
        EXPECT_EQ(floatProperty(frame, "KelbrinEvidence", measure), automatic);
        measured.push_back(measure);
        EXPECT_TRUE(paddingIntact(frame));
        avs_release_video_frame(frame);
      }
      const std::string group = measureGroupOf(format, std::string(mode) == "auto");
      if (measures.count(group) == 0) measures[group] = measured;
      EXPECT_EQ(measured, measures[group]) << "measured unlike " << group;
    }
  }
}

// Frame n as a straight run from frame 0 makes it.
std::vector<std::string> straightRun(AVS_Clip* clip, int32_t frames, bool withProperties = true) {
  std::vector<std::string> digests;
  for (int32_t n = 0; n < frames; ++n) {
    AVS_VideoFrame* frame = avs_get_frame(clip, n);
    digests.push_back(frame != nullptr ? frameDigest(frame, withProperties) : "");
    if (frame != nullptr) avs_release_video_frame(frame);
  }
  return digests;
}

// Every frame in a shuffled order with repeats, beginning in the middle, then
// in reverse.
std::vector<int32_t> anyOrder(int32_t frames, uint32_t seed) {
  // For 150 frames this makes 323 requests: frame 75, then 150 frames and 22 repeats shuffled
  // together, then 149 down to 0. A fixed seed makes an order that failed repeatable with the same
  // standard library.
  std::vector<int32_t> order;
  for (int32_t n = 0; n < frames; ++n) order.push_back(n);
  for (int32_t n = 0; n < frames; n += 7) order.push_back(n);
  std::mt19937 random(seed);
  std::shuffle(order.begin(), order.end(), random);
  order.insert(order.begin(), frames / 2);
  for (int32_t n = frames - 1; n >= 0; --n) order.push_back(n);
  return order;
}

// A file of this process's own: test programs run side by side.
std::string tempPath(const char* name) {
  return ::testing::TempDir() + "kelbrin_avs_" + std::to_string(getpid()) + "_" + name;
}

// Any state but 1 is written as Normal. The middle columns hold constants: the reader finds frame
// and state by their header names and skips the others.
std::string writeStates(const std::string& path, const std::vector<int64_t>& states) {
  std::ofstream out(path);
  out << "frame,source_comb,shifted_comb,percentage,state\n";
  for (size_t n = 0; n < states.size(); ++n) {
    out << n << ",1,1,-100," << (states[n] == 1 ? "Shifted" : "Normal") << "\n";
  }
  return path;
}

TEST_F(StandInHost, AnyOrderAndAnyThreadsGiveTheStraightRunsFrames) {
  const Transfer transfer{20, 70, 1};
  const std::string statsPath = tempPath("states.csv");
  for (const uint32_t pixelType : {AVS_CS_YV12, AVS_CS_BGR24}) {
    const AVS_VideoInfo vi = videoInfo(pixelType, 64, 48, 150);
    AVS_Clip* input = source(vi, {transferSamples(vi, transfer), {}, -1, nullptr});
    // The states of a straight auto run, repeated by stats mode.
    AVS_Clip* automatic = kelbrin(input, {});
    std::vector<int64_t> states;
    for (int32_t n = 0; n < vi.num_frames; ++n) {
      AVS_VideoFrame* frame = avs_get_frame(automatic, n);
      states.push_back(shiftedOf(frame));
      avs_release_video_frame(frame);
    }
    writeStates(statsPath, states);
    const std::vector<std::vector<NamedArg>> modes = {
        {}, {{"mode", text("plugin")}}, {{"stats", text(statsPath.c_str())}}};
    for (const std::vector<NamedArg>& args : modes) {
      SCOPED_TRACE(std::to_string(pixelType) + " " + (args.empty() ? "auto" : args[0].name));
      // Each order gets a filter instance of its own, so the shuffled run does not start from an
      // instance that the straight run has already used.
      const std::vector<std::string> straight = straightRun(kelbrin(input, args), vi.num_frames);
      AVS_Clip* shuffled = kelbrin(input, args);
      for (const int32_t n : anyOrder(vi.num_frames, 7)) {
        AVS_VideoFrame* frame = avs_get_frame(shuffled, n);
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frameDigest(frame), straight[n]) << "frame " << n;
        avs_release_video_frame(frame);
      }
      AVS_Clip* shared = kelbrin(input, args);
      std::vector<std::thread> threads;
      std::atomic<int32_t> wrong{0};
      for (uint32_t t = 0; t < 4; ++t) {
        // t is copied because the loop changes it while the threads run. Each thread asks in an
        // order of its own, from seeds 100 to 103, on one shared instance.
        threads.emplace_back([&, t] {
          for (const int32_t n : anyOrder(vi.num_frames, 100 + t)) {
            AVS_VideoFrame* frame = avs_get_frame(shared, n);
            if (frame == nullptr || frameDigest(frame) != straight[n]) ++wrong;
            if (frame != nullptr) avs_release_video_frame(frame);
          }
        });
      }
      for (std::thread& thread : threads) thread.join();
      EXPECT_EQ(wrong.load(), 0);
    }
    // Stats mode makes the auto run's pictures.
    EXPECT_EQ(
        straightRun(kelbrin(input, {{"stats", text(statsPath.c_str())}}), vi.num_frames, false),
        straightRun(automatic, vi.num_frames, false));
  }
  std::remove(statsPath.c_str());
}

// The plug-in's rule takes the field of the clip's order: the frame's
// property first, then `order`, then the clip's flags, then the height's rule.
TEST_F(StandInHost, FieldOrderIsThePropertyThenOrderThenTheClipsThenTheHeights) {
  struct Case {
    int64_t fieldBased;  // -1: unset
    int order;           // -1: not given
    int imageType;       // the clip's AssumeTFF / AssumeBFF
    int32_t height;
    int32_t parity;
  };
  const int tff = AVS_IT_TFF, bff = AVS_IT_BFF;
  // (At an odd height the module's even stored rows are the top field
  // whichever way up it sees the picture: the bottom field is not among its
  // choices there.)
  const Case cases[] = {
      {-1, -1, 0, 96, 1},   {-1, -1, 0, 95, 0},  {-1, 0, 0, 96, 0},   {-1, 1, 0, 96, 1},
      {1, 1, 0, 96, 0},     {2, 0, 0, 96, 1},    {0, 0, 0, 96, 0},    {-1, -1, bff, 96, 0},
      {-1, -1, tff, 96, 1}, {-1, 0, tff, 96, 0}, {2, -1, bff, 96, 1}, {-1, -1, tff | bff, 95, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("_FieldBased " + std::to_string(c.fieldBased) + " order " +
                 std::to_string(c.order) + " image_type " + std::to_string(c.imageType) +
                 " height " + std::to_string(c.height));
    AVS_VideoInfo vi = videoInfo(AVS_CS_Y8, 160, c.height, 24);
    vi.image_type = c.imageType;
    const Transfer transfer{4, 20, c.parity};
    SourceOptions options{transferSamples(vi, transfer), {}, -1, nullptr};
    if (c.fieldBased >= 0) {
      options.fieldBased = [&c](int32_t, int64_t& value) {
        value = c.fieldBased;
        return true;
      };
    }
    AVS_Clip* input = source(vi, options);
    std::vector<NamedArg> args{{"mode", text("plugin")}};
    if (c.order >= 0) args.push_back({"order", number(c.order)});
    AVS_Clip* output = kelbrin(input, args);
    ASSERT_NE(output, nullptr);
    for (int32_t n = 8; n < 18; ++n) {
      AVS_VideoFrame* frame = avs_get_frame(output, n);
      EXPECT_EQ(shiftedOf(frame), 1) << n;
      expectRepairedRows(input, vi, n, frame, c.parity);
      avs_release_video_frame(frame);
    }
  }
}

// The look-ahead finds which field is late, whatever the frames' property
// and the clip's flags say; `order` forces it.
TEST_F(StandInHost, AutoFindsTheLateFieldAndOrderForcesIt) {
  struct Case {
    int64_t fieldBased;  // -1: unset
    int order;           // -1: not given
    int imageType;
    int32_t parity;  // of the transfer
    bool repaired;
  };
  const Case cases[] = {
      {-1, -1, 0, 1, true},         {-1, -1, 0, 0, true}, {2, -1, AVS_IT_TFF, 0, true},
      {1, -1, AVS_IT_BFF, 1, true}, {-1, 0, 0, 0, true},  {-1, 1, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("_FieldBased " + std::to_string(c.fieldBased) + " order " +
                 std::to_string(c.order) + " parity " + std::to_string(c.parity));
    AVS_VideoInfo vi = videoInfo(AVS_CS_Y8, 160, 96, 24);
    vi.image_type = c.imageType;
    SourceOptions options{transferSamples(vi, Transfer{4, 20, c.parity}), {}, -1, nullptr};
    if (c.fieldBased >= 0) {
      options.fieldBased = [&c](int32_t, int64_t& value) {
        value = c.fieldBased;
        return true;
      };
    }
    AVS_Clip* input = source(vi, options);
    std::vector<NamedArg> args;
    if (c.order >= 0) args.push_back({"order", number(c.order)});
    AVS_Clip* output = kelbrin(input, args);
    ASSERT_NE(output, nullptr);
    for (int32_t n = 8; n < 18; ++n) {
      AVS_VideoFrame* frame = avs_get_frame(output, n);
      EXPECT_EQ(shiftedOf(frame), c.repaired ? 1 : 0) << n;
      if (c.repaired) expectRepairedRows(input, vi, n, frame, c.parity);
      avs_release_video_frame(frame);
    }
  }
}

TEST_F(StandInHost, ArgumentsAndFormatsItRefuseAreNamed) {
  struct Case {
    uint32_t pixelType;
    std::vector<NamedArg> args;
    const char* message;
  };
  const Case cases[] = {
      {AVS_CS_YV12,
       {{"mode", text("fast")}},
       "Kelbrin: mode must be \"auto\" or \"plugin\" (got \"fast\")"},
      {AVS_CS_YV12,
       {{"mode", text("auto")}, {"stats", text("s.csv")}},
       "Kelbrin: stats and mode: give one of them (stats repeats the decisions the tool wrote "
       "there)"},
      {AVS_CS_YV12,
       {{"engage", number(180)}},
       "Kelbrin: engage is a setting of the plug-in's decision: it needs mode=\"plugin\""},
      {AVS_CS_YV12,
       {{"mode", text("auto")}, {"revert", number(180)}},
       "Kelbrin: revert is a setting of the plug-in's decision: it needs mode=\"plugin\""},
      {AVS_CS_YV12,
       {{"start_shifted", avs_new_value_bool(true)}},
       "Kelbrin: start_shifted is a setting of the plug-in's decision: it needs mode=\"plugin\""},
      {AVS_CS_YV12,
       {{"mode", text("plugin")}, {"engage", number(99)}},
       "Kelbrin: engage must be 100 to 255 (got 99)"},
      {AVS_CS_YV12,
       {{"mode", text("plugin")}, {"revert", number(256)}},
       "Kelbrin: revert must be 100 to 255 (got 256)"},
      {AVS_CS_YV12,
       {{"order", number(2)}},
       "Kelbrin: order must be 1 (top field first) or 0 (bottom field first) (got 2)"},
      {AVS_CS_YUY2,
       {},
       "Kelbrin: YUY2 is not supported (it takes 8- to 16-bit YUV 4:2:0, 4:2:2 and 4:4:4, gray, "
       "planar RGB, RGB24 and RGB32)"},
  };
  for (const Case& c : cases) {
    const AVS_VideoInfo vi = videoInfo(c.pixelType, 64, 48, 10);
    std::string error;
    EXPECT_EQ(
        kelbrin(source(vi, {transferSamples(vi, {0, 0, 0}), {}, -1, nullptr}), c.args, &error),
        nullptr);
    EXPECT_EQ(error, c.message);
  }
  // A clip of single fields (SeparateFields, AssumeFieldBased).
  {
    AVS_VideoInfo vi = videoInfo(AVS_CS_YV12, 64, 24, 20);
    vi.image_type = AVS_IT_FIELDBASED | AVS_IT_TFF;
    std::string error;
    EXPECT_EQ(kelbrin(source(vi, {}), {}, &error), nullptr);
    EXPECT_EQ(error,
              "Kelbrin: the clip is field-based (SeparateFields or AssumeFieldBased); give it "
              "whole frames (Weave or AssumeFrameBased first)");
  }
  // The other formats it refuses, each by its name.
  const FormatCase refused[] = {{"Y32", AVS_CS_Y32},     {"YUV420PS", AVS_CS_YUV420PS},
                                {"RGBAP", AVS_CS_RGBAP}, {"YUVA420", AVS_CS_YUVA420},
                                {"RGB64", AVS_CS_BGR64}, {"RGB48", AVS_CS_BGR48},
                                {"YV411", AVS_CS_YV411}};
  for (const FormatCase& format : refused) {
    std::string error;
    const AVS_VideoInfo vi = videoInfo(format.pixelType, 64, 48, 10);
    EXPECT_EQ(kelbrin(source(vi, {}), {}, &error), nullptr);
    EXPECT_EQ(error.rfind(std::string("Kelbrin: ") + format.name + " is not supported", 0), 0u)
        << error;
  }
  // A statistics file that is not there, or is of a clip of other length,
  // is named.
  const std::string shorter = tempPath("short.csv");
  writeStates(shorter, std::vector<int64_t>(9, 0));
  const AVS_VideoInfo vi = videoInfo(AVS_CS_YV12, 64, 48, 10);
  for (const std::string& path : {std::string("/nonexistent/s.csv"), shorter}) {
    std::string error;
    EXPECT_EQ(kelbrin(source(vi, {}), {{"stats", text(path.c_str())}}, &error), nullptr);
    EXPECT_EQ(error.rfind("Kelbrin: stats \"" + path + "\": ", 0), 0u) << error;
  }
  std::remove(shorter.c_str());
}

TEST_F(StandInHost, AnOlderHostIsRefused) {
  // Interface 7 is below the 8 that the message asks for. Loading still succeeds: the refusal
  // comes as an error value from the call.
  AVS_ScriptEnvironment* old = createEnvironment(7);
  std::string result;
  ASSERT_TRUE(loadPlugin(old, KELBRIN_AVS_PLUGIN, result));
  const AVS_VideoInfo vi = videoInfo(AVS_CS_YV12, 64, 48, 10);
  AVS_Clip* input = source(vi, {});
  AVS_Value clip = avs_void();
  avs_set_to_clip(&clip, input);
  const AVS_Value value = invoke(old, "Kelbrin", {{"", clip}});
  releaseValue(clip);
  ASSERT_TRUE(avs_is_error(value));
  EXPECT_STREQ(avs_as_error(value),
               "Kelbrin: needs AviSynth+ 3.6 or later (C interface 8, with frame properties)");
  deleteEnvironment(old);
}

// The source frames an instance holds between calls: auto mode's look-ahead
// and the two frames an output reads; plugin mode's the scan's pair and one.
int32_t heldFrames(const std::string& mode) {
  return mode == "auto" ? 15 : 3;
}

TEST_F(StandInHost, IsCalledConcurrentlyAndHoldsFewFramesOnASeek) {
  for (const char* mode : {"auto", "plugin"}) {
    SCOPED_TRACE(mode);
    SourceCounters counters;
    const AVS_VideoInfo vi = videoInfo(AVS_CS_YV12, 64, 48, 300);
    AVS_Clip* input = source(vi, {transferSamples(vi, {0, 0, 0}), {}, -1, &counters});
    AVS_Clip* output = kelbrin(input, {{"mode", text(mode)}});
    EXPECT_EQ(cacheHint(output, AVS_CACHE_GET_MTMODE), AVS_MT_NICE_FILTER);
    EXPECT_EQ(cacheHint(output, 501), 0);
    AVS_VideoFrame* frame = avs_get_frame(output, 299);
    ASSERT_NE(frame, nullptr);
    avs_release_video_frame(frame);
    // What it holds, and the frames a call works on beside them.
    EXPECT_LE(counters.peakLive.load(), heldFrames(mode) + 3);
    EXPECT_LE(counters.live.load(), heldFrames(mode));
    clips_.erase(std::find(clips_.begin(), clips_.end(), output));
    avs_release_clip(output);
    EXPECT_EQ(counters.live.load(), 0);
  }
}

TEST_F(StandInHost, ReadingInOrderAsksTheSourceForEachFrameOnce) {
  constexpr int32_t kFrames = 400;
  const AVS_VideoInfo vi = videoInfo(AVS_CS_YV12, 64, 48, kFrames);
  const std::string stats = tempPath("in-order.csv");
  std::vector<int64_t> states(kFrames, 0);
  for (int32_t k = 100; k < 200; ++k) states[static_cast<size_t>(k)] = 1;
  writeStates(stats, states);
  struct Case {
    const char* name;
    std::vector<NamedArg> args;
  };
  const Case cases[] = {
      {"auto", {{"mode", text("auto")}}},
      {"plugin", {{"mode", text("plugin")}}},
      {"stats", {{"stats", text(stats.c_str())}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SourceCounters counters;
    // Shifted stretches, so that outputs read the frame before too.
    AVS_Clip* input = source(vi, {transferSamples(vi, {100, 200, 1}), {}, -1, &counters});
    AVS_Clip* output = kelbrin(input, c.args);
    ASSERT_NE(output, nullptr);
    int32_t shifted = 0;
    for (int32_t n = 0; n < kFrames; ++n) {
      AVS_VideoFrame* frame = avs_get_frame(output, n);
      ASSERT_NE(frame, nullptr);
      shifted += shiftedOf(frame) == 1;
      avs_release_video_frame(frame);
    }
    EXPECT_GT(shifted, 50);
    EXPECT_EQ(counters.requests.load(), kFrames);
    // After a seek the window is asked for once more, and nothing else.
    const int32_t before = counters.requests.load();
    AVS_VideoFrame* frame = avs_get_frame(output, 20);
    ASSERT_NE(frame, nullptr);
    avs_release_video_frame(frame);
    EXPECT_LE(counters.requests.load() - before, 2);
  }
  std::remove(stats.c_str());
}

TEST_F(StandInHost, ASourceErrorIsRaised) {
  const AVS_VideoInfo vi = videoInfo(AVS_CS_YV12, 64, 48, 20);
  // 5 is the frame the source fails on; -1 in the other tests means that none does.
  AVS_Clip* input = source(vi, {transferSamples(vi, {0, 0, 0}), {}, 5, nullptr});
  for (const char* mode : {"auto", "plugin"}) {
    AVS_Clip* output = kelbrin(input, {{"mode", text(mode)}});
    // The failure reaches the caller as a null frame, with the source's own message unchanged on
    // the filter.
    EXPECT_EQ(avs_get_frame(output, 5), nullptr);
    EXPECT_STREQ(avs_clip_get_error(output), "StandInSource: frame 5 is damaged");
  }
}

}  // namespace
}  // namespace avs_test
