// The plug-in's entry point and the Repair filter's creation: its arguments,
// checked as the tool checks its options, and the nodes it makes.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include <cstdlib>

#include "core/clip_repair.h"
#include "core/lookahead_decision.h"
#include "core/repair_arguments.h"
#include "core/stats_table.h"
#include "vapoursynth/repair.h"

namespace kelbrin::vs {
namespace {

constexpr int kPluginVersion = (2 << 16) | 0;

struct Message {
  char text[768];
};

// The arguments given as data, as NUL-terminated copies (owned).
struct Texts {
  char* copy[kRepairArgumentCount] = {};
  ~Texts() {
    for (char* c : copy) delete[] c;
  }
};

// The arguments but the clip; false with the message. `texts` keeps the
// text the options point to.
bool readArguments(const VSMap* in, RepairOptions& options, Texts& texts, Message& message,
                   const VSAPI* api) {
  GivenArguments given{};
  for (int32_t i = 0; i < kRepairArgumentCount; ++i) {
    const RepairArgumentRule& rule = kRepairArguments[i];
    int error = peSuccess;
    if (rule.type != ArgumentType::kText) {
      given.value[i] = api->mapGetInt(in, rule.name, 0, &error);
      given.given[i] = error == peSuccess;
      continue;
    }
    const char* data = api->mapGetData(in, rule.name, 0, &error);
    if (error != peSuccess || !data) continue;
    const int size = std::max(api->mapGetDataSize(in, rule.name, 0, &error), 0);
    texts.copy[i] = new (std::nothrow) char[static_cast<size_t>(size) + 1];
    if (!texts.copy[i]) {
      std::snprintf(message.text, sizeof message.text, "Repair: %s", kOutOfMemory);
      return false;
    }
    std::memcpy(texts.copy[i], data, static_cast<size_t>(size));
    texts.copy[i][size] = '\0';
    given.given[i] = true;
    given.text[i] = texts.copy[i];
  }
  return readRepairOptions(given, "Repair: ", options, message.text, sizeof message.text);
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

// The shared record and its repair; null with the message.
RepairClip* newClip(VSNode* source, const VSVideoInfo& info, PictureKind kind,
                    const RepairOptions& options, Message& message) {
  uint8_t* table = nullptr;
  if (options.mode == ClipMode::kStats) {
    char reason[512] = "";
    table = loadStatsEntries(options.statsPath, info.numFrames, reason, sizeof reason);
    if (!table) {
      char text[640];
      std::snprintf(text, sizeof text, kStatsUnreadable, options.statsPath, reason);
      std::snprintf(message.text, sizeof message.text, "Repair: %s", text);
      return nullptr;
    }
  }
  HostPicture format{};
  format.kind = kind;
  format.width = info.width;
  format.height = info.height;
  format.bitDepth = info.format.bitsPerSample;
  format.planeCount = info.format.numPlanes;
  RepairClip* clip = new (std::nothrow) RepairClip;
  ClipRepair* repair =
      clip ? createClipRepair(format, info.numFrames, options, -1, table) : nullptr;
  std::free(table);
  if (!repair) {
    delete clip;
    std::snprintf(message.text, sizeof message.text, "Repair: %s", kOutOfMemory);
    return nullptr;
  }
  clip->references.store(1);
  clip->repair = repair;
  clip->source = source;
  clip->info = info;
  return clip;
}

// Repair's source behind a cache of its own (taking the reference to
// `source`). Auto and table mode ask for most frames twice, as frame n and
// as the frame before n + 1; auto mode asks
// for frames n - 1 and n again a window after it measured them. A source's
// own cache, sized for filters that ask for each frame about once, has
// dropped them by then, and a decoder seeks back and decodes again (at
// 1080p H.264 that took auto mode from 100 frames a second to 1; at PAL on
// 8 threads it cost table mode a fifth of its speed, and a cache that held
// only the frames before did not win it back). The cache holds the span an
// auto output frame reaches back over and the frames the other threads are
// working on (counted up to 16, so that a many-core machine does not hold
// hundreds of frames); with less than twice that the core still dropped
// some.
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
  RepairOptions options{};
  Texts texts;
  PictureKind kind = PictureKind::kYuv;
  if (!readArguments(in, options, texts, message, api) || !checkClip(info, kind, message, api)) {
    api->freeNode(source);
    api->mapSetError(out, message.text);
    return;
  }
  // Plugin mode's chunks take their frames in one go, each once: behind the
  // cache a far seek held hundreds of frames and measured its chunks one
  // after another (12.5 s instead of 1.6 s to frame 10000 at PAL on 8
  // threads).
  if (options.mode != ClipMode::kPlugin) source = cachedSource(source, info, core, api);
  if (!source) {
    api->mapSetError(out, "Repair: the source's cache could not be made");
    return;
  }
  RepairClip* clip = newClip(source, info, kind, options, message);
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
  if (options.mode == ClipMode::kPlugin) {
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

// The function's arguments, from the core's table: the clip, then each
// argument by name, all optional.
const char* arguments() {
  static char text[256];
  if (text[0] != '\0') return text;
  size_t used = static_cast<size_t>(std::snprintf(text, sizeof text, "clip:vnode;"));
  for (const RepairArgumentRule& rule : kRepairArguments) {
    const char* type = rule.type == ArgumentType::kText ? "data" : "int";
    used += static_cast<size_t>(
        std::snprintf(text + used, sizeof text - used, "%s:%s:opt;", rule.name, type));
  }
  return text;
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
  vspapi->registerFunction("Repair", arguments(), "clip:vnode;", createRepair, nullptr, plugin);
}
