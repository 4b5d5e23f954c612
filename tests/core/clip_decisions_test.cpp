// Decisions for hosts that ask in any order: every mode's frames, asked in
// shuffled order and from several threads, against a straight run; the
// plug-in rule on 32-bit pictures against the frame procedure itself; and
// the tool's statistics read back.

#include "core/clip_decisions.h"

#include <gtest/gtest.h>

#include <utility>

#include "core/clip_repair.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/frame_procedure.h"
#include "core/host_picture.h"
#include "core/stats_table.h"

namespace kelbrin {
namespace {

ShiftSettings defaults() {
  ShiftSettings s;
  resetToDefaults(s);
  return s;
}

// A clip of `frames` frames in which bars move and the field the composition
// takes from the previous frame runs a frame ahead; every fifth stretch of
// frames is in step instead, so both states occur. Planes as `kind` has them, samples of `depth`
// bits.
struct Clip {
  PictureKind kind;
  int32_t w, h, depth, frames;
  std::vector<std::vector<uint8_t>> data;  // per frame, planes one after another

  // The planes all have the same size, so YUV here has full-size chroma.
  int32_t planes() const { return kind == PictureKind::kYuv || kind == PictureKind::kRgb ? 3 : 1; }
  // For a width of 64 this is 256 bytes for kRgb32, 192 for kRgb24, and otherwise 64 at 8 bits or
  // 128 above.
  int32_t rowBytes() const {
    return kind == PictureKind::kRgb32   ? 4 * w
           : kind == PictureKind::kRgb24 ? 3 * w
                                         : w * (depth > 8 ? 2 : 1);
  }
  size_t planeBytes() const { return static_cast<size_t>(rowBytes()) * h; }

  Clip(PictureKind k, int32_t width, int32_t height, int32_t bits, int32_t count)
      : kind(k), w(width), h(height), depth(bits), frames(count) {
    // The seed depends on width and depth alone, so a clip has the same noise on every run.
    std::mt19937 rng(static_cast<uint32_t>(width * 31 + bits));
    const int32_t maxValue = (1 << depth) - 1;
    for (int32_t f = 0; f < frames; ++f) {
      std::vector<uint8_t> bytes(planeBytes() * planes());
      // Stretches are 7 frames long: frames 0 to 27 run ahead, 28 to 34 are in step, and so on
      // every 35 frames.
      const bool ahead = (f / 7) % 5 != 4;
      for (int32_t p = 0; p < planes(); ++p) {
        for (int32_t y = 0; y < h; ++y) {
          // Rows of one parity show the bars where the next frame will have them, so that field
          // matches the other field of frame f + 1.
          const int32_t t = ahead && y % 2 == defaultParity(h) ? f + 1 : f;
          uint8_t* row = bytes.data() + p * planeBytes() + static_cast<size_t>(y) * rowBytes();
          for (int32_t x = 0; x < rowBytes(); ++x) {
            // Maps a byte to its pixel, so the bytes of one pixel share a level: byte 9 of a 64
            // pixel row is pixel 2 at four bytes each and pixel 3 at three.
            const int32_t px = x * w / rowBytes();
            // At t = 0 pixel 0 gives 640 % 40 = 0 and lies in a bar; at t = 1 it gives 631 % 40 =
            // 31 and does not, the bar now starting at pixel 9.
            const bool bar = (px + 640 - 9 * t) % 40 < 12;
            const int32_t v =
                (bar ? maxValue * 3 / 4 : maxValue / 5) + static_cast<int32_t>(rng() % 5);
            // The loop counts bytes, so a two-byte sample is written at the even one and the odd
            // one is skipped. At 10 bits the levels are 767 and 204, at 8 bits 191 and 51, plus
            // noise of 0 to 4.
            if (depth > 8) {
              const uint16_t word = static_cast<uint16_t>(std::min(v, maxValue));
              if (x % 2 == 0) std::memcpy(row + x, &word, 2);
            } else {
              row[x] = static_cast<uint8_t>(std::min(v, 255));
            }
          }
        }
      }
      data.push_back(std::move(bytes));
    }
  }

