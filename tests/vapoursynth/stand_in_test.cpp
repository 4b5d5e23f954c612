// The plug-in in the tests' own stand-in core: its registration, its
// arguments and their errors, and frames that are the same whatever the
// order they are asked in.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "tests/vapoursynth/memory_clip.h"
#include "tests/vapoursynth/stand_in_host.h"

namespace kelbrin::test {
namespace {

class StandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(host_.load(KELBRIN_VS_MODULE, error)) << error;
  }
  void TearDown() override {
    for (const std::string& v : host_.violations()) ADD_FAILURE() << v;
  }

  // Repair of `clip` with `args`; null with the error.
  VSNode* repair(const MemoryClip& clip, const Arguments& args, std::string& error) {
    return repair(createMemorySource(clip, host_.core(), host_.api()), args, error);
  }
  // The same of `source` (a reference it takes).
  VSNode* repair(VSNode* source, const Arguments& args, std::string& error) {
    const VSAPI* api = host_.api();
    VSMap* in = api->createMap();
    api->mapConsumeNode(in, "clip", source, maReplace);
    args.setIn(in, api);
    VSNode* node = host_.create(in, error);
    api->freeMap(in);
    return node;
  }

  // Every frame of a fresh Repair of `clip`, asked for in `order` in batches
  // of `batch`, by frame number (a frame asked for twice must come out the
  // same both times).
  std::vector<OutputFrame> run(const MemoryClip& clip, const Arguments& args,
                               const std::vector<int>& order, int batch, uint32_t seed) {
    std::string error;
    VSNode* node = repair(clip, args, error);
    EXPECT_TRUE(node) << error;
    if (!node) return {};
    std::mt19937 random(seed);
    const std::vector<const VSFrame*> frames = host_.frames(node, order, batch, random);
    std::vector<OutputFrame> out(clip.info.numFrames);
    std::vector<bool> seen(clip.info.numFrames);
    for (size_t i = 0; i < frames.size(); ++i) {
      EXPECT_TRUE(frames[i]) << "frame " << order[i] << ": " << host_.lastFilterError();
      if (!frames[i]) continue;
      const OutputFrame o = readOutput(frames[i], host_.api());
      if (seen[order[i]]) {
        EXPECT_TRUE(o == out[order[i]]) << "frame " << order[i] << " again";
      }
      out[order[i]] = o;
      seen[order[i]] = true;
      host_.api()->freeFrame(frames[i]);
    }
    host_.api()->freeNode(node);
    return out;
  }

  StandInHost host_;
};

constexpr int kWidth = 64, kHeight = 48, kFrames = 64;
constexpr int kShiftFirst = 20, kShiftEnd = 44;

TEST_F(StandIn, RegistersOneFilter) {
  const Registration& r = host_.registration();
  EXPECT_EQ(r.configCalls, 1);
  EXPECT_EQ(r.identifier, "org.kelbrin.kelbrin");
  EXPECT_EQ(r.pluginNamespace, "kelbrin");
  EXPECT_EQ(r.apiVersion, 0x40000);
  EXPECT_EQ(r.function, "Repair");
  EXPECT_EQ(r.args,
            "clip:vnode;mode:data:opt;stats:data:opt;engage:int:opt;revert:int:opt;"
            "start_shifted:int:opt;order:int:opt;");
  EXPECT_EQ(r.returnType, "clip:vnode;");
}

struct BadArguments {
  const char* name;
  Arguments args;
  const char* message;
};

