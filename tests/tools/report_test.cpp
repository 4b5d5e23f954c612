// The reports of a run end to end: --suggest, --avs and --plot on the
// built-in sample and on real footage, their files checked before any frame,
// what the reports make of a frame the decoder lost, and the summary.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/shift_settings.h"
#include "support/stats_csv.h"
#include "tools/kelbrin/reports/plot.h"
#include "tools/kelbrin/reports/side_outputs.h"
#include "tools/kelbrin/reports/summary.h"
#include "tools/tool_support.h"

namespace kelbrin::test {
namespace {

namespace fs = std::filesystem;

struct Segment {
  std::string state;  // "Normal" or "Shifted"
  int64_t first, last;
  bool operator==(const Segment& o) const {
    return state == o.state && first == o.first && last == o.last;
  }
};

std::ostream& operator<<(std::ostream& out, const Segment& r) {
  return out << r.state << " " << r.first << "-" << r.last;
}

void addFrame(std::vector<Segment>& runs, const std::string& state) {
  const int64_t n = runs.empty() ? 0 : runs.back().last + 1;
  if (runs.empty() || runs.back().state != state) {
    runs.push_back({state, n, n});
  } else {
    runs.back().last = n;
  }
}

// The runs of the statistics' state column, and how many frames the plug-in
// rule (its column in "auto" mode) decided otherwise.
std::vector<Segment> statsRuns(const std::string& csv, int64_t* pluginDiffers = nullptr) {
  std::vector<Segment> runs;
  if (pluginDiffers) *pluginDiffers = 0;
  const test::StatsCsv parsed = parseStatsCsv(csv);
  const std::vector<std::string> header = test::csvFields(parsed.header);
  const size_t plugin = std::find(header.begin(), header.end(), "plugin_state") - header.begin();
  for (const std::vector<std::string>& f : parsed.rows) {
    EXPECT_GE(f.size(), 5u) << ::testing::PrintToString(f);
    if (f.size() < 5) break;
    addFrame(runs, f[4]);
    if (pluginDiffers && plugin < f.size() && f[plugin] != f[4]) ++*pluginDiffers;
  }
  return runs;
}

// The script's segments, from its Trim lines; Trim(...,0,-1) is frame 0 alone.
std::vector<Segment> scriptRuns(const std::string& script) {
  std::vector<Segment> runs;
  const std::regex trim(R"(^last=last\+Trim\((normal|perverse),(\d+),(-?\d+)\)$)");
  std::istringstream in(script);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (!std::regex_match(line, m, trim)) continue;
    const int64_t first = std::stoll(m[2]), last = std::stoll(m[3]);
    runs.push_back({m[1] == "perverse" ? "Shifted" : "Normal", first, last == -1 ? first : last});
  }
  return runs;
}

struct Suggestion {
  bool parsed = false;
  int start = -1, engage = -1, revert = -1;
  int64_t differing = -1, frames = -1;
};

Suggestion parseSuggestion(const std::string& line) {
  const std::regex form(
      R"(^Config\(([01]), (\d+), (\d+), 0\): (\d+) of (\d+) frames decided differently$)");
  std::smatch m;
  Suggestion s;
  if (!std::regex_match(line, m, form)) return s;
  s = {true, std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoll(m[4]), std::stoll(m[5])};
  return s;
}

std::string lastLine(const std::string& out) {
  if (out.empty() || out.back() != '\n') return "";
  const std::string text = out.substr(0, out.size() - 1);
  const size_t newline = text.rfind('\n');
  return newline == std::string::npos ? text : text.substr(newline + 1);
}

// The height a PNG's header gives.
uint32_t pngHeight(const std::string& png) {
  if (png.size() < 24) return 0;
  uint32_t h = 0;
  for (int i = 20; i < 24; ++i) h = (h << 8) | static_cast<unsigned char>(png[i]);
  return h;
}

class Reports : public ToolTest {
 protected:
  // The file in the format its name asks for; an SVG well-formed XML with an
  // <svg> root, where python3 is there to tell.
  void expectPlot(const std::string& name) {
    const std::string bytes = readFile(dir_ / name);
    const std::string extension = name.substr(name.rfind('.') + 1);
    const std::string magic = extension == "svg"   ? "<?xml"
                              : extension == "png" ? "\x89PNG\r\n\x1a\n"
                                                   : "%PDF-";
    EXPECT_EQ(bytes.substr(0, magic.size()), magic) << name;
    if (extension != "svg") return;
    EXPECT_NE(bytes.find("<svg"), std::string::npos) << name;
    if (std::system("python3 -c 'import xml.dom.minidom' >/dev/null 2>&1") != 0) return;
    EXPECT_EQ(std::system(("python3 -c 'import sys, xml.dom.minidom; "
                           "d = xml.dom.minidom.parse(sys.argv[1]); "
                           "assert d.documentElement.tagName == \"svg\"' " +
                           quoted(path(name)))
                              .c_str()),
              0)
        << name;
  }
};

TEST_F(Reports, OnTheBuiltInSample) {
  if (!tool::plotDrawingAvailable()) GTEST_SKIP() << "built without cairo: no --plot";
  // The sample is always 300 frames, and --demo always writes an output:
  // the quickest to encode, MPEG-2, since none of it is looked at here.
  // A script must read a file: the sample is written beside it, as it is
  // made, and the script rebuilds the repair from it.
  ToolResult r = run("--demo -o demo.mpg --avs repair.avs --stats demo.csv --quiet");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string script = readFile(dir_ / "repair.avs");
  EXPECT_NE(script.find("normal = LWLibavVideoSource(\"repair-sample.mkv\")"), std::string::npos)
      << script;
  EXPECT_EQ(scriptRuns(script), statsRuns(readFile(dir_ / "demo.csv")));
  EXPECT_NE(script.find("\nreturn last\n"), std::string::npos);
  const ToolResult again = run("repair-sample.mkv --stats again.csv --quiet");
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(readFile(dir_ / "again.csv"), readFile(dir_ / "demo.csv"));

  // "auto": the suggestion is as close as the plug-in's rule gets, at least
  // as close as the settings the run was given; the plot shows both rules.
  // The plug-in's measures are made for them without --stats too.
  int64_t pluginDiffers = 0;
  statsRuns(readFile(dir_ / "demo.csv"), &pluginDiffers);
  r = run("--demo -o demo.mpg --suggest --plot plot.png");
  ASSERT_EQ(r.status, 0) << r.err;
  const Suggestion s = parseSuggestion(lastLine(r.out));
  ASSERT_TRUE(s.parsed) << r.out;
  EXPECT_EQ(s.frames, 300);
  // A rule that needs two frames to agree lags a frame at each change.
  EXPECT_GE(s.differing, 2);
  EXPECT_LE(s.differing, pluginDiffers);
  expectPlot("plot.png");

  // "plugin": the settings given reproduce the run exactly; --quiet leaves
  // the suggestion alone on stdout. The picture has no bands for the
  // plug-in's rule and the evidence: it is lower.
  r = run("--demo -o demo.mpg --decide plugin --suggest --plot plugin.png --quiet");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Config(0, 175, 175, 0): 0 of 300 frames decided differently\n");
  EXPECT_EQ(r.err, "");
  expectPlot("plugin.png");
  EXPECT_LT(pngHeight(readFile(dir_ / "plugin.png")) + 40, pngHeight(readFile(dir_ / "plot.png")));
}

// mdn_flower scaled to PAL, frames 10 to 25 field-shifted by FFmpeg (the top
// field one frame late), stored losslessly.
TEST_F(Reports, OnRealFootage) {
  const fs::path clip = fs::path(KELBRIN_MEDIA_DIR) / "mdn_flower.webm";
  NEEDS_FFMPEG();
  if (!fs::exists(clip)) GTEST_SKIP() << "needs " << clip;
  if (!tool::plotDrawingAvailable()) GTEST_SKIP() << "built without cairo: no --plot";
  ASSERT_TRUE(ffmpeg("-i " + quoted(clip.string()) +
                     " -vf \"select='not(mod(n,2))',scale=720:576\" -fps_mode passthrough "
                     "-frames:v 40 -pix_fmt yuv420p -f rawvideo master.yuv"));
  ASSERT_TRUE(
      ffmpeg("-f rawvideo -pix_fmt yuv420p -s 720x576 -framerate 25 -i master.yuv -filter_complex "
             "'[0]split=3[a][b][c];[a]trim=end_frame=10[o0];"
             "[b]trim=start_frame=10:end_frame=26,setpts=PTS-STARTPTS,phase=mode=b[o1];"
             "[c]trim=start_frame=26,setpts=PTS-STARTPTS[o2];[o0][o1][o2]concat=n=3[v]' "
             "-map '[v]' -c:v ffv1 shifted.mkv"));
  fs::remove(dir_ / "master.yuv");

  struct Case {
    std::string mode, plot;
  };
  for (const Case& c : std::vector<Case>{{"auto", "plot.svg"}, {"plugin", "plot.PDF"}}) {
    const std::string mode = c.mode;
    SCOPED_TRACE(mode);
    for (const char* name : {"plot.svg", "plot.PDF"}) fs::remove(dir_ / name);
    // Analysis only: no -o.
    const ToolResult r =
        run("shifted.mkv --decide " + mode + " --suggest --avs repair.avs --plot " + c.plot +
            " --stats stats.csv -q");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const Suggestion s = parseSuggestion(lastLine(r.out));
    ASSERT_TRUE(s.parsed) << r.out;
    EXPECT_EQ(r.out, lastLine(r.out) + "\n");
    EXPECT_EQ(s.frames, 40);
    if (mode == "plugin") {
      EXPECT_EQ(s.differing, 0);
      EXPECT_EQ(s.engage, 175);
      EXPECT_EQ(s.revert, 175);
    }
    expectPlot(c.plot);

    // Every segment of the run, the last one included.
    const std::string script = readFile(dir_ / "repair.avs");
    const std::vector<Segment> runs = statsRuns(readFile(dir_ / "stats.csv"));
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs.back().last, 39);
    EXPECT_EQ(scriptRuns(script), runs) << script;
    EXPECT_GE(runs.size(), 3u) << script;
    EXPECT_NE(script.find("\nnormal = LWLibavVideoSource(\"shifted.mkv\")\n"), std::string::npos)
        << script;
    EXPECT_NE(script.find("\nAssert(normal.FrameCount == 40,"), std::string::npos) << script;
    EXPECT_NE(script.find("\nAssert(normal.Height == 576,"), std::string::npos) << script;
    EXPECT_EQ(script.substr(script.size() - 13), "\nreturn last\n");
    std::vector<std::string> expected{c.plot, "repair.avs", "shifted.mkv", "stats.csv"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files(), expected);
  }
}

