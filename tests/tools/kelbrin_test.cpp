// The kelbrin tool end to end: the built binary run on clips made here.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/frame_procedure.h"
#include "script/segment_log.h"
#include "support/decoded_video.h"
#include "support/stats_csv.h"
#include "tools/kelbrin/media/demo_clip.h"
#include "tools/kelbrin/media/media_output.h"
#include "tools/tool_support.h"

namespace kelbrin::tool {
namespace {

namespace fs = std::filesystem;

using Result = test::ToolResult;
using test::quoted;
using test::readFile;

class KelbrinTool : public test::ToolTest {};

// A 32-bit RGB picture, top row first.
struct RgbPicture {
  RgbPicture(int32_t width, int32_t height)
      : w(width), h(height), pixels(static_cast<size_t>(width) * height) {}
  Pixel* topRow(int32_t r) { return pixels.data() + static_cast<size_t>(r) * w; }
  const Pixel* topRow(int32_t r) const { return pixels.data() + static_cast<size_t>(r) * w; }
  // As the host stores it: stored row 0 is the bottom picture row.
  BitmapView hostView() {
    if (h == 0) return BitmapView{pixels.data(), w, 0, 0};
    return BitmapView{topRow(h - 1), w, h,
                      -static_cast<ptrdiff_t>(w) * static_cast<ptrdiff_t>(sizeof(Pixel))};
  }
  int32_t w, h;
  std::vector<Pixel> pixels;
};

// A bgr0 frame's pixels.
RgbPicture pictureOf(const AVFrame* frame) {
  RgbPicture p(frame->width, frame->height);
  for (int32_t y = 0; y < p.h; ++y) {
    const uint8_t* row = frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0];
    std::copy_n(reinterpret_cast<const Pixel*>(row), p.w, p.topRow(y));
  }
  return p;
}

// Every frame of a bgr0 video, decoded by FFmpeg.
std::vector<RgbPicture> decodeAll(const fs::path& path) {
  std::vector<RgbPicture> frames;
  test::forEachDecodedFrame(path.string(), [&](const AVFrame* frame, AVRational) {
    EXPECT_EQ(frame->format, AV_PIX_FMT_BGR0) << path;
    if (frame->format == AV_PIX_FMT_BGR0) frames.push_back(pictureOf(frame));
  });
  return frames;
}

bool sameRgb(const RgbPicture& a, const RgbPicture& b) {
  if (a.w != b.w || a.h != b.h) return false;
  for (size_t i = 0; i < a.pixels.size(); ++i) {
    if ((a.pixels[i] ^ b.pixels[i]) & 0x00FFFFFF) return false;
  }
  return true;
}

std::vector<std::string> csvStates(const std::string& text) {
  std::vector<std::string> states;
  const test::StatsCsv csv = test::parseStatsCsv(text);
  EXPECT_EQ(csv.header, "frame,source_comb,shifted_comb,percentage,state,late");
  for (const std::vector<std::string>& fields : csv.rows) {
    states.push_back(fields[test::kStateColumn]);
  }
  return states;
}

// Film frames made smaller than PAL to keep the test quick; a stretch of
// video frames in the middle is field-shifted.
TEST_F(KelbrinTool, RepairsAFieldShiftedStretch) {
  DemoLayout layout;
  layout.width = 200;
  layout.height = 160;
  layout.frames = 90;
  layout.shiftedFrom = 30;
  layout.shiftedUntil = 60;
  {
    DemoSource source(layout);
    OutputFile output(path("in.mkv"), "in.mkv", OutputChoices{}, source,
                      [](const std::string&, const std::string&) {});
    MediaItem item;
    while (source.next(item)) output.writeVideo(std::move(item.frame), item.pts);
    output.finish();
  }
  // The film frames: the same sample with no stretch shifted.
  std::vector<RgbPicture> film;
  {
    DemoLayout clean = layout;
    clean.shiftedFrom = clean.shiftedUntil = 0;
    DemoSource source(clean);
    MediaItem item;
    while (source.next(item)) film.push_back(pictureOf(item.frame.get()));
  }
  ASSERT_EQ(film.size(), 90u);

  const Result r =
      run("in.mkv -o out.mkv --script-file cuts.avs --stats stats.csv --decide plugin");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("90 frames"), std::string::npos) << r.out;

