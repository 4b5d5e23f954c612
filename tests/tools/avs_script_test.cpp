// The complete AviSynth script: its text for the segment lists and pictures
// that matter, and the inputs it refuses.

#include "tools/kelbrin/reports/avs_script.h"

#include "core/lookahead_decision.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace kelbrin::tool {
namespace {

namespace fs = std::filesystem;

// What a frame of the tests' plans outputs: 0 as it came, 1 the bottom
// field from the frame before, 2 its top field.
uint8_t choiceOf(uint8_t s) {
  // A state other than 1 and 2 falls through to kAsItCame, so a mistyped number in a test's list
  // gives an ordinary frame and no error.
  return s == 1 ? kBottomFromBefore : s == 2 ? kTopFromBefore : kAsItCame;
}

// The frames go in one at a time without a number, so a state's position in the list is its frame
// number. {1, 0, 1, 1, 0} makes a plan of frames 0 to 4, whose equal neighbours (2 and 3) the
// script is expected to join into one segment.
AvsScriptPlan planOf(const std::vector<uint8_t>& states) {
  AvsScriptPlan plan;
  for (uint8_t s : states) avsScriptFrame(plan, choiceOf(s));
  return plan;
}

// States in runs: {state, frames}, ...
AvsScriptPlan planOfRuns(const std::vector<std::pair<uint8_t, int>>& runs) {
  std::vector<uint8_t> states;
  // insert takes the count first and the value second, the reverse of the pair's order: {0, 3},
  // {1, 2} becomes 0, 0, 0, 1, 1.
  for (const auto& [state, frames] : runs) states.insert(states.end(), frames, state);
  return planOf(states);
}

// For plans that must give a script. The default 4:2:0 format is refused at an odd height, so
// callers with 481 or 575 lines pass another one. The default script path is absolute, as are most
// callers' inputs, and those names are expected in the script unchanged.
std::string textOf(const AvsScriptPlan& plan, const std::string& input, int32_t height,
                   AvsFormat format = AvsFormat::kYuv420,
                   const std::string& script = "/videos/repair.avs") {
  std::string error;
  const std::string text = avsScriptText(plan, script, input, height, format, error);
  // EXPECT and not ASSERT, which cannot be used in a function that returns a value. After a
  // failure the text still goes back to the caller, whose own comparison then reports as well.
  EXPECT_EQ(error, "");
  return text;
}

// The lines of `text` that are not comments.
std::vector<std::string> statements(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // A line is dropped if it is empty or has # in its first column. A comment after a statement
    // stays, as do leading spaces, so the expected lists must hold both exactly.
    if (!line.empty() && line[0] != '#') out.push_back(line);
  }
  return out;
}

// The checks as the script writes them: what was found, and what was expected.
std::string framesAssert(int64_t frames, const std::string& lost = "") {
  // The number appears twice, in the condition and at the end of the message, while `lost` goes
  // into the message alone. framesAssert(9, " (10 with the 1 the decoder lost)") checks for 9
  // frames, the source filter's count and not the tool's.
  const std::string n = std::to_string(frames);
  return "Assert(normal.FrameCount == " + n +
         ", \"kelbrin: the source gives \" + String(normal.FrameCount) + \" frames; the script was "
         "made for " +
         n + lost + "\")";
}

std::string linesAssert(int32_t lines) {
  const std::string n = std::to_string(lines);
  return "Assert(normal.Height == " + n +
         ", \"kelbrin: the source gives \" + String(normal.Height) + \" lines; the script was made "
         "for " +
         n + "\")";
}

