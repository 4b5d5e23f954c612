#include "tools/kelbrin/reports/avs_script.h"

#include <cctype>
#include <climits>
#include <filesystem>
#include <system_error>

#include "core/lookahead_decision.h"
#include "script/segment_log.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace kelbrin::tool {
namespace {

namespace fs = std::filesystem;

bool endsWithAvi(const std::string& path) {
  if (path.size() < 4) return false;
  std::string tail = path.substr(path.size() - 4);
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".avi";
}

// An AviSynth string literal that holds `s`, or empty when none can. Plain
// strings have no escapes (backslashes are literal) and end at the next double
// quote; triple-quoted ones may hold double quotes, but not three in a row and
// not one at either end, where it would run into the delimiter.
std::string avsString(const std::string& s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F) return "";
  }
  if (s.find('"') == std::string::npos) return '"' + s + '"';
  if (s.find("\"\"\"") != std::string::npos || s.front() == '"' || s.back() == '"') return "";
  return "\"\"\"" + s + "\"\"\"";
}

// The input as the script names it: an absolute path as given; a relative one
// relative to the script's folder, which AviSynth resolves it against.
std::string inputAsSeenFromScript(const std::string& inputPath, const std::string& scriptPath) {
  const fs::path input(inputPath);
  if (input.is_absolute()) return inputPath;
  std::error_code ec;
  // Both folders with their links resolved, so the relative path walks the
  // folders that are really there.
  const fs::path inputFolder = fs::weakly_canonical(fs::absolute(input, ec).parent_path(), ec);
  if (ec) return inputPath;
  const fs::path scriptFolder =
      fs::weakly_canonical(fs::absolute(fs::path(scriptPath), ec).parent_path(), ec);
  if (ec) return inputPath;
  const fs::path relative = (inputFolder / input.filename()).lexically_relative(scriptFolder);
  return relative.empty() ? inputPath : relative.generic_string();
}

// The clip taking field `parity` from the frame before. DoubleWeave pairs
// each field with the next one in time: with the top field first
// (AssumeTFF) the odd frames it makes are a frame's bottom field with the
// next frame's top field, so after DuplicateFrame(0) frame n is frame n's
// top field with frame n - 1's bottom field; with the bottom field first it
// takes the top field from the frame before. An odd number of lines is made
// even for the weave with a line where the other field would lack one.
std::string shiftedClip(int32_t parity, bool odd, const std::string& lines) {
  const char* name = parity == 1 ? "perverse" : "perverse_top";
  const char* what = parity == 1 ? "each frame's even lines (the top field) with the previous "
                                   "frame's odd ones"
                                 : "each frame's odd lines (the bottom field) with the previous "
                                   "frame's even ones";
  std::string t = std::string("# ") + what + "\n# (line 0 at the top)";
  if (!odd) {
    t += ".\n";
    t += std::string(name) +
         " = normal.DuplicateFrame(0).AssumeTFF().DoubleWeave().SelectOdd() \\\n";
    t += std::string(parity == 1 ? "" : "    ") + "                 .Trim(0, -normal.FrameCount)\n";
    if (parity == 0) {
      t.replace(t.find(".AssumeTFF()"), 12, ".AssumeBFF()");
    }
    return t;
  }
  t += ". " + lines +
       " lines are an odd number: one line is added for the\n# shift and removed after it.\n";
  // The line goes where it makes the field taken from the frame before the
  // odd lines of the even picture: at the top for the top field, at the
  // bottom for the bottom field.
  const std::string add = parity == 1 ? "AddBorders(0, 0, 0, 1)" : "AddBorders(0, 1, 0, 0)";
  const std::string crop = parity == 1 ? "Crop(0, 0, 0, -1)" : "Crop(0, 1, 0, 0)";
  t += std::string(name) + " = normal." + add + ".DuplicateFrame(0).AssumeTFF().DoubleWeave() \\\n";
  t += std::string(parity == 1 ? "" : "    ") +
       "                 .SelectOdd().Trim(0, -normal.FrameCount)." + crop + "\n";
  return t;
}

const char* formatName(AvsFormat format) {
  switch (format) {
    case AvsFormat::kRgb:
      return "RGB";
    case AvsFormat::kYuv:
      return "YUV";
    case AvsFormat::kYuv420:
      return "YUV 4:2:0";
  }
  return "";
}

// The frames the decoder lost, each repeated from the frame before in both
// clips. The calls go in frame order: each inserts a frame, so the number of
// the next one is already the tool's.
std::string repeatsOfLostFrames(const AvsScriptPlan& plan, const std::vector<uint8_t>& clips) {
  std::string t = "# The decoder lost " + std::to_string(plan.lostFrames) +
                  (plan.lostFrames == 1 ? " frame" : " frames") +
                  ", which kelbrin filled with the frame before; the same here, in\n"
                  "# both clips, so that the frames are numbered as kelbrin numbered them\n"
                  "# (DuplicateFrame(n) repeats frame n as frame n + 1).\n"
                  "function KelbrinRepeatLost(clip c) {\n"
                  "  return c";
  int calls = 0;
  for (const AvsLostRun& run : plan.lost) {
    for (int64_t n = run.first; n <= run.last; ++n) {
      if (calls > 0 && calls % 6 == 0) t += " \\\n         ";
      t += ".DuplicateFrame(" + std::to_string(n - 1) + ")";
      ++calls;
    }
  }
  t += "\n}\n";
  for (const uint8_t choice : clips) {
    const char* name = segmentLabel(segmentStateOf(choice));
    t += std::string(name) + " = KelbrinRepeatLost(" + name + ")\n";
  }
  return t;
}

}  // namespace