  // Decided Shifted one frame after the stretch starts (the previous frame
  // must agree), back to Normal one frame after it ends.
  const std::vector<std::string> states = csvStates(readFile(dir_ / "stats.csv"));
  ASSERT_EQ(states.size(), 90u);
  for (int32_t k = 0; k < layout.frames; ++k) {
    const bool shifted = k > layout.shiftedFrom && k <= layout.shiftedUntil;
    EXPECT_EQ(states[k], shifted ? "Shifted" : "Normal") << "frame " << k;
  }
  EXPECT_EQ(readFile(dir_ / "cuts.avs"),
            "last=last+Trim(normal,0,30)\nlast=last+Trim(perverse,31,60)\n");

  const std::vector<RgbPicture> out = decodeAll(dir_ / "out.mkv");
  const std::vector<RgbPicture> in = decodeAll(dir_ / "in.mkv");
  ASSERT_EQ(out.size(), 90u);
  for (int32_t k = 0; k < layout.frames; ++k) {
    if (states[k] == "Normal") {
      EXPECT_TRUE(sameRgb(out[k], in[k])) << "frame " << k << " is not the source";
    } else if (k < layout.shiftedUntil) {
      // The composition of video frames k-1 and k is film frame k-1.
      EXPECT_TRUE(sameRgb(out[k], film[k - 1])) << "frame " << k << " is not film frame k-1";
    }
  }
  EXPECT_EQ(files(), (std::vector<std::string>{"cuts.avs", "in.mkv", "out.mkv", "stats.csv"}));

  // The scalar reference procedure gives the same frames and numbers.
  const Result ref = run("in.mkv -o ref.mkv --stats ref.csv --reference --decide plugin");
  ASSERT_EQ(ref.status, 0) << ref.err;
  EXPECT_EQ(readFile(dir_ / "ref.csv"), readFile(dir_ / "stats.csv"));
  const std::vector<RgbPicture> refOut = decodeAll(dir_ / "ref.mkv");
  ASSERT_EQ(refOut.size(), out.size());
  for (size_t k = 0; k < out.size(); ++k) EXPECT_TRUE(sameRgb(refOut[k], out[k])) << k;
}

TEST_F(KelbrinTool, DemoSwitchesAndPrintsSegments) {
  const Result r = run("--demo -o demo.mkv --script --show-state --decide plugin");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("200 Normal, 100 Shifted"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Shifted (top late)        101 - 200"), std::string::npos) << r.out;
  EXPECT_EQ(readFile(dir_ / "avs.avs"),
            "last=last+Trim(normal,0,100)\nlast=last+Trim(perverse,101,200)\n");
  const std::vector<RgbPicture> out = decodeAll(dir_ / "demo.mkv");
  ASSERT_EQ(out.size(), 300u);
  // The state line is the last stored row, which bottom-up storage puts at
  // the top of the picture.
  EXPECT_EQ(out[150].topRow(0)[0] & 0x00FFFFFF, 0x00FF0000u);
  EXPECT_EQ(out[10].topRow(0)[719] & 0x00FFFFFF, 0x0000FF00u);
  EXPECT_NE(out[10].topRow(1)[719] & 0x00FFFFFF, 0x0000FF00u);
}

TEST_F(KelbrinTool, BadInputIsReportedAndLeavesNoFile) {
  std::ofstream(dir_ / "text.mkv") << "not a video";
  std::ofstream(dir_ / "keep.mkv") << "keep";
  {
    // A valid WAV file: a stream, but not a video one.
    std::ofstream wav(dir_ / "sound.wav", std::ios::binary);
    const unsigned char header[44] = {'R', 'I', 'F',  'F',  36 + 8, 0,   0,    0,    'W', 'A', 'V',
                                      'E', 'f', 'm',  't',  ' ',    16,  0,    0,    0,   1,   0,
                                      1,   0,   0x40, 0x1F, 0,      0,   0x80, 0x3E, 0,   0,   2,
                                      0,   16,  0,    'd',  'a',    't', 'a',  8,    0,   0,   0};
    wav.write(reinterpret_cast<const char*>(header), sizeof header);
    wav.write("\0\0\0\0\0\0\0\0", 8);
  }
  struct Case {
    std::string args;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {"missing.mkv -o keep.mkv", "kelbrin: missing.mkv: No such file or directory\n"},
           {"text.mkv -o keep.mkv",
            "kelbrin: text.mkv: Invalid data found when processing input\n"},
           {"sound.wav -o keep.mkv", "kelbrin: sound.wav: no video stream\n"},
           {"keep.mkv -o keep.mkv",
            "kelbrin: keep.mkv: is the input file; choose another output\n"},
           {"keep.mkv -o ./keep.mkv",
            "kelbrin: ./keep.mkv: is the input file; choose another output\n"},
           {"--demo -o no/such/dir/out.mkv",
            "kelbrin: no/such/dir/out.mkv: No such file or directory\n"},
           {"--demo -o out.unknownext",
            "kelbrin: out.unknownext: cannot tell the output format from the file name "
            "(try .mkv, .avi or .mp4)\n"},
           {"--demo -o out.mkv --stats no/such/dir/s.csv",
            "kelbrin: no/such/dir/s.csv: No such file or directory\n"},
           {"--demo -o out.mkv --engage x",
            "kelbrin: option --engage needs a whole number, not 'x'\n"},
       }) {
    const Result r = run(c.args);
    EXPECT_NE(r.status, 0) << c.args;
    EXPECT_EQ(r.err, c.error) << c.args;
    EXPECT_EQ(r.out, "") << c.args;
    EXPECT_EQ(files(), (std::vector<std::string>{"keep.mkv", "sound.wav", "text.mkv"})) << c.args;
    EXPECT_EQ(readFile(dir_ / "keep.mkv"), "keep");
  }
}

