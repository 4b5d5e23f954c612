// The look-ahead decision end to end, on real footage: a clip scaled to PAL
// and field-shifted by FFmpeg in two stretches, the top field late in one and
// the bottom field in the other, stored losslessly and coded
// as interlaced MPEG-2 at DVD rates. The default decision repairs at least as
// many frames cleanly as FFmpeg's phase=A and fieldmatch do (the measure of
// bench/quality.py), and every output frame is its source frame or the
// composition of its source frame with the one before. And two pictures that
// measures of combing have failed on: facades of fine stripes that comb both
// candidates alike, and a still scene in which a small object starts to move.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "support/stats_csv.h"
#include "tools/tool_support.h"

namespace kelbrin::test {
namespace {

constexpr int kW = 720, kH = 576;
constexpr size_t kLuma = size_t(kW) * kH, kChroma = kLuma / 4;
constexpr size_t kFrameBytes = kLuma + 2 * kChroma;
constexpr int kFrames = 75;
constexpr const char* kRaw = "-f rawvideo -pix_fmt yuv420p -s 720x576 -framerate 25 ";

using Frames = std::vector<uint8_t>;  // yuv420p frames, one after another

const uint8_t* frameAt(const Frames& f, int k) {
  return f.data() + size_t(k) * kFrameBytes;
}
int frameCount(const Frames& f) {
  return static_cast<int>(f.size() / kFrameBytes);
}

// The mean of the three planes' mean absolute differences: the MAD of yuv444p
// made by repeating each chroma sample over its 2 x 2 pixels.
double mad(const uint8_t* a, const uint8_t* b) {
  double total = 0;
  size_t from = 0;
  for (const size_t n : {kLuma, kChroma, kChroma}) {
    uint64_t sum = 0;
    for (size_t i = from; i < from + n; ++i) sum += static_cast<uint64_t>(std::abs(a[i] - b[i]));
    total += static_cast<double>(sum) / static_cast<double>(n);
    from += n;
  }
  return total / 3;
}

double nearestMad(const uint8_t* frame, int k, const Frames& master) {
  double best = std::numeric_limits<double>::infinity();
  for (int m = std::max(0, k - 2); m <= std::min(frameCount(master) - 1, k + 1); ++m) {
    best = std::min(best, mad(frame, frameAt(master, m)));
  }
  return best;
}

// The rows of a yuv420p frame, plane by plane, top row first.
template <class F>
void forEachRow(F f) {
  size_t from = 0;
  for (const int plane : {0, 1, 2}) {
    const int w = plane ? kW / 2 : kW, h = plane ? kH / 2 : kH;
    for (int r = 0; r < h; ++r) f(from + size_t(r) * w, static_cast<size_t>(w), r, h);
    from += size_t(w) * h;
  }
}

// Frame k's field-shifted composition: rows of `parity` (0 the top field)
// from frame k-1 in every plane (interpolated at frame 0, as the tool does).
std::vector<uint8_t> composition(const Frames& in, int k, int parity) {
  std::vector<uint8_t> out(frameAt(in, k), frameAt(in, k) + kFrameBytes);
  forEachRow([&](size_t at, size_t w, int r, int h) {
    if (r % 2 != parity) return;
    if (k > 0) {
      std::copy_n(frameAt(in, k - 1) + at, w, out.begin() + at);
    } else {
      const ptrdiff_t row = static_cast<ptrdiff_t>(w);
      const uint8_t* up = frameAt(in, 0) + at + (r > 0 ? -row : row);
      const uint8_t* down = frameAt(in, 0) + at + (r + 1 < h ? row : -row);
      for (size_t i = 0; i < w; ++i) out[at + i] = static_cast<uint8_t>((up[i] + down[i]) / 2);
    }
  });
  return out;
}

// `master` field-shifted as a faulty transfer shifts it in frames [first,
// end): frame k's top field (the even rows of every plane, top row first)
// is frame k-1's, as FFmpeg's phase=mode=b makes it.
Frames fieldShifted(const Frames& master, int first, int end) {
  Frames out = master;
  for (int k = std::max(first, 1); k < end; ++k) {
    forEachRow([&](size_t at, size_t w, int r, int) {
      if (r % 2 == 0)
        std::copy_n(frameAt(master, k - 1) + at, w, out.data() + k * kFrameBytes + at);
    });
  }
  return out;
}

class LookAheadDecision : public ToolTest {
 protected:
  // The decided states of `input`, one letter a frame (N or S).
  std::string decidedStates(const std::string& input) {
    const ToolResult r = run(quoted(input) + " --stats states.csv --quiet");
    EXPECT_EQ(r.status, 0) << r.err;
    std::string states;
    for (const std::vector<std::string>& fields :
         parseStatsCsv(readFile(dir_ / "states.csv")).rows) {
      if (fields.size() > kStateColumn) states += fields[kStateColumn] == "Shifted" ? 'S' : 'N';
    }
    return states;
  }