TEST_F(StandIn, RefusesBadArgumentsNamingThem) {
  const MemoryClip clip = movingClip(formatOf(cfYUV, 8, 1, 1), kWidth, kHeight, 4, 0, 0, 1);
  const std::string plugin = "is a setting of the plug-in's decision: it needs mode=\"plugin\"";
  const BadArguments cases[] = {
      {"unknown mode",
       {{{"mode", "Auto"}}, {}},
       "Repair: mode must be \"auto\" or \"plugin\" (got \"Auto\")"},
      {"stats and mode",
       {{{"mode", "auto"}, {"stats", "s.csv"}}, {}},
       "Repair: stats and mode: give one of them (stats repeats the decisions the tool wrote "
       "there)"},
      {"engage in auto", {{}, {{"engage", 150}}}, "Repair: engage "},
      {"revert in auto", {{{"mode", "auto"}}, {{"revert", 150}}}, "Repair: revert "},
      {"start_shifted with stats",
       {{{"stats", "s.csv"}}, {{"start_shifted", 1}}},
       "Repair: start_shifted "},
      {"engage low",
       {{{"mode", "plugin"}}, {{"engage", 99}}},
       "Repair: engage must be 100 to 255 (got 99)"},
      {"revert high",
       {{{"mode", "plugin"}}, {{"revert", 256}}},
       "Repair: revert must be 100 to 255 (got 256)"},
      {"start_shifted 2",
       {{{"mode", "plugin"}}, {{"start_shifted", 2}}},
       "Repair: start_shifted must be 0 or 1 (got 2)"},
      {"order 2",
       {{}, {{"order", 2}}},
       "Repair: order must be 1 (top field first) or 0 (bottom field first) (got 2)"},
      {"order -1",
       {{}, {{"order", -1}}},
       "Repair: order must be 1 (top field first) or 0 (bottom field first) (got -1)"},
  };
  for (const BadArguments& c : cases) {
    std::string error;
    VSNode* node = repair(clip, c.args, error);
    EXPECT_FALSE(node) << c.name;
    if (node) host_.api()->freeNode(node);
    std::string expected = c.message;
    if (expected.back() == ' ') expected += plugin;
    EXPECT_EQ(error, expected) << c.name;
  }
}

TEST_F(StandIn, RefusesFormatsTheRepairDoesNotTake) {
  struct Case {
    VSVideoFormat format;
    const char* message;
  };
  const char* kinds =
      " is not supported (integer YUV 4:2:0, 4:2:2 or 4:4:4, Gray or planar RGB of 8 to 16 bits)";
  const Case cases[] = {
      {formatOf(cfGray, 32, 0, 0, stFloat), "GrayS"},
      {formatOf(cfRGB, 32, 0, 0, stFloat), "RGBS"},
      {formatOf(cfYUV, 16, 0, 0, stFloat), "YUV444PH"},
      {formatOf(cfYUV, 8, 2, 0), "YUV411P8"},
      {VSVideoFormat{}, nullptr},
  };
  for (const Case& c : cases) {
    MemoryClip clip;
    clip.info = infoOf(c.format, kWidth, kHeight, 4);
    std::string error;
    EXPECT_FALSE(repair(clip, {}, error));
    if (c.message) {
      EXPECT_EQ(error, std::string("Repair: clip: format ") + c.message + kinds);
    } else {
      EXPECT_EQ(error, "Repair: clip: a clip whose format or size changes is not supported");
    }
  }
}

TEST_F(StandIn, StatsThatDoNotFitTheClipAreRefused) {
  TempDir dir("kelbrin-vs");
  const MemoryClip clip = movingClip(formatOf(cfGray, 8, 0, 0), kWidth, kHeight, 4, 0, 0, 1);
  const std::string shortFile = (dir.path() / "short.csv").string();
  std::ofstream(shortFile) << "frame,state\n0,Normal\n1,Shifted\n";
  for (const std::string& path : {shortFile, (dir.path() / "missing.csv").string()}) {
    std::string error;
    EXPECT_FALSE(repair(clip, {{{"stats", path}}, {}}, error));
    const std::string named = "Repair: stats \"" + path + "\": ";
    EXPECT_EQ(error.rfind(named, 0), 0u) << error;
    EXPECT_GT(error.size(), named.size());
  }
}