// Real footage: a live-action clip scaled to PAL, field-shifted by FFmpeg's
// phase filter (top field delayed by one frame).
TEST_F(KelbrinTool, RepairsRealFootageShiftedByFfmpeg) {
  const fs::path clip = fs::path(KELBRIN_MEDIA_DIR) / "mdn_flower.webm";
  NEEDS_FFMPEG();
  if (!fs::exists(clip)) GTEST_SKIP() << "needs " << clip;
  // gbrp and bgr0 hold the same values, so the truth survives the round trip.
  ASSERT_TRUE(ffmpeg("-i " + quoted(clip.string()) +
                     " -vf scale=720:576,format=gbrp,format=bgr0 -c:v rawvideo truth.nut"));
  ASSERT_TRUE(
      ffmpeg("-i truth.nut -vf format=gbrp,phase=mode=b,format=bgr0 -c:v rawvideo "
             "shifted.nut"));
  const Result r = run("shifted.nut -o out.mkv --stats stats.csv --decide plugin");
  ASSERT_EQ(r.status, 0) << r.err;

  const std::vector<std::string> states = csvStates(readFile(dir_ / "stats.csv"));
  const std::vector<RgbPicture> truth = decodeAll(dir_ / "truth.nut");
  const std::vector<RgbPicture> out = decodeAll(dir_ / "out.mkv");
  ASSERT_EQ(states.size(), truth.size());
  ASSERT_EQ(out.size(), truth.size());
  size_t shifted = 0;
  for (size_t k = 1; k < out.size(); ++k) {
    if (states[k] != "Shifted") continue;
    ++shifted;
    EXPECT_TRUE(sameRgb(out[k], truth[k - 1])) << "frame " << k;
  }
  EXPECT_GE(shifted, out.size() * 9 / 10);
}