  // Wraps a buffer laid out like a frame of this clip, without owning it; repair uses it for its
  // output too. Rows follow each other without padding.
  HostPicture picture(uint8_t* bytes) const {
    HostPicture p{kind, w, h, depth, planes(), {}};
    for (int32_t i = 0; i < planes(); ++i) {
      p.planes[i] = PlaneView{bytes + i * planeBytes(), rowBytes(), h, rowBytes()};
    }
    return p;
  }
  // The view leads into the clip's own data, which threads share, so it is for reading.
  HostPicture picture(int32_t f) { return picture(data[static_cast<size_t>(f)].data()); }
};

bool sameMeasure(const FrameMeasure& a, const FrameMeasure& b) {
  for (int p = 0; p < 2; ++p) {
    if (a.evidence[p] != b.evidence[p] || a.change[p] != b.change[p] ||
        a.steady[p] != b.steady[p] || a.combed[p] != b.combed[p]) {
      return false;
    }
  }
  return a.paired == b.paired;
}

// The clip as a host hands it over.
bool takeFrame(void* context, int32_t k, SourceFrame& frame) {
  Clip& clip = *static_cast<Clip*>(context);
  frame = SourceFrame{k, clip.picture(k), 0, nullptr, -1};
  return true;
}
void releaseFrame(void*, const SourceFrame&) {}

bool makeOutput(void* context, const SourceFrame&, bool, HostPicture& picture) {
  auto& out = *static_cast<std::pair<Clip*, std::vector<uint8_t>*>*>(context);
  picture = out.first->picture(out.second->data());
  return true;
}

ClipRepair* newRepair(const Clip& clip, ClipMode mode, const ShiftSettings& settings,
                      const uint8_t* table) {
  HostPicture format{clip.kind, clip.w, clip.h, clip.depth, clip.planes(), {}};
  const RepairOptions options{mode, nullptr, settings, -1};
  return createClipRepair(format, clip.frames, options, -1, table);
}

// Frame n as a host outputs it, its state and parity after its planes.
std::vector<uint8_t> repair(Clip& clip, ClipRepair& r, int32_t n) {
  std::vector<uint8_t> out(clip.planeBytes() * clip.planes());
  std::pair<Clip*, std::vector<uint8_t>*> target{&clip, &out};
  FrameDecision decision{};
  int32_t parity = -1;
  EXPECT_EQ(repairFrame(r, n, FrameSource{&clip, takeFrame, releaseFrame},
                        FrameOutput{&target, false, makeOutput}, decision, parity),
            RepairStatus::kDone)
      << n;
  out.push_back(decision.state);
  out.push_back(static_cast<uint8_t>(parity));
  return out;
}

std::vector<std::vector<uint8_t>> straightRun(Clip& clip, ClipMode mode, const uint8_t* states,
                                              const ShiftSettings& settings = defaults()) {
  ClipRepair* d = newRepair(clip, mode, settings, states);
  std::vector<std::vector<uint8_t>> out;
  for (int32_t n = 0; n < clip.frames; ++n) out.push_back(repair(clip, *d, n));
  destroyClipRepair(d);
  return out;
}

TEST(ClipDecisions, AnyOrderAndAnyThreadsGiveTheStraightRun) {
  const struct {
    PictureKind kind;
    int32_t w, h, depth;
  } kinds[] = {
      {PictureKind::kYuv, 64, 48, 8},   {PictureKind::kYuv, 64, 49, 10},
      {PictureKind::kGray, 64, 48, 16}, {PictureKind::kRgb, 64, 48, 8},
      {PictureKind::kRgb32, 64, 48, 8}, {PictureKind::kRgb24, 64, 48, 8},
  };
  // Every kind of entry: as it came, either field from the frame before, or
  // the clip's own order's.
  std::vector<uint8_t> table(160);  // choices, then kinds (film)
  for (size_t i = 0; i < 80; ++i) table[i] = (i / 5) % 4;
  for (const auto& k : kinds) {
    Clip clip(k.kind, k.w, k.h, k.depth, 80);
    for (const ClipMode mode : {ClipMode::kAuto, ClipMode::kPlugin, ClipMode::kStats}) {
      const std::string what = std::to_string(static_cast<int>(k.kind)) + "/" +
                               std::to_string(k.depth) + " mode " +
                               std::to_string(static_cast<int>(mode));
      const auto expected = straightRun(clip, mode, table.data());
      int shifted = 0;
      for (const auto& f : expected) shifted += f[f.size() - 2];
      if (mode != ClipMode::kStats) {
        EXPECT_GT(shifted, 10) << what;
      }
      EXPECT_LT(shifted, 70) << what;

      // Reversed, shuffled with repeats, and a seek into the middle first.
      std::vector<int32_t> order(80);
      std::iota(order.begin(), order.end(), 0);
      std::vector<std::vector<int32_t>> orders{{order.rbegin(), order.rend()}};
      std::mt19937 rng(5);
      std::vector<int32_t> shuffled = order;
      shuffled.insert(shuffled.end(), order.begin(), order.begin() + 20);
      std::shuffle(shuffled.begin(), shuffled.end(), rng);
      orders.push_back(shuffled);
      orders.push_back({40, 41, 40, 79, 0, 39});
      for (const auto& o : orders) {
        ClipRepair* d = newRepair(clip, mode, defaults(), table.data());
        for (const int32_t n : o) {
          ASSERT_EQ(repair(clip, *d, n), expected[static_cast<size_t>(n)])
              << what << " frame " << n;
        }
        destroyClipRepair(d);
      }
      // Eight threads at once, each on its own shuffled share.
      ClipRepair* d = newRepair(clip, mode, defaults(), table.data());
      std::vector<std::thread> threads;
      std::vector<int> wrong(8, 0);
      for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
          std::vector<int32_t> mine = order;
          std::shuffle(mine.begin(), mine.end(), std::mt19937(t));
          for (const int32_t n : mine) {
            if (repair(clip, *d, n) != expected[static_cast<size_t>(n)]) ++wrong[t];
          }
        });
      }
      for (std::thread& t : threads) t.join();
      destroyClipRepair(d);
      EXPECT_EQ(std::accumulate(wrong.begin(), wrong.end(), 0), 0) << what;
    }
  }
}