// Each refused with one line before any frame is read (the FIFO is written
// by nobody: a check made after reading would wait there, until `timeout`
// ends it), and nothing is made.
TEST_F(Reports, UnusablePathsAreRefusedBeforeAnyFrame) {
  NEEDS_FFMPEG();
  ASSERT_TRUE(
      ffmpeg("-f lavfi -i testsrc=s=96x63:r=25 -frames:v 5 -pix_fmt yuv420p -c:v ffv1 "
             "odd.mkv"));
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(path("fifo.svg").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(path("end\"").c_str(), 0600), 0);
  fs::create_directory(dir_ / "folder.svg");
  std::ofstream(dir_ / "out.mkv") << "old output";
  const std::vector<std::string> before = files();
  struct Case {
    std::string args;
    std::string error;
  };
  const Case cases[] = {
      {"fifo --plot no/dir/plot.svg", "no/dir/plot.svg: No such file or directory"},
      {"fifo --avs no/dir/repair.avs", "no/dir/repair.avs: No such file or directory"},
      {"fifo.svg --plot fifo.svg", "fifo.svg: is the input file; choose another plot"},
      {"odd.mkv --avs ./odd.mkv", "./odd.mkv: is the input file; choose another AviSynth script"},
      {"fifo --avs r.svg --plot r.svg", "r.svg: is also the AviSynth script; choose another plot"},
      {"fifo -o out.mkv --avs ./out.mkv",
       "./out.mkv: is the same file as the output out.mkv; choose another AviSynth script"},
      {"fifo --suggest --plot folder.svg",
       "folder.svg: is a directory; the plot must be a regular file"},
      // A plot is drawn in the format its name asks for; there are three.
      {"fifo --plot run.gif",
       "run.gif: a plot is written as SVG, PNG or PDF by its name's extension; name it .svg, "
       ".png or .pdf"},
      {"fifo --plot run",
       "run: a plot is written as SVG, PNG or PDF by its name's extension; name it .svg, .png "
       "or .pdf"},
      {"'end\"' --avs r.avs",
       "r.avs: an AviSynth script cannot name the input end\" (a control character, or double "
       "quotes at its ends or three in a row)"},
      {"pipe:0 --avs r.avs", "r.avs: an AviSynth script reads files, not pipe URLs like the input"},
      // Opened, but not a frame decoded.
      {"odd.mkv --avs r.avs --plot p.svg",
       "odd.mkv: AviSynth cannot hold a 4:2:0 picture of 63 lines (an odd number)"},
  };
  for (Case c : cases) {
    // Without cairo every plot is refused, before anything else.
    if (!tool::plotDrawingAvailable() && c.args.find("--plot ") != std::string::npos) {
      const size_t at = c.args.find("--plot ") + 7;
      c.error = c.args.substr(at, c.args.find(' ', at) - at) +
                ": cannot draw the plot: this kelbrin was built without cairo (libcairo2-dev)";
    }
    const ToolResult r = run(c.args, "timeout 20");
    EXPECT_NE(r.status, 124) << c.args << ": not refused before reading the input";
    EXPECT_NE(r.status, 0) << c.args;
    EXPECT_EQ(r.err, "kelbrin: " + c.error + "\n") << c.args;
    EXPECT_EQ(r.out, "") << c.args;
    EXPECT_EQ(files(), before) << c.args;
    EXPECT_EQ(readFile(dir_ / "out.mkv"), "old output") << c.args;
  }
}

}  // namespace
}  // namespace kelbrin::test