// A source whose frames are half as wide as the clip it says it is.
const VSFrame* narrowFrame(int, int activationReason, void* instanceData, void**, VSFrameContext*,
                           VSCore* core, const VSAPI* api) {
  if (activationReason != arInitial) return nullptr;
  const VSVideoInfo& info = *static_cast<const VSVideoInfo*>(instanceData);
  return api->newVideoFrame(&info.format, info.width / 2, info.height, nullptr, core);
}
// A source of single fields, as SeparateFields makes them.
const VSFrame* fieldFrame(int n, int activationReason, void* instanceData, void**, VSFrameContext*,
                          VSCore* core, const VSAPI* api) {
  if (activationReason != arInitial) return nullptr;
  const VSVideoInfo& info = *static_cast<const VSVideoInfo*>(instanceData);
  VSFrame* frame = api->newVideoFrame(&info.format, info.width, info.height, nullptr, core);
  for (int p = 0; p < info.format.numPlanes; ++p) {
    std::memset(api->getWritePtr(frame, p), 0,
                static_cast<size_t>(api->getStride(frame, p)) * api->getFrameHeight(frame, p));
  }
  api->mapSetInt(api->getFramePropertiesRW(frame), "_Field", n % 2, maReplace);
  return frame;
}
void freeNothing(void*, VSCore*, const VSAPI*) {}

TEST_F(StandIn, SourceFramesUnlikeTheClipFailWithAnError) {
  const VSVideoInfo info = infoOf(formatOf(cfYUV, 8, 1, 1), kWidth, kHeight, 40);
  const struct {
    VSFilterGetFrame getFrame;
    const char* problem;
  } sources[] = {
      {narrowFrame, ": a source frame has another format or size than the clip"},
      {fieldFrame, ": a source frame is a single field (it has _Field, as after SeparateFields)"},
  };
  for (const auto& s : sources) {
    for (const char* mode : {"auto", "plugin"}) {
      VSNode* source = host_.api()->createVideoFilter2(
          "Source", &info, s.getFrame, freeNothing, fmParallel, nullptr, 0,
          const_cast<VSVideoInfo*>(&info), host_.core());
      std::string error;
      VSNode* node = repair(source, {{{"mode", mode}}, {}}, error);
      ASSERT_TRUE(node) << error;
      std::mt19937 random(1);
      const std::vector<const VSFrame*> frames = host_.frames(node, {20}, 1, random);
      EXPECT_FALSE(frames[0]) << mode;
      EXPECT_EQ(host_.lastFilterError().rfind("Repair: frame ", 0), 0u) << mode;
      EXPECT_NE(host_.lastFilterError().find(s.problem), std::string::npos)
          << host_.lastFilterError();
      if (frames[0]) host_.api()->freeFrame(frames[0]);
      host_.api()->freeNode(node);
    }
  }
}

class StandInOrders : public StandIn,
                      public ::testing::WithParamInterface<std::tuple<Form, int>> {};

// Straight from frame 0, shuffled with requests of eight frames in flight,
// backwards, a seek into the middle first, and every frame twice: the same
// frames and properties every time.
TEST_P(StandInOrders, EveryOrderGivesTheStraightRun) {
  const VSVideoFormat format = std::get<0>(GetParam()).format;
  const int mode = std::get<1>(GetParam());
  const MemoryClip clip = movingClip(format, kWidth, kHeight, kFrames, kShiftFirst, kShiftEnd, 1);
  TempDir dir("kelbrin-vs");
  Arguments args;
  if (mode == 1) args.data = {{"mode", "plugin"}};
  if (mode == 2) {
    // The tool's decisions, as auto mode makes them.
    const std::string stats = (dir.path() / "stats.csv").string();
    std::ofstream(stats) << statsCsv(run(clip, {}, inOrder(kFrames), 1, 0));
    args.data = {{"stats", stats}};
  }
  const std::vector<OutputFrame> straight = run(clip, args, inOrder(kFrames), 1, 0);
  ASSERT_EQ(straight.size(), static_cast<size_t>(kFrames));
  EXPECT_EQ(straight[0].mode, kModeNames[mode]);

  const std::vector<int> shuffled = shuffledOrder(kFrames, 7);
  const std::vector<int> reversed = reversedOrder(kFrames);
  const std::vector<int> seek = seekOrder(kFrames, kFrames / 2);
  std::vector<int> twice = shuffled;
  twice.insert(twice.end(), shuffled.rbegin(), shuffled.rend());
  const struct {
    const char* name;
    const std::vector<int>& order;
    int batch;
  } orders[] = {
      {"shuffled", shuffled, 8}, {"reversed", reversed, 1}, {"seek", seek, 3}, {"twice", twice, 5}};
  for (const auto& o : orders) {
    const std::vector<OutputFrame> got = run(clip, args, o.order, o.batch, 11);
    ASSERT_EQ(got.size(), straight.size());
    for (int n = 0; n < kFrames; ++n) EXPECT_TRUE(got[n] == straight[n]) << o.name << " " << n;
  }
}