// The plug-in rule on 32-bit pictures is the frame procedure's own output,
// run over the frames in order as the module runs; frame 0 Shifted too, its
// rows from the previous frame interpolated.
TEST(ClipDecisions, PluginRuleOnRgb32IsTheFrameProcedure) {
  for (const int32_t h : {48, 49})
    for (const uint8_t startShifted : {0, 1}) {
      Clip clip(PictureKind::kRgb32, 64, h, 8, 60);
      ShiftSettings s = defaults();
      s.startShifted = startShifted;
      const auto repaired = straightRun(clip, ClipMode::kPlugin, nullptr, s);
      float previousRatio = 0.0f;
      std::vector<uint8_t> out(clip.planeBytes());
      for (int32_t n = 0; n < clip.frames; ++n) {
        const auto view = [&](uint8_t* bytes) {
          return bottomUpView(reinterpret_cast<Pixel*>(bytes), clip.w, clip.h, clip.rowBytes());
        };
        const BitmapView previous =
            n > 0 ? view(clip.data[n - 1].data()) : BitmapView{nullptr, clip.w, clip.h, 0};
        const uint8_t state = processFrame(view(clip.data[n].data()), previous, view(out.data()), n,
                                           s, previousRatio);
        std::vector<uint8_t> expected = out;
        expected.push_back(state);
        expected.push_back(static_cast<uint8_t>(defaultParity(h)));
        ASSERT_EQ(repaired[static_cast<size_t>(n)], expected)
            << "height " << h << " start " << int(startShifted) << " frame " << n;
      }
    }
}