namespace kelbrin::tool {
namespace {

Decision measured(float shiftRatio, uint8_t state) {
  Decision d{state, true, FrameMeasures{}};
  d.measures.shiftRatio = shiftRatio;
  return d;
}

// Nothing measured: the state carried over.
Decision lostFrame(uint8_t state) {
  return Decision{state, false, FrameMeasures{}};
}

// A lost frame leaves the plug-in's decision as it was, its previous
// percentage included: the frame after it may still agree with the frame
// before. Taking the lost frame for a repeat of that frame would switch every
// candidate a frame early.
TEST(SideOutputs, ALostFrameHoldsEveryCandidateAsThePluginDecisionDoes) {
  Options options;
  resetToDefaults(options.settings);
  options.decide = DecisionMode::kPlugin;
  options.suggest = true;
  SideOutputs reports(options);
  const Decision frames[] = {measured(-300, kNormal), measured(300, kNormal),
                             lostFrame(kNormal),      measured(300, kShifted),
                             lostFrame(kShifted),     measured(-300, kShifted),
                             measured(-300, kNormal)};
  for (size_t n = 0; n < std::size(frames); ++n) reports.frame(static_cast<int64_t>(n), frames[n]);
  EXPECT_EQ(reports.printed(), "Config(0, 175, 175, 0): 0 of 7 frames decided differently");
}

// The totals come first and stay on the screen: at most kSummarySegments
// segment lines, the rest counted, states named as the statistics name them.
TEST(Summary, TotalsFirstThenTheFirstSegments) {
  struct Case {
    size_t segments;
    std::string more;  // the last segment line; empty: none
  };
  for (const Case& c :
       std::vector<Case>{{1, ""},
                         {10, ""},
                         {11, "  \xE2\x80\xA6 1 more segment (see --stats or --avs)"},
                         {64, "  \xE2\x80\xA6 54 more segments (see --stats or --avs)"}}) {
    SCOPED_TRACE(c.segments);
    RunSummary summary;
    for (size_t i = 0; i < c.segments; ++i) {
      const int64_t first = static_cast<int64_t>(i) * 10;
      summary.segments.push_back({static_cast<uint8_t>(i % 2 ? kBottomFromBefore : kAsItCame),
                                  FrameKind::kFilm, first, first + (i == 0 ? 0 : 9)});
    }
    summary.frames = summary.segments.back().last + 1;
    summary.shiftedFrames = 10 * static_cast<int64_t>(c.segments / 2);
    summary.doubts = "unsure: weak evidence at frames 10-13 (see --plot or --stats)";
    SourceReport report;
    report.damagedFrames = 1;
    Options options;
    options.statsFile = "s.csv";
    std::vector<std::string> lines;
    std::istringstream in(
        summaryText(summary, report, options, 2.0, nullptr, SideOutputs(options)));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0].rfind("kelbrin: " + std::to_string(summary.frames) + " frames in 2.00 s", 0),
              0u)
        << lines[0];
    EXPECT_EQ(lines[1], summary.doubts);
    EXPECT_EQ(lines[2].rfind("damage: ", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3], "segments:");
    const size_t shown = std::min<size_t>(c.segments, kSummarySegments);
    ASSERT_EQ(lines.size(), 4 + shown + (c.more.empty() ? 0 : 1) + 1);
    EXPECT_EQ(lines[4], "  Normal                      0 - 0       (1 frame)");
    if (shown > 1) {
      EXPECT_EQ(lines[5], "  Shifted (top late)         10 - 19      (10 frames)");
    }
    if (!c.more.empty()) {
      EXPECT_EQ(lines[4 + shown], c.more);
    }
    EXPECT_EQ(lines.back(), "statistics: s.csv");
  }
}