// Compares a complete script, comments and line breaks included, so a change of wording shows
// here. The runs start at frames 0, 101, 201 and 251 (101 + 100 + 50 + 49 = 300), and Trim's last
// frame is inclusive, hence 0-100, 101-200, 201-250 and 251-299. States 1 and 2 both occur, so
// both shifted clips are defined.
TEST(AvsScript, TheWholeScriptForAnEvenHeight) {
  EXPECT_EQ(textOf(planOfRuns({{0, 101}, {1, 100}, {2, 50}, {0, 49}}), "/videos/capture.mkv", 576),
            "# kelbrin: the repaired video rebuilt from its source, 300 frames in 4 segments.\n"
            "# LWLibavVideoSource (L-SMASH Works, in AviSynth+ on Windows and Linux) reads every\n"
            "# frame, frame-accurately, as kelbrin did.\n"
            "normal = LWLibavVideoSource(\"/videos/capture.mkv\")\n"
            "Assert(normal.FrameCount == 300, \"kelbrin: the source gives \" + "
            "String(normal.FrameCount) + \" frames; the script was made for 300\")\n"
            "Assert(normal.Height == 576, \"kelbrin: the source gives \" + String(normal.Height) + "
            "\" lines; the script was made for 576\")\n"
            "# The field-shifted video in the source's own format (YUV 4:2:0; fields are picture\n"
            "# lines in every format):\n"
            "# each frame's even lines (the top field) with the previous frame's odd ones\n"
            "# (line 0 at the top).\n"
            "perverse = normal.DuplicateFrame(0).AssumeTFF().DoubleWeave().SelectOdd() \\\n"
            "                 .Trim(0, -normal.FrameCount)\n"
            "# each frame's odd lines (the bottom field) with the previous frame's even ones\n"
            "# (line 0 at the top).\n"
            "perverse_top = normal.DuplicateFrame(0).AssumeBFF().DoubleWeave().SelectOdd() \\\n"
            "                     .Trim(0, -normal.FrameCount)\n"
            "last = BlankClip(normal, length=0)  # the segments follow it\n"
            "last=last+Trim(normal,0,100)\n"
            "last=last+Trim(perverse,101,200)\n"
            "last=last+Trim(perverse_top,201,250)\n"
            "last=last+Trim(normal,251,299)\n"
            "return last\n");
}