// Packed RGB is measured on its green samples, as planar RGB is on its
// green plane: the same pictures give the same evidence, at sizes that leave
// a vector's tail in every row.
TEST(HostPicture, PackedRgbMeasuresItsGreenAsPlanarRgbDoes) {
  std::mt19937 rng(11);
  for (const int32_t w : {37, 64, 101}) {
    const int32_t h = 49;
    // Two frames, each as planar R, G, B and as packed B G R (A).
    std::vector<uint8_t> planar[2], rgb24[2], rgb32[2];
    for (int f = 0; f < 2; ++f) {
      planar[f].resize(static_cast<size_t>(3 * w * h));
      for (uint8_t& v : planar[f]) v = static_cast<uint8_t>(rng());
      for (int32_t i = 0; i < w * h; ++i) {
        const uint8_t r = planar[f][i], g = planar[f][w * h + i], b = planar[f][2 * w * h + i];
        rgb24[f].insert(rgb24[f].end(), {b, g, r});
        rgb32[f].insert(rgb32[f].end(), {b, g, r, static_cast<uint8_t>(rng())});
      }
    }
    auto planarPicture = [&](int f) {
      HostPicture p{PictureKind::kRgb, w, h, 8, 3, {}};
      for (int i = 0; i < 3; ++i) p.planes[i] = PlaneView{planar[f].data() + i * w * h, w, h, w};
      return p;
    };
    auto packedPicture = [&](PictureKind kind, std::vector<uint8_t>* bytes, int f) {
      const int32_t rowBytes = (kind == PictureKind::kRgb32 ? 4 : 3) * w;
      return HostPicture{kind, w, h, 8, 1, {PlaneView{bytes[f].data(), rowBytes, h, rowBytes}}};
    };
    std::vector<uint64_t> work(
        pictureWorkBytes(packedPicture(PictureKind::kRgb32, rgb32, 0), ClipMode::kAuto) / 8 + 1);
    const FrameMeasure expected = pictureMeasure(planarPicture(1), planarPicture(0), work.data());
    ASSERT_GT(expected.combed[0], 0);
    for (const PictureKind kind : {PictureKind::kRgb24, PictureKind::kRgb32}) {
      std::vector<uint8_t>* bytes = kind == PictureKind::kRgb32 ? rgb32 : rgb24;
      const FrameMeasure got =
          pictureMeasure(packedPicture(kind, bytes, 1), packedPicture(kind, bytes, 0), work.data());
      EXPECT_TRUE(sameMeasure(got, expected)) << "width " << w;
    }
  }
}

// Packed RGB's green, kept in a work block for the next frame, measures as
// a fresh extraction does, in order and out of it.
TEST(HostPicture, PackedRgbGreenKeptForTheNextFrameMeasuresAlike) {
  for (const PictureKind kind : {PictureKind::kRgb24, PictureKind::kRgb32}) {
    Clip clip(kind, 61, 49, 8, 30);
    const size_t words = pictureWorkBytes(clip.picture(0), ClipMode::kAuto) / 8 + 1;
    std::vector<uint64_t> kept(words, 0);
    std::vector<int32_t> order;
    for (int32_t k = 1; k < clip.frames; ++k) order.push_back(k);
    std::vector<int32_t> shuffled = order;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(4));
    order.insert(order.end(), shuffled.begin(), shuffled.end());
    order.insert(order.end(), {7, 7, 8, 6, 7, 9, 8});
    for (const int32_t k : order) {
      std::vector<uint64_t> fresh(words, 0);
      const FrameMeasure expected =
          pictureMeasure(clip.picture(k), clip.picture(k - 1), fresh.data());
      const FrameMeasure got = pictureMeasure(clip.picture(k), clip.picture(k - 1), kept.data(), k);
      ASSERT_TRUE(sameMeasure(got, expected)) << "frame " << k;
    }
  }
}