// Each segment also gives where it starts and ends in time, at the video's
// rate (hh:mm:ss and hundredths); at no known rate, frames alone.
TEST(Summary, SegmentsSayWhenTheyAre) {
  const struct {
    int64_t frame;
    double fps;
    const char* text;
  } times[] = {{0, 25, "00:00:00.00"},
               {1, 25, "00:00:00.04"},
               {90000, 25, "01:00:00.00"},
               {1, 30000.0 / 1001, "00:00:00.03"},
               {107892, 30000.0 / 1001, "01:00:00.00"},
               {12, 0, ""}};
  for (const auto& t : times) EXPECT_EQ(timecodeOf(t.frame, t.fps), t.text) << t.frame;
  for (const double fps : {25.0, 0.0}) {
    RunSummary summary;
    summary.framesPerSecond = fps;
    summary.segments = {{kAsItCame, FrameKind::kFilm, 0, 99},
                        {kBottomFromBefore, FrameKind::kFilm, 100, 199}};
    summary.frames = 200;
    summary.shiftedFrames = 100;
    Options options;
    const std::string text =
        summaryText(summary, SourceReport{}, options, 1.0, nullptr, SideOutputs(options));
    EXPECT_NE(text.find(fps > 0 ? "  Shifted (top late)        100 - 199     (100 frames, "
                                  "00:00:04.00-00:00:08.00)\n"
                                : "  Shifted (top late)        100 - 199     (100 frames)\n"),
              std::string::npos)
        << text;
  }
}