uint8_t segmentStateOf(uint8_t choice) {
  return choice == kBottomFromBefore ? 1 : choice == kTopFromBefore ? 2 : 0;
}

AvsFormat avsFormatOf(int avPixelFormat) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(avPixelFormat));
  if (!d) return AvsFormat::kYuv;
  if (d->flags & AV_PIX_FMT_FLAG_RGB) return AvsFormat::kRgb;
  return d->log2_chroma_h > 0 ? AvsFormat::kYuv420 : AvsFormat::kYuv;
}

void avsScriptFrame(AvsScriptPlan& plan, uint8_t choice, bool lost) {
  uint8_t s = choice;
  // Losses are found between decoded frames, so there is always a frame
  // before to repeat.
  if (lost && !plan.segments.empty()) {
    s = plan.segments.back().choice;
    if (!plan.lost.empty() && plan.lost.back().last == plan.frames - 1) {
      plan.lost.back().last = plan.frames;
    } else {
      plan.lost.push_back(AvsLostRun{plan.frames, plan.frames});
    }
    ++plan.lostFrames;
  }
  extendSegments(plan.segments, s, FrameKind::kFilm, plan.frames);
  ++plan.frames;
}

std::string avsInputProblem(const std::string& inputPath, const std::string& scriptPath) {
  if (inputPath.empty()) return "no input file for the script to read";
  // The string the script holds is the name as seen from its folder.
  const std::string named = inputAsSeenFromScript(inputPath, scriptPath);
  if (avsString(named).empty()) {
    return "an AviSynth script cannot name the input " + named +
           " (a control character, or double quotes at its ends or three in a row)";
  }
  return "";
}

std::string avsPictureProblem(int32_t height, AvsFormat format) {
  if (height <= 0) return "the picture has no lines";
  if (format == AvsFormat::kYuv420 && height % 2 != 0) {
    return "AviSynth cannot hold a 4:2:0 picture of " + std::to_string(height) +
           " lines (an odd number)";
  }
  return "";
}

std::string avsScriptProblem(const std::string& inputPath, const std::string& scriptPath,
                             int32_t height, AvsFormat format) {
  const std::string problem = avsInputProblem(inputPath, scriptPath);
  return problem.empty() ? avsPictureProblem(height, format) : problem;
}

std::string avsScriptText(const AvsScriptPlan& plan, const std::string& scriptPath,
                          const std::string& inputPath, int32_t height, AvsFormat format,
                          std::string& error) {
  error = avsScriptProblem(inputPath, scriptPath, height, format);
  if (error.empty() && plan.frames == 0) error = "no frames to rebuild";
  if (error.empty() && plan.frames - 1 > INT32_MAX) error = "more frames than a Trim can name";
  if (!error.empty()) return "";

  const std::string source = avsString(inputAsSeenFromScript(inputPath, scriptPath));
  const std::string frames = std::to_string(plan.frames);
  const std::string lines = std::to_string(height);
  const bool odd = height % 2 != 0;
  std::string t;
  t += "# kelbrin: the repaired video rebuilt from its source, " + frames + " frames in " +
       std::to_string(plan.segments.size()) +
       (plan.segments.size() == 1 ? " segment.\n" : " segments.\n");
  t += "# LWLibavVideoSource (L-SMASH Works, in AviSynth+ on Windows and Linux) reads every\n"
       "# frame, frame-accurately, as kelbrin did.\n";
  t += "normal = LWLibavVideoSource(" + source + ")\n";
  if (endsWithAvi(inputPath)) {
    t += "# In AviSynth+ on Windows, AviSource reads .avi files too:\n";
    t += "# normal = AviSource(" + source + ")\n";
  }
  // A check that fails says what it found.
  const std::string sourceFrames = std::to_string(plan.frames - plan.lostFrames);
  t += "Assert(normal.FrameCount == " + sourceFrames +
       ", \"kelbrin: the source gives \" + String(normal.FrameCount) + \" frames; the script was "
       "made for " +
       sourceFrames +
       (plan.lostFrames > 0
            ? " (" + frames + " with the " + std::to_string(plan.lostFrames) + " the decoder lost)"
            : std::string()) +
       "\")\n";
  t += "Assert(normal.Height == " + lines +
       ", \"kelbrin: the source gives \" + String(normal.Height) + \" lines; the script was made "
       "for " +
       lines + "\")\n";
  // The field-shifted clips the segments take frames from.
  std::vector<uint8_t> clips = {kAsItCame};
  for (const uint8_t choice : {kBottomFromBefore, kTopFromBefore}) {
    for (const AvsSegment& s : plan.segments) {
      if (s.choice != choice) continue;
      clips.push_back(choice);
      break;
    }
  }
  if (clips.size() > 1) {
    t += std::string("# The field-shifted video in the source's own format (") +
         formatName(format) + "; fields are picture\n# lines in every format):\n";
  }
  for (size_t i = 1; i < clips.size(); ++i) t += shiftedClip(parityOfChoice(clips[i]), odd, lines);
  if (!plan.lost.empty()) t += repeatsOfLostFrames(plan, clips);
  t += "last = BlankClip(normal, length=0)  # the segments follow it\n";
  for (const AvsSegment& s : plan.segments) {
    if (s.first == 0 && s.choice != kAsItCame) {
      t += "# Frame 0 has no previous frame: here it is the frame as it came, where kelbrin's\n"
           "# own output fills the lines a previous frame would give from the lines around them.\n";
    }
    char line[64];
    const int n = formatTrim(line, sizeof line, segmentStateOf(s.choice),
                             static_cast<int32_t>(s.first), static_cast<int32_t>(s.last));
    t.append(line, static_cast<size_t>(n));
  }
  t += "return last\n";
  return t;
}

}  // namespace kelbrin::tool