// Plug-in mode's decoded pictures, kept in a work block for the next frame,
// give the percentage a fresh decoding does, in order, out of it and from
// frame 0 (no frame before) again.
TEST(HostPicture, DecodedPicturesKeptForTheNextFrameGiveTheSameRatio) {
  const struct {
    PictureKind kind;
    int32_t depth;
  } cases[] = {{PictureKind::kYuv, 8},
               {PictureKind::kYuv, 10},
               {PictureKind::kGray, 8},
               {PictureKind::kRgb, 8},
               {PictureKind::kRgb24, 8}};
  for (const auto& c : cases) {
    Clip clip(c.kind, 61, 49, c.depth, 30);
    const size_t words = pictureWorkBytes(clip.picture(0), ClipMode::kPlugin) / 8 + 1;
    std::vector<uint64_t> kept(words, 0);
    std::vector<int32_t> order(clip.frames);
    std::iota(order.begin(), order.end(), 0);
    std::vector<int32_t> shuffled = order;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(5));
    order.insert(order.end(), shuffled.begin(), shuffled.end());
    order.insert(order.end(), {7, 7, 8, 6, 0, 1, 2, 9, 8});
    for (const int32_t k : order) {
      std::vector<uint64_t> fresh(words, 0);
      const HostPicture current = clip.picture(k);
      const HostPicture before = k > 0 ? clip.picture(k - 1) : current;
      const HostPicture* previous = k > 0 ? &before : nullptr;
      const float expected = picturePluginRatio(current, previous, k, 0, fresh.data());
      const float got = picturePluginRatio(current, previous, k, 0, kept.data());
      ASSERT_EQ(std::memcmp(&got, &expected, sizeof got), 0)
          << "kind " << static_cast<int>(c.kind) << ", depth " << c.depth << ", frame " << k;
    }
  }
}

TEST(ClipDecisions, NothingIsDecidedBeforeItsMeasuresAreKept) {
  ClipDecisions* d = createClipDecisions(ClipMode::kAuto, 100, defaults());
  ASSERT_NE(d, nullptr);
  FrameDecision decision;
  int32_t frames[kMaxDecisionWindow];
  EXPECT_EQ(framesToMeasure(*d, 50, frames, kMaxDecisionWindow), kMaxDecisionWindow);
  EXPECT_EQ(frames[0], 50 - kDecisionHistory);
  // Film whose top field is late: the bottom field from the frame before
  // repairs it.
  FrameMeasure late{};
  late.evidence[0] = -3;
  late.evidence[1] = 3;
  late.change[0] = late.change[1] = 2;
  late.paired = 1;
  for (int32_t k = 0; k < 62; ++k) keepMeasure(*d, k, late);
  EXPECT_FALSE(decisionOf(*d, 50, decision));  // frame 62 is missing
  keepMeasure(*d, 62, late);
  ASSERT_TRUE(decisionOf(*d, 50, decision));
  EXPECT_EQ(decision.state, kShifted);
  EXPECT_EQ(decision.parity, 1);
  EXPECT_EQ(decision.measure, 3.0);
  ASSERT_TRUE(decisionOf(*d, 0, decision));
  EXPECT_EQ(decision.state, kNormal);  // frame 0 has no previous frame
  EXPECT_EQ(decision.measure, 0.0);
  EXPECT_FALSE(decisionOf(*d, 100, decision));
  destroyClipDecisions(d);

  d = createClipDecisions(ClipMode::kPlugin, 10, defaults());
  keepRatio(*d, 1, 300.0f);
  EXPECT_EQ(scannedFrames(*d), 0);
  EXPECT_EQ(firstUnmeasured(*d, 0), 0);
  keepRatio(*d, 0, 300.0f);
  EXPECT_EQ(scannedFrames(*d), 2);
  EXPECT_EQ(firstUnmeasured(*d, 0), 2);
  ASSERT_TRUE(decisionOf(*d, 1, decision));
  EXPECT_EQ(decision.state, kShifted);
  EXPECT_FALSE(decisionOf(*d, 2, decision));
  destroyClipDecisions(d);

  EXPECT_EQ(createClipDecisions(ClipMode::kStats, 5, defaults(), LateField::kFind, nullptr),
            nullptr);
}