// The plug-in's decision in the tool is the module's: on 32-bit RGB frames
// (a bgr0 FFV1 source) the tool gives the frames, statistics and script lines
// that the module's run callback gives for the same frames, one call per
// frame: the frame procedure and the segment log with one instance's state.
TEST_F(KelbrinTool, PluginModeIsTheModuleFrameForFrame) {
  const fs::path clip = fs::path(KELBRIN_MEDIA_DIR) / "mdn_flower.webm";
  NEEDS_FFMPEG();
  if (!fs::exists(clip)) GTEST_SKIP() << "needs " << clip;
  // Frames 40 to 89 field-shifted by FFmpeg's phase filter, the rest as shot.
  ASSERT_TRUE(ffmpeg("-i " + quoted(clip.string()) +
                     " -filter_complex \"[0:v]scale=360:288,format=gbrp,split[a][b];"
                     "[b]phase=mode=b[p];[a][p]blend=all_expr='if(between(N,40,89),B,A)',"
                     "format=bgr0\" -c:v ffv1 in.mkv"));
  const Result r =
      run("in.mkv -o out.mkv --decide plugin --start-shifted --show-state --script-file cuts.avs "
          "--stats stats.csv");
  ASSERT_EQ(r.status, 0) << r.err;

  std::vector<RgbPicture> source = decodeAll(dir_ / "in.mkv");
  ASSERT_EQ(source.size(), 150u);
  ShiftSettings settings;
  resetToDefaults(settings);
  settings.startShifted = 1;
  settings.showState = 1;
  settings.writeScript = 1;
  float previousRatio = 0;
  SegmentLog log{0, 0, 0};
  const std::string moduleScript = (dir_ / "module.avs").string();
  std::string stats = "frame,source_comb,shifted_comb,percentage,state,late\n";
  std::vector<RgbPicture> expected;
  for (size_t k = 0; k < source.size(); ++k) {
    expected.emplace_back(source[k].w, source[k].h);
    FrameMeasures m{};
    const int32_t n = static_cast<int32_t>(k);
    const uint8_t state = processFrame(source[k].hostView(), source[k > 0 ? k - 1 : 0].hostView(),
                                       expected[k].hostView(), n, settings, previousRatio, &m);
    onFrame(log, state, n, settings.startShifted, settings.writeScript, moduleScript.c_str());
    char row[128];
    // The module takes the even stored rows of the frame before, which at an
    // even height are the bottom field: the top field was late.
    std::snprintf(row, sizeof row, "%d,%llu,%llu,%.0f,%s,%s\n", n,
                  static_cast<unsigned long long>(m.sourceComb),
                  static_cast<unsigned long long>(m.shiftedComb), static_cast<double>(m.shiftRatio),
                  state ? "Shifted" : "Normal", state ? "top" : "");
    stats += row;
  }
  EXPECT_EQ(readFile(dir_ / "stats.csv"), stats);
  EXPECT_EQ(readFile(dir_ / "cuts.avs"), readFile(moduleScript));
  EXPECT_NE(readFile(moduleScript).find("perverse"), std::string::npos);

  const std::vector<RgbPicture> out = decodeAll(dir_ / "out.mkv");
  ASSERT_EQ(out.size(), expected.size());
  for (size_t k = 0; k < out.size(); ++k) EXPECT_TRUE(sameRgb(out[k], expected[k])) << k;
}

TEST_F(KelbrinTool, HelpAndVersion) {
  const Result help = run("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: kelbrin INPUT -o OUTPUT", 0), 0u) << help.out;
  const Result version = run("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "kelbrin 2.0a\n");
}

// Runs the tool in `dir` on a terminal (a pseudo-terminal for standard
// input and error) that answers `answer`; what it printed there, and its status.
Result runOnTerminal(const fs::path& dir, const std::string& args, const std::string& answer) {
  int master = -1, slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return {-1, "", "no pty"};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    ::dup2(slave, 0);
    ::dup2(slave, 2);
    const int out = ::open("/dev/null", O_WRONLY);
    ::dup2(out, 1);
    ::close(master);
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    const char* other = std::getenv("KELBRIN_TEST_BINARY");
    const std::string command = std::string(other && *other ? other : KELBRIN_BINARY) + " " + args;
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(slave);
  if (::write(master, answer.data(), answer.size()) < 0) return {-1, "", "no answer"};
  std::string shown;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO once the tool has closed its end
    shown.append(buffer, static_cast<size_t>(n));
  }
  ::close(master);
  int raw = 0;
  ::waitpid(pid, &raw, 0);
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, "", shown};
}