INSTANTIATE_TEST_SUITE_P(FormsAndModes, StandInOrders,
                         ::testing::Combine(::testing::ValuesIn(kForms),
                                            ::testing::Values(0, 1, 2)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  kModeNames[std::get<1>(info.param)];
                         });

// The shifted stretch comes out as the film was (frame n as the truth's
// n - 1), the rest as it came, with the field order from the frame's
// _FieldBased, else from order, else the module's own. The plug-in's rule
// leaves a stretch a frame late: the frame after it points the other way
// from the last frame of it.
TEST_F(StandIn, RepairsTheShiftedStretchInTheFieldOrderFound) {
  struct Case {
    const char* name;
    const char* mode;
    int64_t order;       // -1: not given
    int64_t fieldBased;  // -1: not set
    int parity;          // the field that came a frame late is the other one
  };
  // Auto mode finds which field is late, whatever _FieldBased says; order
  // forces it. Plugin mode takes the field of the clip's order.
  const Case cases[] = {
      {"auto finds the top field late", "auto", -1, -1, 1},
      {"auto finds the bottom field late", "auto", -1, -1, 0},
      {"auto, bottom field first given", "auto", 0, -1, 0},
      {"auto, top field first given", "auto", 1, -1, 1},
      {"auto, _FieldBased does not say", "auto", -1, 2, 0},
      {"plugin, default order", "plugin", -1, -1, 1},
      {"plugin, bottom field first", "plugin", 0, -1, 0},
      {"plugin, _FieldBased before order", "plugin", 0, 2, 1},
      {"plugin, _FieldBased bottom first", "plugin", -1, 1, 0},
  };
  for (const Case& c : cases) {
    // Plugin mode measures decoded colour, and 4:2:0 chroma rows pair with
    // luma rows of both fields: this clip's chroma squares, swinging over
    // most of the range, would comb the repaired frames too. 4:4:4 keeps
    // every chroma row in its own field.
    const bool plugin = std::string(c.mode) == "plugin";
    const VSVideoFormat format = plugin ? formatOf(cfYUV, 8, 0, 0) : formatOf(cfYUV, 8, 1, 1);
    MemoryClip clip =
        movingClip(format, kWidth, kHeight, kFrames, kShiftFirst, kShiftEnd, c.parity);
    if (c.fieldBased >= 0) clip.fieldBased.assign(kFrames, c.fieldBased);
    Arguments args{{{"mode", c.mode}}, {}};
    if (c.order >= 0) args.ints = {{"order", c.order}};
    const std::vector<OutputFrame> out = run(clip, args, inOrder(kFrames), 1, 0);
    ASSERT_EQ(out.size(), static_cast<size_t>(kFrames)) << c.name;
    int repaired = 0, kept = 0;
    for (int n = 0; n < kFrames; ++n) {
      EXPECT_EQ(out[n].fieldBased, 0) << c.name << " " << n;
      const int late = plugin ? 1 : 0;
      const bool inStretch = n >= kShiftFirst && n < kShiftEnd + late;
      if (out[n].shifted == 1) {
        EXPECT_TRUE(inStretch) << c.name << " " << n;
        if (n >= kShiftEnd) continue;
        EXPECT_EQ(out[n].bytes, truthBytes(format, kWidth, kHeight, n - 1)) << c.name << " " << n;
        ++repaired;
      } else {
        std::vector<uint8_t> source;
        for (const auto& plane : clip.frames[n])
          source.insert(source.end(), plane.begin(), plane.end());
        EXPECT_EQ(out[n].bytes, source) << c.name << " " << n;
        kept += inStretch ? 0 : 1;
      }
    }
    EXPECT_GE(repaired, (kShiftEnd - kShiftFirst) - 3) << c.name;
    EXPECT_GE(kept, kFrames - (kShiftEnd - kShiftFirst) - 1) << c.name;
  }
}

}  // namespace
}  // namespace kelbrin::test