  // `frames` stored losslessly as `name`.
  void writeLossless(const Frames& frames, const std::string& name) {
    {
      std::ofstream raw(dir_ / "frames.yuv", std::ios::binary);
      raw.write(reinterpret_cast<const char*>(frames.data()),
                static_cast<std::streamsize>(frames.size()));
    }
    ASSERT_TRUE(ffmpeg(std::string(kRaw) + "-i frames.yuv -c:v ffv1 " + name));
    std::filesystem::remove(dir_ / "frames.yuv");
  }

  Frames decodeRaw(const std::string& input) {
    EXPECT_TRUE(ffmpeg("-i " + quoted(input) + " -fps_mode passthrough -pix_fmt yuv420p " +
                       "-f rawvideo raw.yuv"));
    const std::string bytes = readFile(dir_ / "raw.yuv");
    std::filesystem::remove(dir_ / "raw.yuv");
    return Frames(bytes.begin(), bytes.end());
  }

  // Frames of `output` that are clean: within 0.5 of the better of the two
  // choices a repair has at that frame, both measured against the nearest
  // master frame of k-2 .. k+1.
  int cleanFrames(const std::string& output, const Frames& master,
                  const std::vector<double>& best) {
    const Frames out = decodeRaw(output);
    EXPECT_EQ(frameCount(out), frameCount(master)) << output;
    int clean = 0;
    for (int k = 0; k < std::min(frameCount(out), frameCount(master)); ++k) {
      if (nearestMad(frameAt(out, k), k, master) <= best[k] + 0.5) ++clean;
    }
    return clean;
  }

