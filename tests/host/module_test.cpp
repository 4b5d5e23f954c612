// Kelbrin.vdf loaded as the host loads it: registration, the run callback and
// the script form, through records laid out from the published offsets.

#include <gtest/gtest.h>
#include <windows.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "call_checked.h"
#include "fake_host.h"

namespace host_test {
namespace {

class Module : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(host.load(), 0); }
  FakeHost host;
};

TEST(Registration, DefinitionAsTheHostSeesIt) {
  FakeHost host;
  ASSERT_EQ(host.load(), 0);
  EXPECT_EQ(host.version, 6);
  EXPECT_EQ(host.compatible, 4);
  EXPECT_EQ(host.addFilterCalls, 1);
  EXPECT_EQ(host.fdLength, static_cast<int>(fd::size));  // 72, or 144 for the 64-bit host

  const void* d = host.passed.bytes;
  EXPECT_EQ(pointerAt(d, fd::next), nullptr);
  EXPECT_EQ(pointerAt(d, fd::prev), nullptr);
  EXPECT_EQ(pointerAt(d, fd::module), nullptr);
  EXPECT_STREQ(stringAt(d, fd::name), "deinterlacer - Kelbrin 2.0a");
  EXPECT_STREQ(stringAt(d, fd::desc), "Corrects movies transferred to PAL video");
  ASSERT_NE(stringAt(d, fd::maker), nullptr);
  EXPECT_GT(std::strlen(stringAt(d, fd::maker)), 0u);
  EXPECT_EQ(pointerAt(d, fd::private_data), nullptr);
  EXPECT_EQ(host.passed.get<int32_t>(fd::inst_data_size), static_cast<int32_t>(inst::size));
  for (const size_t slot : {fd::initProc, fd::runProc, fd::paramProc, fd::configProc,
                            fd::stringProc, fd::script_obj, fd::fssProc}) {
    EXPECT_NE(pointerAt(d, slot), nullptr) << "slot at " << slot;
  }
  for (const size_t slot : {fd::deinitProc, fd::startProc, fd::endProc}) {
    EXPECT_EQ(pointerAt(d, slot), nullptr) << "slot at " << slot;
  }

  const void* object = pointerAt(d, fd::script_obj);
  EXPECT_EQ(pointerAt(object, so::Lookup), nullptr);
  EXPECT_EQ(pointerAt(object, so::obj_list), nullptr);
  const auto* functions = static_cast<const unsigned char*>(pointerAt(object, so::func_list));
  ASSERT_NE(functions, nullptr);
  EXPECT_NE(pointerAt(functions, so::func_ptr), nullptr);
  EXPECT_STREQ(stringAt(functions, so::name), "Config");
  EXPECT_STREQ(stringAt(functions, so::arg_list), "0iiii");
  for (const size_t member : {so::func_ptr, so::name, so::arg_list}) {
    EXPECT_EQ(pointerAt(functions + so::defSize, member), nullptr);
  }
}

TEST(Registration, FailingAddFilterReturnsOneAndLeavesVersions) {
  FakeHost host;
  EXPECT_EQ(host.load(true), 1);
  EXPECT_EQ(host.addFilterCalls, 1);
  EXPECT_EQ(host.version, -7);
  EXPECT_EQ(host.compatible, -7);
}

TEST(Registration, DeinitRemovesWhatAddFilterReturned) {
  FakeHost host;
  ASSERT_EQ(host.load(), 0);
  host.unload();
  EXPECT_EQ(host.removedDefinition, static_cast<void*>(host.registered.bytes));
}

TEST_F(Module, InitWritesDefaultsAndParamProcAsksForBuffers) {
  Instance instance(host);
  EXPECT_EQ(host.callback<InitProc>(fd::initProc)(instance.activation.bytes, host.functions.bytes),
            0);
  EXPECT_EQ(instance.byte(inst::startShifted), 0);
  EXPECT_EQ(instance.byte(inst::shifted), 0);
  EXPECT_EQ(instance.byte(inst::showState), 0);
  EXPECT_EQ(instance.int32(inst::engageThreshold), 175);
  EXPECT_EQ(instance.int32(inst::revertThreshold), 175);
  EXPECT_EQ(instance.byte(inst::writeScript), 0);

  HostBitmap a(8, 4, 1), b(8, 4, 1);
  instance.setFrames(&a, &b, &a, 3);
  for (const uint8_t start : {0, 1}) {
    instance.block.put<uint8_t>(inst::startShifted, start);
    const Record<fa::size> before = instance.activation;
    EXPECT_EQ(
        host.callback<ParamProc>(fd::paramProc)(instance.activation.bytes, host.functions.bytes),
        3);
    EXPECT_EQ(std::memcmp(before.bytes, instance.activation.bytes, fa::size), 0);
  }
}

