// The plug-in's entry point and the Repair filter's creation: its arguments,
// checked as the tool checks its options, and the nodes it makes.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/clip_decisions.h"
#include "core/lookahead_decision.h"
#include "core/shift_settings.h"
#include "script/stats_table.h"
#include "vapoursynth/repair.h"

namespace kelbrin::vs {
namespace {

constexpr int kPluginVersion = (2 << 16) | 0;

struct Arguments {
  ClipMode mode;
  char* statsPath;  // table mode: the tool's statistics (owned)
  ShiftSettings settings;
  int32_t orderParity;  // -1: not given
};

struct Message {
  char text[768];
};

// An argument given as data, as a NUL-terminated copy; false when absent.
bool dataArgument(const VSMap* in, const char* key, char*& copy, const VSAPI* api) {
  int error = peSuccess;
  const char* data = api->mapGetData(in, key, 0, &error);
  if (error != peSuccess || !data) return false;
  const int size = api->mapGetDataSize(in, key, 0, &error);
  copy = new (std::nothrow) char[size > 0 ? size + 1 : 1];
  if (!copy) return true;
  if (size > 0) std::memcpy(copy, data, static_cast<size_t>(size));
  copy[size > 0 ? size : 0] = '\0';
  return true;
}

// The integer arguments, in the order they are checked.
struct IntArgument {
  const char* key;
  int64_t low, high;
  const char* range;
  bool pluginOnly;  // a setting of the plug-in's rule
};
const IntArgument kIntArguments[] = {
    {"engage", kLowestThreshold, kHighestThreshold, "100 to 255", true},
    {"revert", kLowestThreshold, kHighestThreshold, "100 to 255", true},
    {"start_shifted", 0, 1, "0 or 1", true},
    {"order", 0, 1, "1 (top field first) or 0 (bottom field first)", false},
};
constexpr size_t kIntArgumentCount = sizeof kIntArguments / sizeof kIntArguments[0];

// Those given into `values` (kept where not given); false with the message.
bool readInts(const VSMap* in, ClipMode mode, int64_t* values, Message& message, const VSAPI* api) {
  for (size_t i = 0; i < kIntArgumentCount; ++i) {
    const IntArgument& a = kIntArguments[i];
    int error = peSuccess;
    const int64_t v = api->mapGetInt(in, a.key, 0, &error);
    if (error != peSuccess) continue;
    if (a.pluginOnly && mode != ClipMode::kPlugin) {
      std::snprintf(message.text, sizeof message.text,
                    "Repair: %s is a setting of the plug-in's decision: it needs mode=\"plugin\"",
                    a.key);
      return false;
    }
    if (v < a.low || v > a.high) {
      std::snprintf(message.text, sizeof message.text, "Repair: %s must be %s (got %lld)", a.key,
                    a.range, static_cast<long long>(v));
      return false;
    }
    values[i] = v;
  }
  return true;
}

// The mode from `mode` and `stats` (each null when not given); false with
// the message.
bool readMode(const char* mode, const char* stats, ClipMode& out, Message& message) {
  out = stats ? ClipMode::kTable : ClipMode::kAuto;
  if (!mode) return true;
  if (std::strcmp(mode, "plugin") == 0) {
    out = ClipMode::kPlugin;
  } else if (std::strcmp(mode, "auto") != 0) {
    std::snprintf(message.text, sizeof message.text,
                  "Repair: mode must be \"auto\" or \"plugin\" (got \"%.200s\")", mode);
    return false;
  }
  if (stats) {
    std::snprintf(message.text, sizeof message.text,
                  "Repair: stats and mode: give one of them (stats repeats the decisions the "
                  "tool wrote there)");
    return false;
  }
  return true;
}

// The arguments but the clip; false with the message. statsPath is set only
// on success.
bool readArguments(const VSMap* in, Arguments& args, Message& message, const VSAPI* api) {
  args.statsPath = nullptr;
  char* mode = nullptr;
  char* stats = nullptr;
  const bool modeGiven = dataArgument(in, "mode", mode, api);
  const bool statsGiven = dataArgument(in, "stats", stats, api);
  int64_t values[kIntArgumentCount] = {kDefaultThreshold, kDefaultThreshold, 0, -1};
  bool ok = (!modeGiven || mode) && (!statsGiven || stats);
  if (!ok) std::snprintf(message.text, sizeof message.text, "Repair: out of memory");
  ok = ok && readMode(mode, stats, args.mode, message) &&
       readInts(in, args.mode, values, message, api);
  delete[] mode;
  if (!ok) {
    delete[] stats;
    return false;
  }
  resetToDefaults(args.settings);
  args.settings.engageThreshold = static_cast<int32_t>(values[0]);
  args.settings.revertThreshold = static_cast<int32_t>(values[1]);
  args.settings.startShifted = static_cast<uint8_t>(values[2]);
  // Top field first: the previous frame gives the bottom field (parity 1).
  args.orderParity = static_cast<int32_t>(values[3]);
  args.statsPath = stats;
  return true;
}

// The clip's format and size, which must be constant and of a kind the
// repair takes.
bool checkClip(const VSVideoInfo& info, PictureKind& kind, Message& message, const VSAPI* api) {
  if (info.format.colorFamily == cfUndefined || info.width <= 0 || info.height <= 0) {
    std::snprintf(message.text, sizeof message.text,
                  "Repair: clip: a clip whose format or size changes is not supported");
    return false;
  }
  if (!kindOfFormat(info.format, kind)) {
    char name[64] = "unnamed";
    api->getVideoFormatName(&info.format, name);
    std::snprintf(message.text, sizeof message.text,
                  "Repair: clip: format %s is not supported (integer YUV 4:2:0, 4:2:2 or "
                  "4:4:4, Gray or planar RGB of 8 to 16 bits)",
                  name);
    return false;
  }
  if (info.numFrames <= 0) {
    std::snprintf(message.text, sizeof message.text, "Repair: clip: it has no frames");
    return false;
  }
  return true;
}

// The shared record and its decisions; null with the message.
RepairClip* newClip(VSNode* source, const VSVideoInfo& info, PictureKind kind,
                    const Arguments& args, Message& message) {
  const size_t frames = static_cast<size_t>(info.numFrames);
  StatsRow* rows = nullptr;
  uint8_t* entries = nullptr;
  if (args.mode == ClipMode::kTable) {
    rows = new (std::nothrow) StatsRow[frames];
    entries = new (std::nothrow) uint8_t[2 * frames];
    char error[512] = "";
    if (!rows || !entries) {
      std::snprintf(message.text, sizeof message.text, "Repair: out of memory");
      delete[] rows;
      delete[] entries;
      return nullptr;
    }
    if (!loadStatsTable(args.statsPath, rows, info.numFrames, error, sizeof error)) {
      std::snprintf(message.text, sizeof message.text, "Repair: stats: %s", error);
      delete[] rows;
      delete[] entries;
      return nullptr;
    }
    for (size_t k = 0; k < frames; ++k) {
      entries[k] = rows[k].choice;
      entries[frames + k] = rows[k].kind;
    }
  }
  RepairClip* clip = new (std::nothrow) RepairClip;
  ClipDecisions* decisions = clip
                                 ? createClipDecisions(args.mode, info.numFrames, args.settings,
                                                       lateFieldOfParity(args.orderParity), entries,
                                                       entries ? entries + frames : nullptr)
                                 : nullptr;
  delete[] rows;
  delete[] entries;
  if (!decisions) {
    delete clip;
    std::snprintf(message.text, sizeof message.text, "Repair: out of memory");
    return nullptr;
  }
  clip->references.store(1);
  clip->mode = args.mode;
  clip->decisions = decisions;
  clip->source = source;
  clip->info = info;
  clip->kind = kind;
  clip->orderParity = args.orderParity;
  clip->settings = args.settings;
  return clip;
}

// Auto mode's source behind a cache of Repair's own (taking the reference
// to `source`). It asks for frames n - 1 and n again a window after it
// measured them; a source's own cache, sized for filters that ask for each
// frame about once, has dropped them by then, and a decoder seeks back and
// decodes again (at 1080p H.264 that took Repair from 100 frames a second
// to 1). The cache holds the span each output frame reaches back over and
// the frames the other threads are working on (counted up to 16, so that a
// many-core machine does not hold hundreds of frames); with less than twice
// that the core still dropped some.
VSNode* cachedSource(VSNode* source, const VSVideoInfo& info, VSCore* core, const VSAPI* api) {
  VSFilterDependency dep{source, rpStrictSpatial};
  VSNode* cached = api->createVideoFilter2("RepairSource", &info, getSourceFrame, freeSource,
                                           fmParallel, &dep, 1, source, core);
  if (!cached) {
    api->freeNode(source);
    return nullptr;
  }
  VSCoreInfo about{};
  api->getCoreInfo(core, &about);
  const int frames = 2 * (kDecisionLag + 2 + std::clamp(about.numThreads, 1, 16));
  api->setCacheOptions(cached, 1, frames, frames);
  return cached;
}

void createRepair(const VSMap* in, VSMap* out, void*, VSCore* core, const VSAPI* api) {
  Message message{};
  int error = peSuccess;
  VSNode* source = api->mapGetNode(in, "clip", 0, &error);
  if (error != peSuccess || !source) {
    api->mapSetError(out, "Repair: clip: a video clip is needed");
    return;
  }
  const VSVideoInfo info = *api->getVideoInfo(source);
  Arguments args{};
  PictureKind kind = PictureKind::kYuv;
  if (!readArguments(in, args, message, api) || !checkClip(info, kind, message, api)) {
    delete[] args.statsPath;
    api->freeNode(source);
    api->mapSetError(out, message.text);
    return;
  }
  if (args.mode == ClipMode::kAuto) source = cachedSource(source, info, core, api);
  if (!source) {
    delete[] args.statsPath;
    api->mapSetError(out, "Repair: the source's cache could not be made");
    return;
  }
  RepairClip* clip = newClip(source, info, kind, args, message);
  delete[] args.statsPath;
  if (!clip) {
    api->freeNode(source);
    api->mapSetError(out, message.text);
    return;
  }
  RepairInstance* instance = new (std::nothrow) RepairInstance{clip, nullptr};
  if (!instance) {
    releaseClip(clip, api);
    api->mapSetError(out, "Repair: out of memory");
    return;
  }
  VSFilterDependency deps[2] = {{source, rpGeneral}, {nullptr, rpGeneral}};
  int depCount = 1;
  if (args.mode == ClipMode::kPlugin) {
    const VSVideoInfo chunkInfo = chunkInfoOf(info);
    clip->references.fetch_add(1);
    instance->chunks = api->createVideoFilter2("RepairMeasure", &chunkInfo, getChunkFrame,
                                               freeChunks, fmParallel, deps, 1, clip, core);
    if (!instance->chunks) {
      clip->references.fetch_sub(1);
      freeRepair(instance, core, api);
      api->mapSetError(out, "Repair: the measuring node could not be made");
      return;
    }
    deps[depCount++] = VSFilterDependency{instance->chunks, rpGeneral};
  }
  api->createVideoFilter(out, "Repair", &info, getRepairedFrame, freeRepair, fmParallel, deps,
                         depCount, instance, core);
}

}  // namespace
}  // namespace kelbrin::vs

extern "C"
#ifdef _WIN32
    __declspec(dllexport)
#else
    __attribute__((visibility("default")))
#endif
        void VapourSynthPluginInit2(kelbrin::vs::VSPlugin* plugin,
                                    const kelbrin::vs::VSPLUGINAPI* vspapi) {
  using namespace kelbrin::vs;
  vspapi->configPlugin("org.kelbrin.kelbrin", "kelbrin", "Kelbrin: field-shifted PAL film repair",
                       kPluginVersion, VAPOURSYNTH_API_VERSION, 0, plugin);
  vspapi->registerFunction("Repair",
                           "clip:vnode;"
                           "mode:data:opt;"
                           "stats:data:opt;"
                           "engage:int:opt;"
                           "revert:int:opt;"
                           "start_shifted:int:opt;"
                           "order:int:opt;",
                           "clip:vnode;", createRepair, nullptr, plugin);
}