TEST(StatsTable, ReadsTheToolsStatesAndRefusesOtherFiles) {
  const std::string header = "frame,source_comb,shifted_comb,percentage,state\n";
  const std::string lookAhead =
      "frame,source_comb,shifted_comb,percentage,state,late,kind,evidence,top_late_evidence,"
      "bottom_late_evidence,top_change,bottom_change,plugin_state\r\n";
  const struct {
    const char* what;
    std::string text;
    int32_t frames;
    // Expected per frame: N as it came, T or B the field from the frame
    // before, S Shifted at the clip's order; then the kinds (f, v, p). Null
    // for an error.
    const char* rows;
    const char* error;
  } cases[] = {
      {"plug-in rows", header + "0,1,2,-200,Normal\n1,5,1,500,Shifted\n2,,,,Shifted\n", 3,
       "NSS fff", ""},
      {"the plug-in's rows that say the field", "frame,state,late\n0,Shifted,bottom\n1,Normal,\n",
       2, "TN ff", ""},
      {"look-ahead rows, CRLF, no final newline",
       lookAhead + "0,1,2,-200,Normal,,film,0,0,0,0,0,Normal\r\n1,1,2,-200,Shifted,top,video,1,1,0,"
                   "1,1,Normal\r\n2,1,2,-200,Shifted,bottom,3:2,1,0,1,1,1,Normal",
       3, "NBT fvp", ""},
      {"too few", header + "0,1,2,-200,Normal\n", 2, nullptr, "1 frames, but the clip has 2"},
      {"too many", header + "0,1,2,3,Normal\n1,1,2,3,Normal\n", 1, nullptr,
       "line 3: more frames than the clip has"},
      {"out of order", header + "1,1,2,3,Normal\n", 1, nullptr,
       "line 2: frames are not numbered 0, 1, 2, ... in order"},
      {"bad state", header + "0,1,2,3,shifted\n", 1, nullptr,
       "line 2: the state is neither Normal nor Shifted"},
      {"bad late field", "frame,state,late\n0,Shifted,left\n", 1, nullptr,
       "line 2: the late field is neither top nor bottom"},
      {"a Normal frame with a late field", "frame,state,late\n0,Normal,top\n", 1, nullptr,
       "line 2: a Normal frame has a late field"},
      {"bad kind", "frame,state,kind\n0,Normal,telecine\n", 1, nullptr,
       "line 2: the kind is neither film, video nor 3:2"},
      {"not statistics", "a,b\n0,1\n", 1, nullptr,
       "line 1: no \"frame\" and \"state\" columns: not the tool's statistics"},
      {"empty", "", 1, nullptr, "line 0: empty: not the tool's statistics"},
  };
  for (const auto& c : cases) {
    std::vector<StatsRow> rows(static_cast<size_t>(c.frames), StatsRow{9, 9});
    char error[200] = "";
    const bool ok =
        parseStatsTable(c.text.data(), c.text.size(), rows.data(), c.frames, error, sizeof error);
    EXPECT_EQ(ok, c.rows != nullptr) << c.what;
    EXPECT_STREQ(error, c.error) << c.what;
    if (ok) {
      std::string choices, kinds;
      for (const StatsRow& r : rows) {
        choices += "NTBS"[r.choice];
        kinds += "fvp"[r.kind];
      }
      EXPECT_EQ(choices + " " + kinds, c.rows) << c.what;
    }
  }
  // From a file, the same rules; a line longer than any of the tool's is
  // refused, and a missing file named.
  const std::string path = testing::TempDir() + "stats.csv";
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs((header + "0,1,2,-200,Normal\n1,5,1,500,Shifted\n").c_str(), f);
  std::fclose(f);
  StatsRow two[2];
  char error[200] = "";
  EXPECT_TRUE(loadStatsTable(path.c_str(), two, 2, error, sizeof error)) << error;
  EXPECT_EQ(two[1].choice, kStatsShifted);
  f = std::fopen(path.c_str(), "wb");
  std::fputs((header + std::string(5000, '0') + "\n").c_str(), f);
  std::fclose(f);
  EXPECT_FALSE(loadStatsTable(path.c_str(), two, 2, error, sizeof error));
  EXPECT_STREQ(error, "line 2: too long for the tool's statistics");
  EXPECT_FALSE(loadStatsTable((path + ".missing").c_str(), two, 2, error, sizeof error));
  EXPECT_EQ(std::string(error), "cannot open " + path + ".missing");
}

}  // namespace
}  // namespace kelbrin