// Runs in a temporary current directory, where the segment script lands.
class Runs : public Module {
 protected:
  void SetUp() override {
    Module::SetUp();
    char temp[MAX_PATH], name[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    GetTempFileNameA(temp, "kel", 0, name);
    DeleteFileA(name);
    dir_ = name;
    CreateDirectoryA(dir_.c_str(), nullptr);
    GetCurrentDirectoryA(MAX_PATH, temp);
    before_ = temp;
    SetCurrentDirectoryA(dir_.c_str());
  }
  void TearDown() override {
    DeleteFileA("avs.avs");
    RemoveDirectoryA("avs.avs");
    SetCurrentDirectoryA(before_.c_str());
    RemoveDirectoryA(dir_.c_str());
  }
  std::string script() {
    std::ifstream in("avs.avs", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  int run(Instance& instance, HostBitmap* src, HostBitmap* dst, HostBitmap* last, int32_t n) {
    instance.setFrames(src, dst, last, n);
    return host.callback<RunProc>(fd::runProc)(instance.activation.bytes, host.functions.bytes);
  }
  Instance fresh() {
    Instance instance(host);
    host.callback<InitProc>(fd::initProc)(instance.activation.bytes, host.functions.bytes);
    return instance;
  }
  std::string dir_, before_;
};

constexpr int32_t W = 24, H = 48;

TEST_F(Runs, DecidesWritesOutputAndScript) {
  HostBitmap combed(W, H, 3), whiteEven(W, H, 2), clean(W, H, 1), blackEven(W, H, 0);
  HostBitmap dst(W, H, 5);
  fillCombed(combed);
  fillWhiteEven(whiteEven);
  fillClean(clean);
  fillBlackEven(blackEven);
  Instance instance = fresh();
  instance.block.put<uint8_t>(inst::writeScript, 1);
  instance.block.put<uint8_t>(inst::showState, 1);

  // Frame 0 starts Normal: the source itself, green line on the last stored row.
  ASSERT_EQ(run(instance, &combed, &dst, &whiteEven, 0), 0);
  for (int32_t y = 0; y < H - 1; ++y) EXPECT_EQ(dst.row(y), combed.row(y)) << y;
  EXPECT_EQ(dst.row(H - 1), std::vector<uint32_t>(W, 0x0000FF00u));
  EXPECT_EQ(instance.byte(inst::shifted), 0);

  // Frame 1 agrees with frame 0: Shifted, the composition (odd rows from the
  // source, even rows from the previous frame), red line.
  ASSERT_EQ(run(instance, &combed, &dst, &whiteEven, 1), 0);
  EXPECT_EQ(instance.byte(inst::shifted), 1);
  for (int32_t y = 0; y < H - 1; ++y) {
    EXPECT_EQ(dst.row(y), y % 2 ? combed.row(y) : whiteEven.row(y)) << y;
  }
  EXPECT_EQ(dst.row(H - 1), std::vector<uint32_t>(W, 0x00FF0000u));

  // A clean frame: the first negative one holds the state, the second reverts.
  ASSERT_EQ(run(instance, &clean, &dst, &blackEven, 2), 0);
  EXPECT_EQ(instance.byte(inst::shifted), 1);
  ASSERT_EQ(run(instance, &clean, &dst, &blackEven, 3), 0);
  EXPECT_EQ(instance.byte(inst::shifted), 0);
  for (int32_t y = 0; y < H - 1; ++y) EXPECT_EQ(dst.row(y), clean.row(y)) << y;

  EXPECT_EQ(script(), "last=last+Trim(normal,0,-1)\r\nlast=last+Trim(perverse,1,2)\r\n");
  for (HostBitmap* b : {&combed, &whiteEven, &clean, &blackEven, &dst}) {
    EXPECT_TRUE(b->canariesIntact());
  }
  HostBitmap pristine(W, H, 0);
  fillCombed(pristine);
  for (int32_t y = 0; y < H; ++y) EXPECT_EQ(combed.row(y), pristine.row(y));

  // A second run in the same process opens its own segment at frame 0.
  Instance second = fresh();
  second.block.put<uint8_t>(inst::writeScript, 1);
  second.block.put<uint8_t>(inst::startShifted, 1);
  ASSERT_EQ(run(second, &clean, &dst, &blackEven, 0), 0);
  EXPECT_EQ(second.byte(inst::shifted), 1);
  EXPECT_EQ(script(), "last=last+Trim(normal,0,-1)\r\nlast=last+Trim(perverse,1,2)\r\n");
  // Frame 0 of two uniform frames scores -100, so frame 1 agrees and reverts.
  ASSERT_EQ(run(second, &clean, &dst, &blackEven, 1), 0);
  EXPECT_EQ(second.byte(inst::shifted), 0);
  EXPECT_EQ(script(),
            "last=last+Trim(normal,0,-1)\r\nlast=last+Trim(perverse,1,2)\r\n"
            "last=last+Trim(perverse,0,-1)\r\n");
}

// As the host runs it: `last` is the previous source frame. Film frames are
// vertically uniform; the video frames of a faulty transfer take their odd
// stored rows from the previous film frame.
TEST_F(Runs, RepairsAShiftedTransferWithTheRealPreviousFrame) {
  constexpr int32_t kFrames = 8;
  auto film = [](int32_t t, int32_t x) { return 0x00010101u * ((x * 7 + t * 40) % 256); };
  std::vector<HostBitmap> video;
  for (int32_t k = 0; k < kFrames; ++k) {
    video.emplace_back(W, H, 3);
    for (int32_t y = 0; y < H; ++y) {
      for (int32_t x = 0; x < W; ++x) video[k].at(y, x) = film(y % 2 && k > 0 ? k - 1 : k, x);
    }
  }
  HostBitmap dst(W, H, 1);
  Instance instance = fresh();
  for (int32_t k = 0; k < kFrames; ++k) {
    ASSERT_EQ(run(instance, &video[k], &dst, &video[k > 0 ? k - 1 : 0], k), 0);
    EXPECT_EQ(instance.byte(inst::shifted), k >= 2 ? 1 : 0) << "frame " << k;
    if (k >= 2) {
      for (int32_t y = 0; y < H; ++y) {
        for (int32_t x = 0; x < W; ++x) ASSERT_EQ(dst.at(y, x), film(k - 1, x)) << k;
      }
    }
  }
  EXPECT_TRUE(dst.canariesIntact());
}

// The run callback called from assembly at every stack alignment the
// architecture's hosts may call with (any multiple of 4 for 32-bit, the one
// x64 alignment for 64-bit), its callee-saved registers loaded: the module
// must realign wherever it keeps vectors on the stack, and hand back every
// register it must keep.
TEST_F(Runs, AnyStackAlignmentGivesTheSameFramesAndKeepsRegisters) {
  constexpr int32_t kW = 75, kH = 64;  // vectors of every width and a tail
  HostBitmap combed(kW, kH, 1), whiteEven(kW, kH, 2), aligned(kW, kH, 0), shifted(kW, kH, 3);
  fillCombed(combed);
  fillWhiteEven(whiteEven);
  const auto runProc = host.callback<RunProc>(fd::runProc);
  for (const int offset : kStackOffsets) {
    Instance instance = fresh();
    instance.setFrames(&combed, &aligned, &whiteEven, 0);
    ASSERT_EQ(runProc(instance.activation.bytes, host.functions.bytes), 0);
    instance.setFrames(&combed, &aligned, &whiteEven, 1);
    ASSERT_EQ(runProc(instance.activation.bytes, host.functions.bytes), 0);
    Instance other = fresh();
    for (int32_t frame = 0; frame < 2; ++frame) {
      other.setFrames(&combed, &shifted, &whiteEven, frame);
      uint32_t changed = ~0u;
      ASSERT_EQ(
          callRunChecked(runProc, other.activation.bytes, host.functions.bytes, &changed, offset),
          0);
      EXPECT_EQ(changed, 0u) << "offset " << offset << ": " << registerNames(changed);
    }
    EXPECT_EQ(other.byte(inst::shifted), 1);
    for (int32_t y = 0; y < kH; ++y) ASSERT_EQ(shifted.row(y), aligned.row(y)) << y;
  }
  EXPECT_TRUE(shifted.canariesIntact());
}

TEST(CallChecked, SeesEveryCalleeSavedRegister) {
  for (const int offset : kStackOffsets) {
    uint32_t changed = 0;
    EXPECT_EQ(callRunChecked(clobberingRun, nullptr, nullptr, &changed, offset), 7);
    EXPECT_EQ(changed, (1u << kCalleeSavedCount) - 1) << registerNames(changed);
  }
}

TEST_F(Runs, ScriptFileIsCreatedEvenWhenOff) {
  HostBitmap a(W, H, 1), b(W, H, 1);
  fillClean(a);
  Instance instance = fresh();
  ASSERT_EQ(run(instance, &a, &b, &a, 0), 0);
  EXPECT_NE(GetFileAttributesA("avs.avs"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(script(), "");
}

TEST_F(Runs, UnwritableScriptStillSucceeds) {
  ASSERT_TRUE(CreateDirectoryA("avs.avs", nullptr));  // fopen cannot open a folder
  HostBitmap combed(W, H, 1), whiteEven(W, H, 1), dst(W, H, 1);
  fillCombed(combed);
  fillWhiteEven(whiteEven);
  Instance instance = fresh();
  instance.block.put<uint8_t>(inst::writeScript, 1);
  EXPECT_EQ(run(instance, &combed, &dst, &whiteEven, 0), 0);
  EXPECT_EQ(run(instance, &combed, &dst, &whiteEven, 1), 0);
  EXPECT_EQ(instance.byte(inst::shifted), 1);
}

TEST_F(Runs, MissingLastIsInterpolated) {
  HostBitmap combed(W, H, 2), dst(W, H, 2);
  fillCombed(combed);
  Instance instance = fresh();
  instance.block.put<uint8_t>(inst::startShifted, 1);
  ASSERT_EQ(run(instance, &combed, &dst, nullptr, 0), 0);
  ASSERT_EQ(run(instance, &combed, &dst, nullptr, 1), 0);
  EXPECT_EQ(instance.byte(inst::shifted), 1);
  // Even rows averaged from their odd neighbours: white without the top byte.
  for (int32_t y = 0; y < H; ++y) {
    EXPECT_EQ(dst.row(y), y % 2 ? combed.row(y) : std::vector<uint32_t>(W, 0x00FFFFFFu));
  }
  HostBitmap noData(W, H, 0);
  static_cast<Record<bm::size>*>(noData.record())->put(bm::data, static_cast<void*>(nullptr));
  ASSERT_EQ(run(instance, &combed, &dst, &noData, 2), 0);
  EXPECT_TRUE(dst.canariesIntact());
}

// A clip of vertically uniform film frames drifting sideways; inside the
// field-shifted stretches each video frame takes its odd stored rows from the
// previous film frame, as a faulty transfer does.
struct Clip {
  Clip(int32_t frames, std::vector<std::pair<int32_t, int32_t>> shifted, int32_t texture) {
    auto film = [=](int32_t t, int32_t x) {  // t from -1
      return 0x00010101u * static_cast<uint32_t>((x * texture + (t + 1) * 40) % 256);
    };
    for (int32_t k = 0; k < frames; ++k) {
      bool inStretch = false;
      for (const auto& [first, last] : shifted) inStretch |= k >= first && k <= last;
      video.emplace_back(W, H, 2);
      for (int32_t y = 0; y < H; ++y) {
        for (int32_t x = 0; x < W; ++x) video[k].at(y, x) = film(y % 2 && inStretch ? k - 1 : k, x);
      }
    }
  }
  std::vector<HostBitmap> video;
};

// What one instance gives on each frame: every stored row, and the script
// text the frame appended.
struct Trace {
  std::vector<std::vector<uint32_t>> pixels;
  std::vector<std::string> lines;
};

class Instances : public Runs {
 protected:
  Instance scripted() {
    Instance instance = fresh();
    instance.block.put<uint8_t>(inst::writeScript, 1);
    return instance;
  }
  // Runs frame k of `clip`, with the previous source frame as `last`.
  void step(Instance& instance, Clip& clip, HostBitmap& dst, int32_t k) {
    ASSERT_EQ(run(instance, &clip.video[k], &dst, &clip.video[k > 0 ? k - 1 : 0], k), 0);
  }
  static std::vector<uint32_t> pixelsOf(HostBitmap& b) {
    std::vector<uint32_t> all;
    for (int32_t y = 0; y < b.h(); ++y) {
      const std::vector<uint32_t> row = b.row(y);
      all.insert(all.end(), row.begin(), row.end());
    }
    return all;
  }
  // One instance alone from frame `from` to the end (a host that seeks may
  // start anywhere); the trace counts from `from`.
  Trace solo(Clip& clip, int32_t from = 0) {
    Instance instance = scripted();
    HostBitmap dst(W, H, 1);
    Trace trace;
    for (int32_t k = from; k < static_cast<int32_t>(clip.video.size()); ++k) {
      const size_t before = script().size();
      step(instance, clip, dst, k);
      trace.pixels.push_back(pixelsOf(dst));
      trace.lines.push_back(script().substr(before));
    }
    return trace;
  }
  // Two instances, frame by frame in turn; each must give its solo trace, and
  // the shared script their lines in the order they were written.
  void interleave(Clip& a, Clip& b) {
    DeleteFileA("avs.avs");
    const Trace soloA = solo(a);
    DeleteFileA("avs.avs");
    const Trace soloB = solo(b);
    DeleteFileA("avs.avs");
    Instance first = scripted(), second = scripted();
    HostBitmap dstA(W, H, 1), dstB(W, H, 3);
    std::string expected;
    for (int32_t k = 0; k < static_cast<int32_t>(a.video.size()); ++k) {
      step(first, a, dstA, k);
      step(second, b, dstB, k);
      EXPECT_TRUE(pixelsOf(dstA) == soloA.pixels[k]) << "first instance, frame " << k;
      EXPECT_TRUE(pixelsOf(dstB) == soloB.pixels[k]) << "second instance, frame " << k;
      expected += soloA.lines[k] + soloB.lines[k];
    }
    EXPECT_EQ(script(), expected);
  }
  // Segment boundaries that differ between the two: any state one instance
  // took from the other would show in frames and lines.
  Clip clipA{14, {{0, 3}, {9, 13}}, 7};
  Clip clipB{14, {{3, 10}}, 5};
};

TEST_F(Instances, SoloRunsHaveTheirOwnSegments) {
  const Trace a = solo(clipA);
  EXPECT_EQ(script(),
            "last=last+Trim(normal,0,-1)\r\nlast=last+Trim(perverse,1,4)\r\n"
            "last=last+Trim(normal,5,9)\r\n");
  DeleteFileA("avs.avs");
  const Trace b = solo(clipB);
  EXPECT_EQ(script(), "last=last+Trim(normal,0,3)\r\nlast=last+Trim(perverse,4,11)\r\n");
}

TEST_F(Instances, InterleavedOnDifferentClipsEachGiveTheirSoloRun) {
  interleave(clipA, clipB);
}

TEST_F(Instances, InterleavedOnTheSameClipEachGiveTheSoloRun) {
  interleave(clipA, clipA);
}

// A second instance after the first one finished, in the same process, starts
// afresh: it must not take the first one's last percentage (clip A ends
// Shifted, strongly positive) or its open segment. Started inside a shifted
// stretch, a leaked percentage would switch it at its first frame.
TEST_F(Instances, ASecondInstanceAfterTheFirstBehavesAsTheFirst) {
  const Trace alone = solo(clipA, 10);
  ASSERT_EQ(alone.lines[1], "last=last+Trim(normal,0,10)\r\n");
  DeleteFileA("avs.avs");
  solo(clipA);
  DeleteFileA("avs.avs");
  const Trace after = solo(clipA, 10);
  for (size_t k = 0; k < alone.pixels.size(); ++k) {
    EXPECT_TRUE(after.pixels[k] == alone.pixels[k]) << "frame " << 10 + k;
    EXPECT_EQ(after.lines[k], alone.lines[k]) << "frame " << 10 + k;
  }
}

class ScriptForm : public Module {
 protected:
  void SetUp() override {
    Module::SetUp();
    host.callback<InitProc>(fd::initProc)(instance.activation.bytes, host.functions.bytes);
  }
  std::string form(int length = 64) {
    char buffer[64];
    std::memset(buffer, '#', sizeof buffer);
    const bool ok = host.callback<FssProc>(fd::fssProc)(instance.activation.bytes,
                                                        host.functions.bytes, buffer, length);
    return ok ? std::string(buffer) : "(false)";
  }
  std::string description() {
    char buffer[64];
    std::memset(buffer, '#', sizeof buffer);
    host.callback<StringProc>(fd::stringProc)(instance.activation.bytes, host.functions.bytes,
                                              buffer);
    return buffer;
  }
  void config(int a, int b, int c, int d) {
    Record<4 * sv::size> argv;
    const int values[] = {a, b, c, d};
    for (int i = 0; i < 4; ++i) {
      argv.put(i * sv::size + sv::type, sv::typeInt);
      argv.put(i * sv::size + sv::thisPtr, static_cast<void*>(nullptr));
      argv.put(i * sv::size + sv::u, values[i]);
      argv.put(i * sv::size + sv::u + 4, 0x5A5A5A5A);
    }
    const void* object = pointerAt(host.registered.bytes, fd::script_obj);
    const void* functions = pointerAt(object, so::func_list);
    const auto fn = functionAt<ScriptFunction>(functions, so::func_ptr);
    fn(reinterpret_cast<void*>(0x1234), instance.activation.bytes, argv.bytes, 4);
  }
  Instance instance{host};
};

TEST_F(ScriptForm, DefaultsAndDescription) {
  EXPECT_EQ(form(), "Config(0, 175, 175, 0)");
  EXPECT_EQ(description(), " (start norm)");
  instance.block.put<uint8_t>(inst::showState, 1);
  EXPECT_EQ(description(), " (start norm,& show)");
  instance.block.put<uint8_t>(inst::startShifted, 1);
  EXPECT_EQ(description(), " (start swapped,& show)");
  EXPECT_EQ(description().size(), 23u);
}

TEST_F(ScriptForm, ConfigStoresAndNormalises) {
  instance.block.put<uint8_t>(inst::shifted, 1);
  instance.block.put<uint8_t>(inst::showState, 1);
  config(5, 150, 200, 2);
  EXPECT_EQ(instance.byte(inst::startShifted), 1);
  EXPECT_EQ(instance.int32(inst::engageThreshold), 150);
  EXPECT_EQ(instance.int32(inst::revertThreshold), 200);
  EXPECT_EQ(instance.byte(inst::writeScript), 1);
  EXPECT_EQ(instance.byte(inst::shifted), 1);
  EXPECT_EQ(instance.byte(inst::showState), 1);
  EXPECT_EQ(form(), "Config(1, 150, 200, 1)");
  EXPECT_EQ(description().rfind(" (start swapped", 0), 0u);

  config(0, 20, 1000, 0);
  EXPECT_EQ(form(), "Config(0, 20, 1000, 0)");
  config(-1, INT_MIN, INT_MIN, -1);
  EXPECT_EQ(form(), "Config(1, -2147483648, -2147483648, 1)");
  EXPECT_EQ(form(39), "Config(1, -2147483648, -2147483648, 1)");
}

TEST_F(ScriptForm, ShortBuffersGetNothingCutOff) {
  // "Config(0, 175, 175, 0)" is 22 characters: 23 bytes with its zero.
  for (const int length : {23, 22, 5, 1, 0}) {
    char buffer[32];
    std::memset(buffer, '#', sizeof buffer);
    const bool ok = host.callback<FssProc>(fd::fssProc)(instance.activation.bytes,
                                                        host.functions.bytes, buffer, length);
    EXPECT_EQ(ok, length >= 23) << length;
    if (length >= 23) {
      EXPECT_STREQ(buffer, "Config(0, 175, 175, 0)");
    } else if (length >= 1) {
      EXPECT_EQ(buffer[0], '\0') << length;  // no cut-off form to save
    }
    for (int i = std::max(length, 1); i < 32; ++i) {
      EXPECT_EQ(buffer[i], '#') << "byte " << i << " of a buffer of " << length;
    }
    if (length == 0) {
      EXPECT_EQ(buffer[0], '#');
    }
  }
}

}  // namespace
}  // namespace host_test