// The summary lists the side files in the order users know, whatever order
// their files are checked in.
TEST(Summary, ListsTheSideFilesInTheirOrder) {
  if (!plotDrawingAvailable()) GTEST_SKIP() << "built without cairo";
  struct Case {
    bool demo;
    std::vector<std::string> listed;
  };
  for (const Case& c : std::vector<Case>{
           {false,
            {"segment script: cuts.avs (0 lines; the last segment is not written)",
             "statistics: s.csv", "AviSynth script: a.avs", "plot: p.svg"}},
           {true,
            {"segment script: cuts.avs (0 lines; the last segment is not written)",
             "statistics: s.csv", "AviSynth script: a.avs",
             "built-in sample, for the script to read: a-sample.mkv", "plot: p.svg"}},
       }) {
    SCOPED_TRACE(c.demo);
    Options options;
    options.demo = c.demo;
    options.input = c.demo ? "" : "in.mkv";
    options.plotFile = "p.svg";
    options.avsFile = "a.avs";
    options.statsFile = "s.csv";
    options.scriptFile = "cuts.avs";
    options.suggest = true;
    std::vector<std::string> lines;
    std::istringstream in(SideOutputs(options).summaryLines());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    EXPECT_EQ(lines, c.listed);
  }
}

// Each count of damage means something else; only those met are said, so
// the line never sets a count against another that reads as its denial.
TEST(Summary, DamageSaysOnlyWhatWasMet) {
  struct Case {
    int64_t damaged, replaced, repeated, refused;
    std::string line;
  };
  for (const Case& c : std::vector<Case>{
           {0, 0, 0, 0, ""},
           {1, 0, 0, 0, "damage: 1 frame decoded with errors (concealed by the decoder)"},
           {0, 2, 0, 2,
            "damage: 2 frames lost and replaced by the frame before; 2 decoding failures "
            "(packets or frames the decoder refused)"},
           {0, 0, 0, 1, "damage: 1 decoding failure (a packet or frame the decoder refused)"},
           {0, 0, 3, 0, "damage: 3 frames at a time already passed left out"},
           {2, 1, 1, 1,
            "damage: 2 frames decoded with errors (concealed by the decoder); 1 frame lost and "
            "replaced by the frame before; 1 frame at a time already passed left out; 1 decoding "
            "failure (a packet or frame the decoder refused)"},
       }) {
    SCOPED_TRACE(c.line);
    SourceReport report;
    report.damagedFrames = c.damaged;
    report.repeatedFrames = c.repeated;
    report.decodeErrors = c.refused;
    EXPECT_EQ(damageLine(report, c.replaced), c.line);
  }
}

}  // namespace
}  // namespace kelbrin::tool
