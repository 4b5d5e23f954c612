#pragma once
// The real host's library, opened at run time from the kit's prefix
// (scripts/hosts.sh, or KELBRIN_HOSTS) with no header and no link-time
// dependency, and a source function of the tests' own that serves frames
// from memory.

#include <cstdint>
#include <string>
#include <vector>

#include "avisynth/avs_abi.h"

namespace avs_real {

struct Host {
  bool present = false;  // the kit is there
  bool ok = false;       // and the host opened
  std::string why;       // otherwise: why
  std::string prefix;
#define KELBRIN_HOST_FUNCTION(name) decltype(&::name) name = nullptr;
  KELBRIN_HOST_FUNCTION(avs_create_script_environment)
  KELBRIN_HOST_FUNCTION(avs_delete_script_environment)
  KELBRIN_HOST_FUNCTION(avs_get_error)
  KELBRIN_HOST_FUNCTION(avs_invoke)
  KELBRIN_HOST_FUNCTION(avs_take_clip)
  KELBRIN_HOST_FUNCTION(avs_get_video_info)
  KELBRIN_HOST_FUNCTION(avs_release_value)
  KELBRIN_HOST_FUNCTION(avs_release_clip)
  KELBRIN_HOST_FUNCTION(avs_clip_get_error)
  KELBRIN_HOST_FUNCTION(avs_get_frame)
  KELBRIN_HOST_FUNCTION(avs_release_video_frame)
  KELBRIN_HOST_FUNCTION(avs_get_read_ptr_p)
  KELBRIN_HOST_FUNCTION(avs_get_write_ptr_p)
  KELBRIN_HOST_FUNCTION(avs_get_pitch_p)
  KELBRIN_HOST_FUNCTION(avs_get_row_size_p)
  KELBRIN_HOST_FUNCTION(avs_get_height_p)
  KELBRIN_HOST_FUNCTION(avs_get_frame_props_ro)
  KELBRIN_HOST_FUNCTION(avs_prop_get_int)
  KELBRIN_HOST_FUNCTION(avs_prop_get_float)
  KELBRIN_HOST_FUNCTION(avs_prop_get_data)
  KELBRIN_HOST_FUNCTION(avs_add_function)
  KELBRIN_HOST_FUNCTION(avs_new_c_filter)
  KELBRIN_HOST_FUNCTION(avs_set_to_clip)
  KELBRIN_HOST_FUNCTION(avs_new_video_frame_a)
#undef KELBRIN_HOST_FUNCTION
};

// The host, opened once per process.
const Host& host();

// Frames in memory as FFmpeg's raw video of `pixFmt` lays them out, served
// as `pixelType` by the source function KelbrinTestSource(index).
struct RawClip {
  std::string pixFmt;
  uint32_t pixelType;
  int32_t width, height, frames;
  std::vector<uint8_t> bytes;
  int32_t length = 0;  // frames served, the stored ones over and over (0: frames)
  size_t frameBytes() const { return frames > 0 ? bytes.size() / frames : 0; }
};

// An environment with the plug-in loaded and KelbrinTestSource registered
// over `clips` (which outlive it).
struct Script {
  AVS_ScriptEnvironment* env = nullptr;
  std::string error;
  explicit Script(const std::vector<RawClip>* clips);
  ~Script();
  // The clip the script's text evaluates to (one reference), or null with
  // the error.
  AVS_Clip* eval(const std::string& text);
};

// The plug-in's frames compared byte for byte: every plane's rows (by plane
// id) and the properties it sets.
std::string digestOf(AVS_ScriptEnvironment* env, const AVS_VideoFrame* frame, uint32_t pixelType,
                     bool withProperties = true);

// The host's own source of a field-shifted picture, as Expr's expression:
// frames 10 .. 39 carry the rows of parity `early` (1: the bottom rows, 0:
// the top ones) of the next film picture, a square moving five pixels a
// picture, in samples of the clip's depth; the other field is late.
std::string fieldShiftedExpr(int early = 1);

// Script lines that load AviSynth+'s loader for VirtualDub plug-ins from the
// kit and Kelbrin.vdf through it as KelbrinVdf(); empty, with `why`, where
// there is no loader (Windows builds only).
std::string loaderScript(std::string& why);

// Frames per second of frames 0 .. frames - 1 of the script's clip, asked
// for in order; 0 on an error, printed.
double framesPerSecond(Script& script, const std::string& text, int32_t frames);

// The picture as FFmpeg's raw frame of the format lays it out.
std::vector<uint8_t> rawOf(const AVS_VideoFrame* frame, const RawClip& like);

}  // namespace avs_real
