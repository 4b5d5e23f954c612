#pragma once
// A host of the tests' own for the plug-in: it defines the host functions
// the plug-in imports (only those, in a library of the host's SONAME that the
// plug-in binds to), keeps frames and clips in memory as the host documents
// them (packed RGB bottom-up, planar RGB stored G, B, R, planes by id), loads
// the plug-in and calls the functions it registers.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "avisynth/avs_abi.h"

// On Windows the stand-in is AviSynth.dll, and exports what it defines.
#if defined(_WIN32) && defined(KELBRIN_STAND_IN_BUILD)
#define STAND_IN_API __declspec(dllexport)
#elif defined(_WIN32)
#define STAND_IN_API __declspec(dllimport)
#else
#define STAND_IN_API
#endif

namespace avs_test {

// A picture's samples by channel, in image coordinates (row 0 the top):
// YUV Y, U, V; gray Y; RGB (planar or packed) R, G, B.
using SampleFn = std::function<uint32_t(int32_t frame, int32_t channel, int32_t x, int32_t y)>;

STAND_IN_API AVS_ScriptEnvironment* createEnvironment(int version);
STAND_IN_API void deleteEnvironment(AVS_ScriptEnvironment* env);

// Opens the plug-in and calls its entry point; false with the reason.
STAND_IN_API bool loadPlugin(AVS_ScriptEnvironment* env, const std::string& path,
                             std::string& result);
// The parameters a registered function declared ("" if none is registered).
STAND_IN_API std::string registeredParams(AVS_ScriptEnvironment* env, const char* name);

// Counts what a source was asked for.
struct SourceCounters {
  std::atomic<int32_t> live{0};  // its frames alive now
  std::atomic<int32_t> peakLive{0};
  std::atomic<int32_t> requests{0};
};

struct SourceOptions {
  SampleFn sample;
  // _FieldBased per frame (no entry: unset); every frame also carries
  // StandInFrame = its number.
  std::function<bool(int32_t frame, int64_t& fieldBased)> fieldBased;
  int32_t failAt = -1;  // this frame fails with an error
  SourceCounters* counters = nullptr;
};

// A new clip (one reference, the caller's).
STAND_IN_API AVS_Clip* newSource(const AVS_VideoInfo& vi, const SourceOptions& options);
STAND_IN_API AVS_VideoInfo videoInfo(uint32_t pixelType, int32_t width, int32_t height,
                                     int32_t frames);

struct NamedArg {
  std::string name;  // "" for the clip
  AVS_Value value;
};
// Calls a registered function as a script would, arguments by name.
STAND_IN_API AVS_Value invoke(AVS_ScriptEnvironment* env, const char* name,
                              const std::vector<NamedArg>& args);
// A clip value's clip (another reference), or null.
STAND_IN_API AVS_Clip* clipOf(AVS_Value value);
STAND_IN_API void releaseValue(AVS_Value value);
// The filter's answer to a cache hint.
STAND_IN_API int cacheHint(AVS_Clip* clip, int hint);

// Reading frames back: channels and their sizes, samples in image
// coordinates, properties.
STAND_IN_API int32_t channelCount(const AVS_VideoInfo& vi);
STAND_IN_API int32_t channelWidth(const AVS_VideoInfo& vi, int32_t channel);
STAND_IN_API int32_t channelHeight(const AVS_VideoInfo& vi, int32_t channel);
STAND_IN_API uint32_t sampleOf(const AVS_VideoFrame* frame, const AVS_VideoInfo& vi,
                               int32_t channel, int32_t x, int32_t y);
STAND_IN_API bool intProperty(const AVS_VideoFrame* frame, const char* key, int64_t& value);
STAND_IN_API bool floatProperty(const AVS_VideoFrame* frame, const char* key, double& value);
STAND_IN_API bool dataProperty(const AVS_VideoFrame* frame, const char* key, std::string& value);
// Every plane's rows and every property, for comparing frames.
STAND_IN_API std::string frameDigest(const AVS_VideoFrame* frame, bool withProperties = true);
// Whether the bytes past each row are as the frame was made.
STAND_IN_API bool paddingIntact(const AVS_VideoFrame* frame);

}  // namespace avs_test