// An existing file is replaced only when the user agrees: -y, or a yes on
// a terminal; -n, a no, and no one to ask (as ffmpeg) keep it.
TEST_F(KelbrinTool, ExistingFilesAreReplacedOnlyWhenAgreed) {
  NEEDS_FFMPEG();
  ASSERT_TRUE(ffmpeg("-f lavfi -i testsrc2=s=64x48:r=25:d=0.4 -c:v ffv1 first.mkv"));
  const std::string old = "old content";
  struct Case {
    std::string flags, answer;  // an answer: on a terminal
    bool replaced;
    std::string shown;  // on stderr, or on the terminal (which turns \n into \r\n)
  };
  for (const Case& c : std::vector<Case>{
           {"", "", false,
            "kelbrin: out.mkv: exists, and there is no terminal to ask: -y replaces it\n"},
           {"-y", "", true, ""},
           {"-n", "", false, "kelbrin: out.mkv: exists, and -n keeps existing files\n"},
           {"", "y\n", true, "kelbrin: out.mkv exists. Replace it? [y/N] "},
           {"", "n\n", false,
            "kelbrin: out.mkv exists. Replace it? [y/N] kelbrin: out.mkv: not replaced\r\n"},
           {"", "\n", false,
            "kelbrin: out.mkv exists. Replace it? [y/N] kelbrin: out.mkv: not replaced\r\n"},
           {"-y", "n\n", true, ""},
       }) {
    SCOPED_TRACE(c.flags + " answer '" + c.answer + "'");
    std::ofstream(dir_ / "out.mkv") << old;
    // On the terminal -q keeps the progress line away; it never silences the question.
    const std::string args = "first.mkv -o out.mkv " + c.flags;
    const Result r = c.answer.empty() ? runAsIs(args) : runOnTerminal(dir_, args + " -q", c.answer);
    if (r.err == "no pty") GTEST_SKIP() << "no pseudo-terminal here (/dev/pts)";
    EXPECT_EQ(r.status, c.replaced ? 0 : 1) << r.err;
    // The terminal echoes the answer before the tool reads it.
    std::string echo = c.answer;
    if (!echo.empty()) echo.insert(echo.size() - 1, "\r");
    EXPECT_EQ(r.err, echo + c.shown);
    EXPECT_EQ(readFile(dir_ / "out.mkv") == old, !c.replaced);
    for (const std::string& name : files()) EXPECT_NE(name.rfind(".kb-", 0), 0u) << name;
  }

  // Each question takes a line of its own, however long the answer before.
  std::ofstream(dir_ / "out.mkv") << old;
  std::ofstream(dir_ / "s.csv") << old;
  const Result two = runOnTerminal(dir_, "first.mkv -o out.mkv --stats s.csv -q",
                                   "yes, replace the video and everything after it\ny\n");
  EXPECT_EQ(two.status, 0) << two.err;
  EXPECT_NE(readFile(dir_ / "out.mkv"), old);
  EXPECT_NE(readFile(dir_ / "s.csv"), old);
}

TEST_F(KelbrinTool, CommandLineConveniences) {
  // Nothing asked for: the usage, as an error, and nothing written.
  const Result bare = runAsIs("");
  EXPECT_EQ(bare.status, 2);
  EXPECT_EQ(bare.err.rfind("Usage: kelbrin INPUT -o OUTPUT", 0), 0u) << bare.err;
  EXPECT_EQ(files(), std::vector<std::string>{});

  // The demo writes into a folder of its own.
  const Result demo = run("--demo -q");
  ASSERT_EQ(demo.status, 0) << demo.err;
  EXPECT_EQ(files(), std::vector<std::string>{"kelbrin-demo"});
  EXPECT_TRUE(fs::is_regular_file(dir_ / "kelbrin-demo" / "kelbrin-demo.mkv"));

  // "-" is standard input, also beside a file named as FFmpeg names it.
  std::ofstream(dir_ / "pipe:0") << "not a video";
  const std::string piped = "cd " + quoted(dir_.string()) +
                            " && cat kelbrin-demo/kelbrin-demo.mkv | " + binary() +
                            " - -o piped.mkv -q --stats piped.csv";
  ASSERT_EQ(std::system(piped.c_str()), 0);
  EXPECT_GT(fs::file_size(dir_ / "piped.mkv"), 0u);
  EXPECT_EQ(test::parseStatsCsv(readFile(dir_ / "piped.csv")).rows.size(), 300u);
  EXPECT_EQ(readFile(dir_ / "pipe:0"), "not a video");
  fs::remove(dir_ / "pipe:0");

  // A segment script that grows says what it held.
  std::ofstream(dir_ / "cuts.avs") << "last=last+Trim(normal,0,9)\n";
  const Result script = run("--demo -o again.mkv --script-file cuts.avs");
  ASSERT_EQ(script.status, 0) << script.err;
  EXPECT_NE(script.out.find("segment script: cuts.avs (2 lines added after the 1 line it held; "),
            std::string::npos)
      << script.out;
  // And warns, even quietly: a second pass over a video cuts it twice.
  const std::string twice =
      "kelbrin: cuts.avs: holds 3 segment lines already; this run's are added after them (remove "
      "it "
      "before a new pass over a video, or use --avs for a script of one run)\n";
  const Result again = run("--demo -o again.mkv --script-file cuts.avs -q");
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.err, twice);
  const Result fresh = run("--demo -o again.mkv --script-file fresh.avs -q");
  EXPECT_EQ(fresh.err, "");
}

}  // namespace
}  // namespace kelbrin::tool
