// Kelbrin as a host C plug-in: the function Kelbrin(clip, ...), whose frames
// are each a function of the clip and the settings alone. Frames are pulled
// from the child synchronously; the decisions of the clip are kept in one
// ClipDecisions record that every thread of the host shares.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "avisynth/avs_abi.h"
#include "core/clip_decisions.h"
#include "core/host_picture.h"
#include "core/shift_settings.h"
#include "script/stats_table.h"

namespace kelbrin::avs {
namespace {

constexpr char kParams[] = "c[mode]s[stats]s[engage]i[revert]i[start_shifted]b[order]i";
enum Arg { kClip, kMode, kStats, kEngage, kRevert, kStartShifted, kOrder, kArgCount };

// How the frames of a clip are seen by the core: the picture's kind, its
// depth and the host's plane ids in the core's order.
struct Layout {
  PictureKind kind;
  int32_t bitDepth;
  int32_t planeCount;
  int planeIds[3];
  bool bottomUp;
};

// Work blocks kept between frames, one per thread at most: packed RGB's
// measures need megabytes, and a fresh block each frame costs the first
// touch of every page (a Windows heap maps blocks that large anew).
constexpr int32_t kKeptWork = 16;

struct Instance {
  ClipDecisions* clip;
  ClipMode mode;
  ShiftSettings settings;
  int32_t orderParity;  // -1: not given
  Layout layout;
  std::mutex workLock;
  void* keptWork[kKeptWork];  // each of the one size this clip's measures take
  int32_t keptCount;
};

// A work block of `bytes` (aligned for 64-bit words: malloc's alignment),
// zeroed when new, a kept one where there is one; null when out of memory.
void* takeWork(Instance& instance, size_t bytes) {
  {
    std::lock_guard<std::mutex> hold(instance.workLock);
    if (instance.keptCount > 0) return instance.keptWork[--instance.keptCount];
  }
  return std::calloc(bytes + 8, 1);  // never a request of no bytes
}

void giveBackWork(Instance& instance, void* work) {
  {
    std::lock_guard<std::mutex> hold(instance.workLock);
    if (instance.keptCount < kKeptWork) {
      instance.keptWork[instance.keptCount++] = work;
      return;
    }
  }
  std::free(work);
}

const char* modeName(ClipMode mode) {
  return mode == ClipMode::kAuto ? "auto" : mode == ClipMode::kPlugin ? "plugin" : "stats";
}

// The layout of a format the repair takes; false for any other.
bool layoutOf(uint32_t bits, Layout& layout) {
  const int32_t depth = depthOfPixelType(bits);  // 0: float
  if (depth == 0 || (bits & AVS_CS_YUVA) != 0) return false;
  const uint32_t family = bits & (AVS_CS_PLANAR | AVS_CS_INTERLEAVED | AVS_CS_YUV | AVS_CS_BGR);
  if (family == (AVS_CS_PLANAR | AVS_CS_INTERLEAVED | AVS_CS_YUV)) {
    layout = Layout{PictureKind::kGray, depth, 1, {AVS_PLANAR_Y, 0, 0}, false};
    return true;
  }
  if (family == (AVS_CS_PLANAR | AVS_CS_YUV)) {
    const uint32_t w = bits & AVS_CS_SUB_WIDTH_MASK;
    const uint32_t h = bits & AVS_CS_SUB_HEIGHT_MASK;
    const bool known = (w == 0 && h == 0) || (w == 0 && h == 0x300) || (w == 3 && h == 0x300);
    if (!known) return false;
    layout = Layout{PictureKind::kYuv, depth, 3, {AVS_PLANAR_Y, AVS_PLANAR_U, AVS_PLANAR_V}, false};
    return true;
  }
  const uint32_t components = bits & 0x7;
  if (family == (AVS_CS_PLANAR | AVS_CS_BGR) && components == 1) {
    layout = Layout{PictureKind::kRgb, depth, 3, {AVS_PLANAR_R, AVS_PLANAR_G, AVS_PLANAR_B}, false};
    return true;
  }
  if (bits == AVS_CS_BGR24 || bits == AVS_CS_BGR32) {
    const PictureKind kind = bits == AVS_CS_BGR24 ? PictureKind::kRgb24 : PictureKind::kRgb32;
    layout = Layout{kind, 8, 1, {AVS_DEFAULT_PLANE, 0, 0}, true};
    return true;
  }
  return false;
}

const char* formatName(uint32_t bits) {
  struct Named {
    uint32_t bits;
    const char* name;
  };
  static const Named kNames[] = {
      {AVS_CS_YUY2, "YUY2"},   {AVS_CS_YV411, "YV411"},       {AVS_CS_BGR48, "RGB48"},
      {AVS_CS_BGR64, "RGB64"}, {AVS_CS_RGBAP, "RGBAP"},       {AVS_CS_RGBPS, "RGBPS"},
      {AVS_CS_Y32, "Y32"},     {AVS_CS_YUV420PS, "YUV420PS"}, {AVS_CS_YUVA420, "YUVA420"},
  };
  for (const Named& named : kNames) {
    if ((bits & AVS_CS_PLANAR_MASK) == (named.bits & AVS_CS_PLANAR_MASK)) return named.name;
  }
  if ((bits & AVS_CS_SAMPLE_BITS_MASK) == AVS_CS_SAMPLE_BITS_32) return "float";
  if ((bits & AVS_CS_YUVA) != 0) return "YUV with alpha";
  if ((bits & AVS_CS_BGR) != 0 && (bits & AVS_CS_PLANAR) != 0) return "planar RGB with alpha";
  if ((bits & AVS_CS_BGR) != 0) return "packed 16-bit RGB";
  if ((bits & AVS_CS_PLANAR) == 0) return "packed YUV";
  return "this chroma subsampling";
}

// The core's view of a frame; `output` takes the write pointers.
bool pictureOf(const AVS_VideoFrame* frame, const AVS_VideoInfo& vi, const Layout& layout,
               bool output, HostPicture& picture) {
  picture.kind = layout.kind;
  picture.width = vi.width;
  picture.height = vi.height;
  picture.bitDepth = layout.bitDepth;
  picture.planeCount = layout.planeCount;
  for (int32_t i = 0; i < 3; ++i) picture.planes[i] = PlaneView{nullptr, 0, 0, 0};
  for (int32_t i = 0; i < layout.planeCount; ++i) {
    const int id = layout.planeIds[i];
    uint8_t* data = output ? avs_get_write_ptr_p(frame, id)
                           : const_cast<uint8_t*>(avs_get_read_ptr_p(frame, id));
    if (data == nullptr) return false;
    PlaneView plane{data, avs_get_row_size_p(frame, id), avs_get_height_p(frame, id),
                    avs_get_pitch_p(frame, id)};
    if (layout.bottomUp && plane.rows > 0) {
      // Memory row 0 is the picture's bottom row.
      plane.data += static_cast<ptrdiff_t>(plane.rows - 1) * plane.pitch;
      plane.pitch = -plane.pitch;
    }
    picture.planes[i] = plane;
  }
  return isRepairable(picture);
}

// A frame of the child with its core view and the field parity it carries.
struct Pulled {
  AVS_VideoFrame* frame;
  HostPicture picture;
  int32_t parity;
};

void release(Pulled& pulled) {
  if (pulled.frame != nullptr) avs_release_video_frame(pulled.frame);
  pulled.frame = nullptr;
}

// Frame n of the child; false with fi->error set when there is none.
bool pull(AVS_FilterInfo* fi, int32_t n, Pulled& pulled) {
  const Instance& instance = *static_cast<const Instance*>(fi->user_data);
  pulled.frame = avs_get_frame(fi->child, n);
  if (pulled.frame == nullptr) {
    const char* error = avs_clip_get_error(fi->child);
    fi->error = error != nullptr ? error : "Kelbrin: the source clip gave no frame";
    return false;
  }
  if (!pictureOf(pulled.frame, fi->vi, instance.layout, false, pulled.picture)) {
    release(pulled);
    fi->error = "Kelbrin: a source frame's planes do not have the clip's size";
    return false;
  }
  const int32_t fallback =
      instance.orderParity >= 0 ? instance.orderParity : defaultParity(fi->vi.height);
  int error = 0;
  const int64_t fieldBased = avs_prop_get_int(
      fi->env, avs_get_frame_props_ro(fi->env, pulled.frame), "_FieldBased", 0, &error);
  pulled.parity = parityOfFieldBased(error == AVS_GETPROPERROR_SUCCESS ? fieldBased : 0, fallback);
  return true;
}

// Frames k - 1 (unless k is 0 or `previous` holds it already) and k, to
// measure k; false with fi->error set, and `previous` released.
bool pullPair(AVS_FilterInfo* fi, int32_t k, Pulled& previous, int32_t& previousNumber,
              Pulled& current) {
  if (k > 0 && previousNumber != k - 1) {
    release(previous);
    previousNumber = -1;
    if (!pull(fi, k - 1, previous)) return false;
    previousNumber = k - 1;
  }
  if (!pull(fi, k, current)) {
    release(previous);
    return false;
  }
  return true;
}

// auto: the evidence frame n's window still misses, each from a frame and
// the one before it.
bool measureWindow(AVS_FilterInfo* fi, int32_t n, void* work) {
  Instance& instance = *static_cast<Instance*>(fi->user_data);
  int32_t missing[kMaxDecisionWindow];
  const int32_t count = framesToMeasure(*instance.clip, n, missing, kMaxDecisionWindow);
  Pulled previous{nullptr, {}, 0};
  int32_t previousNumber = -1;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t k = missing[i];
    if (k == 0) {
      keepMeasure(*instance.clip, 0, unpairedMeasure());
      continue;
    }
    Pulled current{nullptr, {}, 0};
    if (!pullPair(fi, k, previous, previousNumber, current)) return false;
    keepMeasure(*instance.clip, k, pictureMeasure(current.picture, previous.picture, work, k));
    release(previous);
    previous = current;
    previousNumber = k;
  }
  release(previous);
  return true;
}

// plugin: the scan's percentages in frame order until it covers frame n,
// holding two frames at a time.
bool scanTo(AVS_FilterInfo* fi, int32_t n, void* work) {
  Instance& instance = *static_cast<Instance*>(fi->user_data);
  Pulled previous{nullptr, {}, 0};
  int32_t previousNumber = -1;
  while (scannedFrames(*instance.clip) <= n) {
    const int32_t k = firstUnmeasured(*instance.clip, scannedFrames(*instance.clip));
    if (k > n) {
      // Other threads keep the frames up to n: the scan reaches n once they
      // have.
      std::this_thread::yield();
      continue;
    }
    Pulled current{nullptr, {}, 0};
    if (!pullPair(fi, k, previous, previousNumber, current)) return false;
    const float ratio = picturePluginRatio(current.picture, k > 0 ? &previous.picture : nullptr, k,
                                           current.parity, work);
    keepRatio(*instance.clip, k, ratio);
    release(previous);
    previous = current;
    previousNumber = k;
  }
  release(previous);
  return true;
}

void setText(AVS_ScriptEnvironment* env, AVS_Map* map, const char* key, const char* text) {
  avs_prop_set_data(env, map, key, text, static_cast<int>(std::strlen(text)),
                    AVS_PROPAPPENDMODE_REPLACE);
}

const char* kindName(FrameKind kind) {
  return kind == FrameKind::kVideo ? "video" : kind == FrameKind::kPulldown ? "3:2" : "film";
}

void setProperties(AVS_ScriptEnvironment* env, AVS_VideoFrame* frame, ClipMode mode,
                   const FrameDecision& decision, int32_t parity) {
  AVS_Map* map = avs_get_frame_props_rw(env, frame);
  avs_prop_set_int(env, map, "KelbrinShifted", decision.state == kShifted ? 1 : 0,
                   AVS_PROPAPPENDMODE_REPLACE);
  // The field that was late: the other one came from the frame before.
  if (decision.state == kShifted) setText(env, map, "KelbrinLate", (parity & 1) ? "top" : "bottom");
  setText(env, map, "KelbrinMode", modeName(mode));
  if (mode != ClipMode::kPlugin) setText(env, map, "KelbrinKind", kindName(decision.kind));
  if (mode == ClipMode::kAuto) {
    avs_prop_set_float(env, map, "KelbrinEvidence", decision.measure, AVS_PROPAPPENDMODE_REPLACE);
  } else if (mode == ClipMode::kPlugin) {
    avs_prop_set_float(env, map, "KelbrinPercentage", decision.measure, AVS_PROPAPPENDMODE_REPLACE);
  }
  avs_prop_set_int(env, map, "_Combed", decision.combed ? 1 : 0, AVS_PROPAPPENDMODE_REPLACE);
  // Interlaced video is left as it came, its field order with it; every
  // other frame is one picture.
  if (decision.kind != FrameKind::kVideo || decision.state == kShifted) {
    avs_prop_set_int(env, map, "_FieldBased", 0, AVS_PROPAPPENDMODE_REPLACE);
  }
}

AVS_VideoFrame* AVSC_CC getFrame(AVS_FilterInfo* fi, int n) {
  Instance& instance = *static_cast<Instance*>(fi->user_data);
  const int32_t frames = instance.clip->frames;
  n = n < 0 ? 0 : n >= frames ? frames - 1 : n;

  Pulled current{nullptr, {}, 0};
  if (!pull(fi, n, current)) return nullptr;
  void* work = takeWork(instance, pictureWorkBytes(current.picture, instance.mode));
  if (work == nullptr) {
    release(current);
    fi->error = "Kelbrin: out of memory";
    return nullptr;
  }
  bool measured = true;
  if (instance.mode == ClipMode::kAuto) measured = measureWindow(fi, n, work);
  if (instance.mode == ClipMode::kPlugin) measured = scanTo(fi, n, work);
  FrameDecision decision{};
  while (measured && !decisionOf(*instance.clip, n, decision)) {
    // Every measure the decision reads is kept or being kept by another
    // thread, which finishes in a moment.
    std::this_thread::yield();
  }
  // The previous frame goes into the composition only.
  Pulled previous{nullptr, {}, 0};
  const bool needsPrevious = n > 0 && decision.state == kShifted;
  if (measured && needsPrevious) measured = pull(fi, n - 1, previous);
  AVS_VideoFrame* output = nullptr;
  if (measured) {
    output = avs_new_video_frame_p(fi->env, &fi->vi, current.frame);
    HostPicture written{};
    if (output == nullptr || !pictureOf(output, fi->vi, instance.layout, true, written)) {
      if (output != nullptr) avs_release_video_frame(output);
      output = nullptr;
      fi->error = "Kelbrin: no output frame";
    } else {
      const int32_t parity = decision.parity >= 0 ? decision.parity : current.parity;
      writeRepaired(current.picture, needsPrevious ? &previous.picture : nullptr, decision,
                    instance.mode, parity, written);
      setProperties(fi->env, output, instance.mode, decision, parity);
    }
  }
  release(previous);
  release(current);
  giveBackWork(instance, work);
  return output;
}

int AVSC_CC setCacheHints(AVS_FilterInfo*, int cachehints, int) {
  // The one shared record is thread-safe and nothing depends on call order.
  return cachehints == AVS_CACHE_GET_MTMODE ? AVS_MT_NICE_FILTER : 0;
}

void AVSC_CC freeFilter(AVS_FilterInfo* fi) {
  Instance* instance = static_cast<Instance*>(fi->user_data);
  if (instance == nullptr) return;
  destroyClipDecisions(instance->clip);
  for (int32_t i = 0; i < instance->keptCount; ++i) std::free(instance->keptWork[i]);
  delete instance;
  fi->user_data = nullptr;
}

// An error value whose message lives as long as the host.
AVS_Value failure(AVS_ScriptEnvironment* env, const char* format, const char* a = "",
                  const char* b = "") {
  char message[512];
  std::snprintf(message, sizeof message, format, a, b);
  const char* saved = avs_save_string(env, message, -1);
  return avs_new_value_error(saved != nullptr ? saved : "Kelbrin: invalid arguments");
}

// The settings of the arguments; an error value (type 'e') when they are wrong.
AVS_Value settingsOf(AVS_ScriptEnvironment* env, AVS_Value args, Instance& instance,
                     const char*& statsPath) {
  AVS_Value arg[kArgCount];
  for (int i = 0; i < kArgCount; ++i) {
    arg[i] = i < avs_array_size(args) ? avs_array_elt(args, i) : avs_void();
  }
  instance.mode = ClipMode::kAuto;
  statsPath = nullptr;
  if (avs_defined(arg[kMode])) {
    const char* mode = avs_as_string(arg[kMode]);
    if (std::strcmp(mode, "plugin") == 0) {
      instance.mode = ClipMode::kPlugin;
    } else if (std::strcmp(mode, "auto") != 0) {
      return failure(env, "Kelbrin: mode \"%s\" is unknown (use \"auto\" or \"plugin\")", mode);
    }
  }
  if (avs_defined(arg[kStats])) {
    if (avs_defined(arg[kMode])) {
      return failure(env,
                     "Kelbrin: stats and mode do not go together: stats repeats the tool's "
                     "decisions (give one of them)");
    }
    statsPath = avs_as_string(arg[kStats]);
    instance.mode = ClipMode::kTable;
  }
  const Arg pluginOnly[] = {kEngage, kRevert, kStartShifted};
  const char* const pluginOnlyNames[] = {"engage", "revert", "start_shifted"};
  for (int i = 0; i < 3; ++i) {
    if (avs_defined(arg[pluginOnly[i]]) && instance.mode != ClipMode::kPlugin) {
      return failure(env,
                     "Kelbrin: %s is a setting of the plug-in's decision: it needs "
                     "mode=\"plugin\"",
                     pluginOnlyNames[i]);
    }
  }
  resetToDefaults(instance.settings);
  struct Threshold {
    Arg arg;
    const char* name;
    int32_t* value;
  };
  const Threshold thresholds[] = {
      {kEngage, "engage", &instance.settings.engageThreshold},
      {kRevert, "revert", &instance.settings.revertThreshold},
  };
  for (const Threshold& threshold : thresholds) {
    if (!avs_defined(arg[threshold.arg])) continue;
    const AVS_Value value = arg[threshold.arg];
    const int given = avs_as_int(value);
    if (!avs_int_fits(value) || given < kLowestThreshold || given > kHighestThreshold) {
      return failure(env, "Kelbrin: %s must be 100 to 255", threshold.name);
    }
    *threshold.value = given;
  }
  if (avs_defined(arg[kStartShifted])) {
    instance.settings.startShifted = avs_as_bool(arg[kStartShifted]) ? 1 : 0;
  }
  instance.orderParity = -1;
  if (avs_defined(arg[kOrder])) {
    const int order = avs_as_int(arg[kOrder]);
    if (!avs_int_fits(arg[kOrder]) || (order != 0 && order != 1)) {
      return failure(env, "Kelbrin: order must be 1 (top field first) or 0 (bottom field first)");
    }
    // Top field first: the bottom field comes from the frame before.
    instance.orderParity = order;
  }
  return avs_void();
}

AVS_Value AVSC_CC createKelbrin(AVS_ScriptEnvironment* env, AVS_Value args, void*) {
  if (avs_check_version(env, 8) != 0) {
    return avs_new_value_error(
        "Kelbrin: needs AviSynth+ 3.6 or later (C interface 8, with frame properties)");
  }
  Instance* instance = new (std::nothrow) Instance{};
  if (instance == nullptr) return avs_new_value_error("Kelbrin: out of memory");
  const char* statsPath = nullptr;
  AVS_Value error = settingsOf(env, args, *instance, statsPath);
  if (avs_is_error(error)) {
    delete instance;
    return error;
  }
  AVS_FilterInfo* fi = nullptr;
  AVS_Clip* clip = avs_new_c_filter(env, &fi, avs_array_elt(args, kClip), 1);
  if (clip == nullptr || fi == nullptr) {
    delete instance;
    return avs_new_value_error("Kelbrin: the host made no filter");
  }
  const uint32_t bits = avs_pixel_bits(&fi->vi);
  if (!avs_has_video(&fi->vi) || fi->vi.num_frames <= 0) {
    error = failure(env, "Kelbrin: the clip has no video frames");
  } else if (avs_is_field_based(&fi->vi)) {
    // Its frames are single fields: there are no two fields of a frame to pair.
    error = failure(env,
                    "Kelbrin: the clip is field-based (SeparateFields or AssumeFieldBased); give "
                    "it whole frames (Weave or AssumeFrameBased first)");
  } else if (!layoutOf(bits, instance->layout)) {
    error = failure(env,
                    "Kelbrin: %s is not supported (it takes 8- to 16-bit YUV 4:2:0, 4:2:2 and "
                    "4:4:4, gray, planar RGB, RGB24 and RGB32)",
                    formatName(bits));
  } else if (instance->mode == ClipMode::kTable) {
    const size_t frames = static_cast<size_t>(fi->vi.num_frames);
    StatsRow* rows = static_cast<StatsRow*>(std::malloc(frames * sizeof(StatsRow)));
    uint8_t* entries = static_cast<uint8_t*>(std::malloc(2 * frames));
    char reason[256] = "out of memory";
    if (rows == nullptr || entries == nullptr ||
        !loadStatsTable(statsPath, rows, fi->vi.num_frames, reason, sizeof reason)) {
      error = failure(env, "Kelbrin: stats \"%s\": %s", statsPath, reason);
    } else {
      for (size_t k = 0; k < frames; ++k) {
        entries[k] = rows[k].choice;
        entries[frames + k] = rows[k].kind;
      }
      instance->clip = createClipDecisions(ClipMode::kTable, fi->vi.num_frames, instance->settings,
                                           LateField::kFind, entries, entries + frames);
    }
    std::free(rows);
    std::free(entries);
  } else {
    instance->clip = createClipDecisions(instance->mode, fi->vi.num_frames, instance->settings,
                                         lateFieldOfParity(instance->orderParity));
  }
  if (!avs_is_error(error) && instance->clip == nullptr) {
    error = avs_new_value_error("Kelbrin: out of memory");
  }
  if (avs_is_error(error)) {
    destroyClipDecisions(instance->clip);
    delete instance;
    avs_release_clip(clip);
    return error;
  }
  // Without `order`, the clip's own field order (AssumeTFF, AssumeBFF, or
  // the source's) where it gives one.
  const int order = fi->vi.image_type & (AVS_IT_BFF | AVS_IT_TFF);
  if (instance->orderParity < 0 && (order == AVS_IT_TFF || order == AVS_IT_BFF)) {
    instance->orderParity = order == AVS_IT_TFF ? 1 : 0;
  }
  // The output is progressive.
  fi->vi.image_type &= ~(AVS_IT_BFF | AVS_IT_TFF);
  fi->user_data = instance;
  fi->get_frame = getFrame;
  fi->set_cache_hints = setCacheHints;
  fi->free_filter = freeFilter;
  AVS_Value result = avs_void();
  avs_set_to_clip(&result, clip);
  avs_release_clip(clip);
  return result;
}

}  // namespace
}  // namespace kelbrin::avs

// The plug-in's only exports.
#if defined(_WIN32)
#define KELBRIN_AVS_EXPORT __declspec(dllexport)
#else
#define KELBRIN_AVS_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {

KELBRIN_AVS_EXPORT const char* AVSC_CC avisynth_c_plugin_init(AVS_ScriptEnvironment* env) {
  avs_add_function(env, "Kelbrin", kelbrin::avs::kParams, kelbrin::avs::createKelbrin, nullptr);
  return "Kelbrin: repairs PAL film transfers whose fields landed in two video frames";
}

KELBRIN_AVS_EXPORT const char* AVSC_CC avisynth_c_plugin_init2(AVS_ScriptEnvironment* env) {
  return avisynth_c_plugin_init(env);
}

}  // extern "C"
