#pragma once
// A complete AviSynth script that rebuilds the repaired video from its input:
// the source, the `normal` clip and the field-shifted clips the run took
// frames from, one Trim per segment, the last one included, and `return
// last`. Intended calls:
//
//   avsScriptProblem(input, height, format)  // before the run: empty, or why no script
//   AvsScriptPlan plan;                      // once per run
//   avsScriptFrame(plan, choice, lost);      // per frame, in order from frame 0
//   avsScriptText(plan, path, input, height, format, error)  // at the end: the file's text
//
// The field-shifted clips are in the source's own format (AviSynth's fields
// are picture lines whatever the storage order): `perverse` takes every
// frame's odd picture lines (the bottom field) from the frame before,
// `perverse_top` its even ones (the top field); an odd height gets one line
// added for the shift. Frame 0 of each is the frame as it came (the filter
// interpolates the lines it has no previous frame for); the script says so
// where it matters.
//
// A frame the decoder lost is no frame of the source filter's either: the
// script repeats the frame before in both clips where the tool repeated its
// last output, so that the frames are numbered as the tool numbered them.

#include <cstdint>
#include <string>
#include <vector>

#include "tools/kelbrin/decide/segments.h"

namespace kelbrin::tool {

// The segment log's state (script/segment_log.h) of the clip a choice is
// taken from: 0 normal, 1 perverse (the bottom field from the frame before),
// 2 perverse_top (the top field).
uint8_t segmentStateOf(uint8_t choice);

// What the script needs to know of the source's pixel format.
enum class AvsFormat : uint8_t {
  kRgb,     // packed RGB (RGB32, RGB24, RGB64)
  kYuv,     // YUV without vertical chroma subsampling: 4:4:4, 4:2:2, 4:1:1, Y8 (YV24, YV16, YUY2)
  kYuv420,  // chroma on every other line, 4:2:0 at any depth (YV12): only even heights
};

// The family of an FFmpeg pixel format (an AVPixelFormat value); formats FFmpeg
// does not know count as kYuv.
AvsFormat avsFormatOf(int avPixelFormat);

using AvsSegment = Segment;  // its choice names the clip it comes from

// Frames first..last lost by the decoder, each a repeat of the frame before.
struct AvsLostRun {
  int64_t first;
  int64_t last;
};

struct AvsScriptPlan {
  std::vector<AvsSegment> segments;  // one per run of equal states
  std::vector<AvsLostRun> lost;      // in frame order
  int64_t frames = 0;                // the tool's, the lost ones included
  int64_t lostFrames = 0;
};

// Records the next frame's decided choice (core/lookahead_decision.h). A
// lost frame repeats the output before it, so it joins the segment of the
// frame before, whatever its choice.
void avsScriptFrame(AvsScriptPlan& plan, uint8_t choice, bool lost = false);

// Why no script at `scriptPath` can be written for this input, or empty: a
// path an AviSynth string cannot hold as the script names it (avsInputProblem,
// known before the input is opened), or a picture AviSynth cannot hold
// (avsPictureProblem).
std::string avsScriptProblem(const std::string& inputPath, const std::string& scriptPath,
                             int32_t height, AvsFormat format);
std::string avsInputProblem(const std::string& inputPath, const std::string& scriptPath);
std::string avsPictureProblem(int32_t height, AvsFormat format);

// The script's text, or empty with `error` set (the reasons above, or no
// frames). A relative input path is written relative to the script's folder,
// against which AviSynth resolves it.
std::string avsScriptText(const AvsScriptPlan& plan, const std::string& scriptPath,
                          const std::string& inputPath, int32_t height, AvsFormat format,
                          std::string& error);

}  // namespace kelbrin::tool