  void compareWithPeers(const std::string& input, const Frames& master) {
    const Frames in = decodeRaw(input);
    ASSERT_EQ(frameCount(in), frameCount(master));
    std::vector<double> best;
    for (int k = 0; k < frameCount(in); ++k) {
      best.push_back(std::min({nearestMad(frameAt(in, k), k, master),
                               nearestMad(composition(in, k, 0).data(), k, master),
                               nearestMad(composition(in, k, 1).data(), k, master)}));
    }
    const ToolResult r = run(quoted(input) + " -o auto.mkv --stats auto.csv --quiet");
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(
        ffmpeg("-i " + quoted(input) + " -vf phase=A -fps_mode passthrough -c:v ffv1 phase.mkv"));
    ASSERT_TRUE(ffmpeg("-i " + quoted(input) +
                       " -vf fieldmatch=order=tff:combmatch=full -fps_mode passthrough -c:v ffv1 "
                       "fieldmatch.mkv"));
    const int autoClean = cleanFrames(path("auto.mkv"), master, best);
    const int phaseClean = cleanFrames(path("phase.mkv"), master, best);
    const int matchClean = cleanFrames(path("fieldmatch.mkv"), master, best);
    std::printf("%s: clean frames of %d: kelbrin %d, phase=A %d, fieldmatch %d\n", input.c_str(),
                frameCount(in), autoClean, phaseClean, matchClean);
    EXPECT_GE(autoClean, phaseClean);
    EXPECT_GE(autoClean, matchClean);

    // Every frame is its source frame (Normal) or its composition (Shifted)
    // with the field the statistics name: the late one's partner from the
    // frame before.
    std::vector<std::string> states, lates;
    const StatsCsv csv = parseStatsCsv(readFile(dir_ / "auto.csv"));
    EXPECT_EQ(csv.header.rfind("frame,source_comb,shifted_comb,percentage,state,late,", 0), 0u)
        << csv.header;
    for (const std::vector<std::string>& fields : csv.rows) {
      ASSERT_GT(fields.size(), kStateColumn + 1) << ::testing::PrintToString(fields);
      states.push_back(fields[kStateColumn]);
      lates.push_back(fields[kStateColumn + 1]);
    }
    ASSERT_EQ(states.size(), size_t(frameCount(in)));
    const Frames out = decodeRaw(path("auto.mkv"));
    ASSERT_EQ(frameCount(out), frameCount(in));
    int topLate = 0, bottomLate = 0;
    for (int k = 0; k < frameCount(in); ++k) {
      const bool isShifted = states[k] == "Shifted";
      topLate += isShifted && lates[k] == "top";
      bottomLate += isShifted && lates[k] == "bottom";
      const std::vector<uint8_t> want =
          isShifted ? composition(in, k, lates[k] == "top" ? 1 : 0)
                    : std::vector<uint8_t>(frameAt(in, k), frameAt(in, k) + kFrameBytes);
      EXPECT_TRUE(std::equal(want.begin(), want.end(), frameAt(out, k))) << "frame " << k;
    }
    // A stretch of 19 frames with the top field late, one of 15 with the
    // bottom field late; in a still scene either choice may serve.
    EXPECT_GE(topLate, 16);
    EXPECT_LE(topLate, 22);
    EXPECT_GE(bottomLate, 12);
    EXPECT_LE(bottomLate, 18);
  }
};

TEST_F(LookAheadDecision, AtLeastAsCleanAsFfmpegOnRealFootage) {
  const std::filesystem::path clip = std::filesystem::path(KELBRIN_MEDIA_DIR) / "mdn_flower.webm";
  NEEDS_FFMPEG();
  if (!std::filesystem::exists(clip)) GTEST_SKIP() << "needs " << clip;
  // Every other frame, for motion that makes the choice matter on more frames.
  ASSERT_TRUE(ffmpeg("-i " + quoted(clip.string()) +
                     " -vf \"select='not(mod(n,2))',scale=720:576\" -fps_mode passthrough "
                     "-frames:v " +
                     std::to_string(kFrames) + " -pix_fmt yuv420p -f rawvideo master.yuv"));
  // The master outside frames 15-33 and 49-63, phase=mode=b of it in the
  // first (the top field one frame late) and phase=mode=t in the second (the
  // bottom field late), stored losslessly.
  const char* keep = "[m%d]trim=start_frame=%d:end_frame=%d,setpts=PTS-STARTPTS[o%d];";
  std::string graph = "[0]split=5[m0][m1][m2][m3][m4];";
  const int cuts[] = {0, 15, 34, 49, 64, kFrames};
  for (int i = 0; i < 5; ++i) {
    char part[160];
    std::snprintf(part, sizeof part, keep, i, cuts[i], cuts[i + 1], i);
    std::string p = part;
    if (i % 2) p.replace(p.find(']') + 1, 0, i == 1 ? "phase=mode=b," : "phase=mode=t,");
    graph += p;
  }
  graph += "[o0][o1][o2][o3][o4]concat=n=5[v]";
  ASSERT_TRUE(ffmpeg(std::string(kRaw) + "-i master.yuv -filter_complex '" + graph +
                     "' -map '[v]' -c:v ffv1 shifted.mkv"));
  ASSERT_TRUE(
      ffmpeg("-i shifted.mkv -c:v mpeg2video -b:v 6M -maxrate 9M -bufsize 1835k "
             "-flags +ilme+ildct -top 1 -g 12 shifted.mpg"));
  const std::string bytes = readFile(dir_ / "master.yuv");
  const Frames master(bytes.begin(), bytes.end());
  ASSERT_EQ(frameCount(master), kFrames);
  {
    SCOPED_TRACE("lossless");
    compareWithPeers(path("shifted.mkv"), master);
  }
  {
    SCOPED_TRACE("MPEG-2");
    compareWithPeers(path("shifted.mpg"), master);
  }
}

// Night towers whose facades are fine horizontal stripes, moving slowly: both
// candidates comb there alike, and what tells them apart is a little in every
// block. Frames 10-19 of 30 are shifted; every frame must be decided as it was
// made.
TEST_F(LookAheadDecision, StructureThatCombsBothCandidates) {
  const std::filesystem::path clip = std::filesystem::path(KELBRIN_MEDIA_DIR) / "kivy_city.mpg";
  NEEDS_FFMPEG();
  if (!std::filesystem::exists(clip)) GTEST_SKIP() << "needs " << clip;
  ASSERT_TRUE(ffmpeg("-i " + quoted(clip.string()) +
                     " -vf \"select='between(n,120,149)',scale=720:576\" -fps_mode passthrough "
                     "-pix_fmt yuv420p -f rawvideo master.yuv"));
  const std::string bytes = readFile(dir_ / "master.yuv");
  const Frames master(bytes.begin(), bytes.end());
  ASSERT_EQ(frameCount(master), 30);
  writeLossless(fieldShifted(master, 10, 20), "towers.mkv");
  EXPECT_EQ(decidedStates(path("towers.mkv")),
            std::string(10, 'N') + std::string(10, 'S') + std::string(10, 'N'));
}

// A still picture in which a small object (a 32 x 48 patch of it) starts to
// move one sample a frame at frame 8, inside a stretch shifted from frame 4:
// the frames before tell nothing, so the first moving frame must decide on
// its own, and every frame from it on is Shifted.
TEST_F(LookAheadDecision, FirstMovingFrameAfterAStillStretch) {
  const std::filesystem::path clip = std::filesystem::path(KELBRIN_MEDIA_DIR) / "mdn_flower.webm";
  NEEDS_FFMPEG();
  if (!std::filesystem::exists(clip)) GTEST_SKIP() << "needs " << clip;
  ASSERT_TRUE(ffmpeg("-i " + quoted(clip.string()) +
                     " -vf scale=720:576 -frames:v 1 -pix_fmt yuv420p -f rawvideo still.yuv"));
  const std::string bytes = readFile(dir_ / "still.yuv");
  ASSERT_EQ(bytes.size(), kFrameBytes);
  constexpr int kStill = 8, kMoving = 10, kPatchH = 48, kPatchW = 32;
  Frames master;
  for (int k = 0; k < kStill + kMoving; ++k) {
    std::vector<uint8_t> frame(bytes.begin(), bytes.end());
    const int x = 200 + std::max(0, k - kStill + 1);
    for (int r = 0; r < kPatchH; ++r) {
      std::copy_n(reinterpret_cast<const uint8_t*>(bytes.data()) + size_t(208 + r) * kW + 320,
                  kPatchW, frame.begin() + size_t(300 + r) * kW + x);
    }
    master.insert(master.end(), frame.begin(), frame.end());
  }
  writeLossless(fieldShifted(master, 4, kStill + kMoving), "object.mkv");
  const std::string states = decidedStates(path("object.mkv"));
  ASSERT_EQ(states.size(), size_t(kStill + kMoving));
  EXPECT_EQ(states.substr(kStill), std::string(kMoving, 'S')) << states;
}

}  // namespace
}  // namespace kelbrin::test