// Each case lists every statement in order, so a clip defined without a segment that uses it fails
// the comparison just as a missing line does.
TEST(AvsScript, SegmentsPicturesAndSources) {
  struct Case {
    const char* name;
    AvsScriptPlan plan;
    std::string input;
    int32_t height;
    AvsFormat format;
    std::vector<std::string> expected;  // the statements
  };
  // DuplicateFrame(0) puts a copy of frame 0 in front, so source frame k moves to k + 1.
  // DoubleWeave then makes two frames from each one: the even ones are the frames themselves, the
  // odd ones join a frame's later field with the next frame's earlier field. With the top field
  // first, odd frame 2k + 1 holds the bottom field of source frame k - 1 and the top field of
  // frame k. Frame 0 meets its own copy and comes out unchanged.
  const std::string evenPerverse =
      "perverse = normal.DuplicateFrame(0).AssumeTFF().DoubleWeave().SelectOdd() \\";
  // A negative last frame in Trim is a length. Five source frames become 6 with the copy, 12 after
  // DoubleWeave and 6 after SelectOdd, and Trim keeps the first 5, so the clip is as long as
  // normal. The spaces put the dot under the one after `normal`, and statements() keeps them.
  const std::string evenTail = "                 .Trim(0, -normal.FrameCount)";
  // At an odd height a line is added where the field taken from the frame
  // before lacks one: at the bottom for the bottom field, at the top for the
  // top field.
  const std::string oddPerverse =
      "perverse = normal.AddBorders(0, 0, 0, 1).DuplicateFrame(0).AssumeTFF().DoubleWeave() \\";
  // Crop takes the added bottom line off again. With 481 lines there are 241 even and 240 odd
  // ones; the border makes 482 so that the fields pair up, and the crop brings the picture back to
  // 481.
  const std::string oddTail =
      "                 .SelectOdd().Trim(0, -normal.FrameCount).Crop(0, 0, 0, -1)";
  // A line added at the top moves each picture line down by one, so the even lines become the odd
  // ones, the bottom field. That is why this clip uses AssumeTFF, where the even-height
  // perverse_top uses AssumeBFF.
  const std::string oddTop =
      "perverse_top = normal.AddBorders(0, 1, 0, 0).DuplicateFrame(0).AssumeTFF().DoubleWeave() "
      "\\";
  const std::string oddTopTail =
      "                     .SelectOdd().Trim(0, -normal.FrameCount).Crop(0, 1, 0, 0)";
  // Starting from a clip of no frames lets the first segment be appended by the same kind of line
  // as the later ones.
  const std::string blank = "last = BlankClip(normal, length=0)  # the segments follow it";
  // A segment of frame 0 alone is expected as Trim(clip,0,-1), a length of one, because a last
  // frame of 0 means the end of the clip to AviSynth. Single frames further on use the plain form,
  // such as Trim(normal,1,1). A name with double quotes in it goes between triple quotes, and its
  // backslashes stay as they are, since AviSynth strings have no escapes.
  const Case cases[] = {
      {"odd height, RGB, from an AVI",
       planOfRuns({{0, 3}, {1, 2}}),
       "/videos/Capture.AVI",
       481,
       AvsFormat::kRgb,
       {"normal = LWLibavVideoSource(\"/videos/Capture.AVI\")", framesAssert(5), linesAssert(481),
        oddPerverse, oddTail, blank, "last=last+Trim(normal,0,2)", "last=last+Trim(perverse,3,4)",
        "return last"}},
      {"single-frame segments, frame 0 alone",
       planOf({1, 0, 1, 1, 0}),
       "/v/a.mkv",
       576,
       AvsFormat::kYuv,
       {"normal = LWLibavVideoSource(\"/v/a.mkv\")", framesAssert(5), linesAssert(576),
        evenPerverse, evenTail, blank, "last=last+Trim(perverse,0,-1)",
        "last=last+Trim(normal,1,1)", "last=last+Trim(perverse,2,3)", "last=last+Trim(normal,4,4)",
        "return last"}},
      {"one segment only, one frame only: no field-shifted clip",
       planOf({0}),
       "/v/a.mkv",
       2,
       AvsFormat::kYuv420,
       {"normal = LWLibavVideoSource(\"/v/a.mkv\")", framesAssert(1), linesAssert(2), blank,
        "last=last+Trim(normal,0,-1)", "return last"}},
      {"the top field from the frame before, odd height",
       planOfRuns({{0, 2}, {2, 3}}),
       "/v/a.mkv",
       481,
       AvsFormat::kRgb,
       {"normal = LWLibavVideoSource(\"/v/a.mkv\")", framesAssert(5), linesAssert(481), oddTop,
        oddTopTail, blank, "last=last+Trim(normal,0,1)", "last=last+Trim(perverse_top,2,4)",
        "return last"}},
      {"one perverse segment, odd height, a quote and backslashes in the name",
       planOfRuns({{1, 40}}),
       "/v/the \"best\" take\\1.vob",
       575,
       AvsFormat::kYuv,
       {"normal = LWLibavVideoSource(\"\"\"/v/the \"best\" take\\1.vob\"\"\")", framesAssert(40),
        linesAssert(575), oddPerverse, oddTail, blank, "last=last+Trim(perverse,0,39)",
        "return last"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(statements(textOf(c.plan, c.input, c.height, c.format)), c.expected);
  }
}

// Every container is read by LWLibavVideoSource; for an AVI a comment offers
// AviSource, which only AviSynth+ on Windows has.
TEST(AvsScript, TheSourceFilterAndTheAviSourceOffer) {
  struct Case {
    std::string input;
    bool offer;
  };
  // The extension counts in either case, and it has to be an extension: /v/avi merely ends in
  // those letters.
  for (const Case& c : std::vector<Case>{{"/v/a.avi", true},
                                         {"/v/B.AVI", true},
                                         {"/v/a.mkv", false},
                                         {"/v/a.mp4", false},
                                         {"/v/avi", false}}) {
    SCOPED_TRACE(c.input);
    const std::string text = textOf(planOf({0}), c.input, 576);
    // The statement is the same with and without the offer, which is a comment and so is left out
    // by statements().
    EXPECT_EQ(statements(text)[0], "normal = LWLibavVideoSource(\"" + c.input + "\")");
    // The newlines at both ends make the search match a complete line that starts with #.
    const std::string offer = "\n# normal = AviSource(\"" + c.input + "\")\n";
    EXPECT_EQ(text.find(offer) != std::string::npos, c.offer) << text;
    // The bare name is searched for too, so that a script for another container does not mention
    // the filter in some other wording.
    EXPECT_EQ(text.find("AviSource") != std::string::npos, c.offer) << text;
  }
}

// States, with the frames the decoder lost.
AvsScriptPlan planWithLost(const std::vector<uint8_t>& states, const std::vector<int64_t>& lost) {
  AvsScriptPlan plan;
  for (size_t n = 0; n < states.size(); ++n) {
    // Lost frames are given by the tool's numbers, counted from 0 with the lost ones included, and
    // need not be sorted. A number past the end of `states` has no effect.
    avsScriptFrame(plan, choiceOf(states[n]),
                   std::find(lost.begin(), lost.end(), static_cast<int64_t>(n)) != lost.end());
  }
  return plan;
}

// A lost frame is no frame of the source filter: the script repeats the frame
// before in both clips where the tool did, so the count checked is the
// source's and the Trim numbers are the tool's. A lost frame repeats the
// output before it, so it belongs to that frame's segment.
TEST(AvsScript, LostFramesAreRepeatedWhereTheToolRepeatedThem) {
  struct Case {
    const char* name;
    std::vector<uint8_t> states;
    std::vector<int64_t> lost;
    std::string countCheck;
    // Lost frame n is made by DuplicateFrame(n - 1). The calls run from left to right, so each
    // sees the clip with the earlier gaps filled: for 3, 6, 7 and 9 they are 2, 5, 6 and 8, where
    // the 6 repeats a frame that was itself just made.
    std::vector<std::string> repeats;  // the function's body
    // In the tool's numbers. With states 0, 0, 1, 1, 0, 1, 0 and frames 2, 4 and 5 lost, frame 2
    // goes with the normal frame 1, and 4 and 5 go with the shifted frame 3, which gives 0-2, 3-5
    // and 6.
    std::vector<std::string> segments;
  };
  // The parentheses matter: they make ten zeros, where braces would make the two elements 10 and
  // 0.
  const std::vector<uint8_t> tenNormal(10, 0);
  const std::vector<Case> cases = {
      {"at the start",
       tenNormal,
       {1},
       framesAssert(9, " (10 with the 1 the decoder lost)"),
       {"  return c.DuplicateFrame(0)"},
       {"last=last+Trim(normal,0,9)"}},
      {"in the middle, two in a row, and at the end",
       {0, 0, 0, 0, 0, 1, 1, 1, 1, 1},
       {3, 6, 7, 9},
       framesAssert(6, " (10 with the 4 the decoder lost)"),
       {"  return c.DuplicateFrame(2).DuplicateFrame(5).DuplicateFrame(6).DuplicateFrame(8)"},
       {"last=last+Trim(normal,0,4)", "last=last+Trim(perverse,5,9)"}},
      {"where the state changes",
       {0, 0, 1, 1, 0, 1, 0},
       {2, 4, 5},
       framesAssert(4, " (7 with the 3 the decoder lost)"),
       {"  return c.DuplicateFrame(1).DuplicateFrame(3).DuplicateFrame(4)"},
       {"last=last+Trim(normal,0,2)", "last=last+Trim(perverse,3,5)",
        "last=last+Trim(normal,6,6)"}},
      {"more than a line holds",
       tenNormal,
       {1, 2, 3, 4, 5, 6, 7, 8},
       framesAssert(2, " (10 with the 8 the decoder lost)"),
       {"  return c.DuplicateFrame(0).DuplicateFrame(1).DuplicateFrame(2).DuplicateFrame(3)"
        ".DuplicateFrame(4).DuplicateFrame(5) \\",
        "         .DuplicateFrame(6).DuplicateFrame(7)"},
       {"last=last+Trim(normal,0,9)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AvsScriptPlan plan = planWithLost(c.states, c.lost);
    // The plan counts lost frames as frames, unlike the script's check, which expects the source's
    // smaller count.
    EXPECT_EQ(plan.frames, static_cast<int64_t>(c.states.size()));
    // The field-shifted clip where a segment takes frames from it.
    const bool shifted = std::count(c.states.begin(), c.states.end(), 1) > 0;
    std::vector<std::string> expected = {"normal = LWLibavVideoSource(\"/v/a.mkv\")", c.countCheck,
                                         linesAssert(576)};
    // This looks at state 1 in the whole list, lost frames included. A new case whose only shifted
    // frame is a lost one, or one that uses state 2, needs a different expectation here.
    if (shifted) {
      expected.insert(
          expected.end(),
          {"perverse = normal.DuplicateFrame(0).AssumeTFF().DoubleWeave().SelectOdd() \\",
           "                 .Trim(0, -normal.FrameCount)"});
    }
    expected.push_back("function KelbrinRepeatLost(clip c) {");
    expected.insert(expected.end(), c.repeats.begin(), c.repeats.end());
    expected.insert(expected.end(), {"}", "normal = KelbrinRepeatLost(normal)"});
    // The shifted clip is built from the source before any repeat and then gets the same repeats.
    // Built from the repeated `normal`, a lost frame would be woven with its own copy and come out
    // as an unshifted frame instead of the shifted output before it.
    if (shifted) expected.push_back("perverse = KelbrinRepeatLost(perverse)");
    expected.push_back("last = BlankClip(normal, length=0)  # the segments follow it");
    expected.insert(expected.end(), c.segments.begin(), c.segments.end());
    expected.push_back("return last");
    EXPECT_EQ(statements(textOf(plan, "/v/a.mkv", 576)), expected);
  }
}

TEST(AvsScript, TheRepeatsOfLostFramesAreExplained) {
  // The match runs on into the function's first line, so the explanation must stand directly above
  // it. One lost frame also takes the singular, "1 frame".
  EXPECT_NE(textOf(planWithLost({0, 0, 0}, {1}), "/v/a.mkv", 576)
                .find("# The decoder lost 1 frame, which kelbrin filled with the frame before; the "
                      "same here, in\n# both clips, so that the frames are numbered as kelbrin "
                      "numbered them\n# (DuplicateFrame(n) repeats frame n as frame n + 1).\n"
                      "function KelbrinRepeatLost(clip c) {\n"),
            std::string::npos);
  EXPECT_EQ(textOf(planOf({0, 0, 0}), "/v/a.mkv", 576).find("DuplicateFrame(1)"),
            std::string::npos);
}

// The shifted clip pairs frame 0 with its own copy, so a script cannot show there what the tool
// outputs. The note must stand right above the segment that starts at frame 0, and a shifted
// segment later in the video does not bring it in.
TEST(AvsScript, APerverseFrame0IsExplained) {
  const std::string note =
      "# Frame 0 has no previous frame: here it is the frame as it came, where kelbrin's\n"
      "# own output fills the lines a previous frame would give from the lines around them.\n"
      "last=last+Trim(perverse,0,9)\n";
  EXPECT_NE(textOf(planOfRuns({{1, 10}, {0, 5}}), "/v/a.mkv", 576).find(note), std::string::npos);
  EXPECT_EQ(textOf(planOfRuns({{0, 10}, {1, 5}}), "/v/a.mkv", 576).find("Frame 0"),
            std::string::npos);
}

TEST(AvsScript, ARelativeInputIsNamedFromTheScriptsFolder) {
  // A relative input counts from the current folder, so a script one folder down in out reaches it
  // through "..". In the second check script and input share that starting folder, and the name
  // stays as given.
  const fs::path cwd = fs::current_path();
  EXPECT_EQ(statements(textOf(planOf({0}), "clip.mkv", 576, AvsFormat::kYuv420,
                              (cwd / "out" / "repair.avs").string()))[0],
            "normal = LWLibavVideoSource(\"../clip.mkv\")");
  EXPECT_EQ(
      statements(textOf(planOf({0}), "in/clip.avi", 576, AvsFormat::kYuv420, "repair.avs"))[0],
      "normal = LWLibavVideoSource(\"in/clip.avi\")");
}

TEST(AvsScript, InputsNoScriptCanRebuild) {
  struct Case {
    const char* name;
    std::string input;
    int32_t height;
    AvsFormat format;
    int64_t frames;
    std::string error;
  };
  // Each case has one thing wrong, so the expected message does not depend on the order of the
  // checks. Quotes inside a name are fine, but at its ends or three in a row they would run into
  // the triple quotes around it. A 4:2:0 chroma line covers two picture lines, which 575 lines
  // cannot fill.
  const Case cases[] = {
      {"three quotes in a row", "/v/a\"\"\"b.mkv", 576, AvsFormat::kYuv420, 1,
       "an AviSynth script cannot name the input /v/a\"\"\"b.mkv (a control character, or double "
       "quotes at its ends or three in a row)"},
      {"a quote at the end", "/v/a.mkv\"", 576, AvsFormat::kYuv420, 1,
       "an AviSynth script cannot name the input /v/a.mkv\" (a control character, or double "
       "quotes at its ends or three in a row)"},
      {"a line break", "/v/a\nb.mkv", 576, AvsFormat::kYuv420, 1,
       "an AviSynth script cannot name the input /v/a\nb.mkv (a control character, or double "
       "quotes at its ends or three in a row)"},
      {"no input", "", 576, AvsFormat::kRgb, 1, "no input file for the script to read"},
      {"4:2:0 of odd height", "/v/a.mkv", 575, AvsFormat::kYuv420, 1,
       "AviSynth cannot hold a 4:2:0 picture of 575 lines (an odd number)"},
      {"no lines", "/v/a.mkv", 0, AvsFormat::kRgb, 1, "the picture has no lines"},
      {"no frames", "/v/a.mkv", 576, AvsFormat::kRgb, 0, "no frames to rebuild"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AvsScriptPlan plan;
    for (int64_t i = 0; i < c.frames; ++i) avsScriptFrame(plan, 0);
    // avsScriptProblem is not given the plan, so it cannot see that there are no frames; that case
    // is checked through avsScriptText alone.
    if (c.frames > 0) {
      EXPECT_EQ(avsScriptProblem(c.input, "/v/x.avs", c.height, c.format), c.error);
    }
    std::string error;
    // On refusal the text is empty and the reason is in `error`, the reverse of what textOf
    // expects.
    EXPECT_EQ(avsScriptText(plan, "/v/x.avs", c.input, c.height, c.format, error), "");
    EXPECT_EQ(error, c.error);
  }
}

TEST(AvsScript, FormatFamilies) {
  // The families go by how chroma lies over the lines, not by bit depth or memory layout: 10-bit
  // and NV12 stay with 4:2:0, and 4:1:0, whose chroma lines also span several picture lines, joins
  // them. 4:2:2, 4:4:4 and grey count as kYuv, as does AV_PIX_FMT_NONE.
  const std::pair<AVPixelFormat, AvsFormat> cases[] = {
      {AV_PIX_FMT_YUV420P, AvsFormat::kYuv420},  {AV_PIX_FMT_YUV420P10LE, AvsFormat::kYuv420},
      {AV_PIX_FMT_NV12, AvsFormat::kYuv420},     {AV_PIX_FMT_YUV410P, AvsFormat::kYuv420},
      {AV_PIX_FMT_YUV422P, AvsFormat::kYuv},     {AV_PIX_FMT_YUYV422, AvsFormat::kYuv},
      {AV_PIX_FMT_YUV444P16LE, AvsFormat::kYuv}, {AV_PIX_FMT_GRAY8, AvsFormat::kYuv},
      {AV_PIX_FMT_BGR0, AvsFormat::kRgb},        {AV_PIX_FMT_RGB24, AvsFormat::kRgb},
      {AV_PIX_FMT_GBRP, AvsFormat::kRgb},        {AV_PIX_FMT_NONE, AvsFormat::kYuv},
  };
  for (const auto& [pixelFormat, family] : cases) {
    EXPECT_EQ(avsFormatOf(pixelFormat), family) << pixelFormat;
  }
}

// The name is known before the input is opened, the picture only after: the
// tool checks each as soon as it can.
TEST(AvsScript, TheInputsNameAndItsPictureAreCheckedApart) {
  const std::string badName = "/v/a.mkv\"";
  const std::string nameProblem = avsInputProblem(badName, "/v/x.avs");
  // Any message will do at this point; the exact wording is checked with the refused inputs above.
  EXPECT_NE(nameProblem, "");
  EXPECT_EQ(avsInputProblem("/v/a.mkv", "/v/x.avs"), "");
  EXPECT_EQ(avsPictureProblem(575, AvsFormat::kYuv420),
            "AviSynth cannot hold a 4:2:0 picture of 575 lines (an odd number)");
  // The same 575 lines pass as RGB, so the height alone is not what is refused.
  EXPECT_EQ(avsPictureProblem(575, AvsFormat::kRgb), "");
  // Both wrong: the name is told first.
  EXPECT_EQ(avsScriptProblem(badName, "/v/x.avs", 575, AvsFormat::kYuv420), nameProblem);
  EXPECT_EQ(avsScriptProblem("/v/a.mkv", "/v/x.avs", 575, AvsFormat::kYuv420),
            avsPictureProblem(575, AvsFormat::kYuv420));
}

// The name checked is the one the script holds: a relative input is named
// from the script's folder, which can put a double quote at its start, or
// move one away from it.
TEST(AvsScript, TheNameCheckedIsTheOneWritten) {
  // The leading ./ goes when the name is written from the script's folder, which leaves the quote
  // as the first character.
  EXPECT_EQ(avsInputProblem("./\"start.mp4", "s.avs"),
            "an AviSynth script cannot name the input \"start.mp4 (a control character, or "
            "double quotes at its ends or three in a row)");
  // From sub the name becomes ../"start.mp4, so the quote is no longer at an end and the input is
  // accepted.
  EXPECT_EQ(avsInputProblem("\"start.mp4", "sub/t.avs"), "");
  AvsScriptPlan plan;
  avsScriptFrame(plan, 0);
  std::string error;
  const std::string script =
      avsScriptText(plan, "sub/t.avs", "\"start.mp4", 576, AvsFormat::kYuv420, error);
  EXPECT_EQ(error, "");
  // The script must hold that same rewritten name, between triple quotes because of the quote
  // inside it.
  EXPECT_NE(script.find("LWLibavVideoSource(\"\"\"../\"start.mp4\"\"\")"), std::string::npos)
      << script;
}

}  // namespace
}  // namespace kelbrin::tool
