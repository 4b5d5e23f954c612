// Kelbrin as a host C plug-in: the function Kelbrin(clip, ...), whose frames
// are each a function of the clip and the settings alone. Frames are pulled
// from the child synchronously, through the few the instance holds; the
// repair of the clip is one ClipRepair record that every thread of the host
// shares.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "avisynth/avs_abi.h"
#include "core/clip_repair.h"
#include "core/host_picture.h"
#include "core/repair_arguments.h"
#include "core/stats_table.h"

namespace kelbrin::avs {
namespace {

// The function's parameters, from the core's table: the clip, then each
// argument by name.
const char* parameters() {
  // Built on the first call and kept for later ones; a first character other than NUL marks it as
  // done. A text argument named mode adds "[mode]s" after the "c" of the clip. The buffer is
  // static, so the pointer given to avs_add_function stays valid.
  static char text[256];
  if (text[0] != '\0') return text;
  size_t used = static_cast<size_t>(std::snprintf(text, sizeof text, "c"));
  for (const RepairArgumentRule& rule : kRepairArguments) {
    const char type = rule.type == ArgumentType::kText  ? 's'
                      : rule.type == ArgumentType::kInt ? 'i'
                                                        : 'b';
    used += static_cast<size_t>(
        std::snprintf(text + used, sizeof text - used, "[%s]%c", rule.name, type));
  }
  return text;
}
constexpr int kClip = 0;

// How the frames of a clip are seen by the core: the picture's kind, its
// depth and the host's plane ids in the core's order.
struct Layout {
  PictureKind kind;
  int32_t bitDepth;
  int32_t planeCount;
  // The first planeCount entries count; the rest are zero fillers that pictureOf does not read.
  int planeIds[3];
  // True for packed RGB24 and RGB32, whose memory starts at the bottom row; pictureOf turns them
  // over.
  bool bottomUp;
};

// The state behind one filter, reached through fi->user_data. It owns `repair` and the frames in
// `held`, which freeFilter gives back, while `fi` belongs to the host.
struct Instance {
  ClipRepair* repair;
  AVS_FilterInfo* fi;
  Layout layout;
  HeldFrames held;
};

// The layout of a format the repair takes; false for any other.
bool layoutOf(uint32_t bits, Layout& layout) {
  const int32_t depth = depthOfPixelType(bits);  // 0: float
  if (depth == 0 || (bits & AVS_CS_YUVA) != 0) return false;
  // Gray carries the planar and the interleaved bit together, so the whole set of family bits is
  // compared. Testing the planar bit alone would take gray for three-plane YUV.
  const uint32_t family = bits & (AVS_CS_PLANAR | AVS_CS_INTERLEAVED | AVS_CS_YUV | AVS_CS_BGR);
  if (family == (AVS_CS_PLANAR | AVS_CS_INTERLEAVED | AVS_CS_YUV)) {
    layout = Layout{PictureKind::kGray, depth, 1, {AVS_PLANAR_Y, 0, 0}, false};
    return true;
  }
  if (family == (AVS_CS_PLANAR | AVS_CS_YUV)) {
    const uint32_t w = bits & AVS_CS_SUB_WIDTH_MASK;
    const uint32_t h = bits & AVS_CS_SUB_HEIGHT_MASK;
    // In the width field 0 means halved and 3 full; in the height field 0 means halved and 0x300
    // full. The three pairs are thus 4:2:0, 4:2:2 and 4:4:4 in that order, and others such as
    // 4:1:1 are refused.
    const bool known = (w == 0 && h == 0) || (w == 0 && h == 0x300) || (w == 3 && h == 0x300);
    if (!known) return false;
    layout = Layout{PictureKind::kYuv, depth, 3, {AVS_PLANAR_Y, AVS_PLANAR_U, AVS_PLANAR_V}, false};
    return true;
  }
  const uint32_t components = bits & 0x7;
  // In planar RGB the low bits tell the formats without alpha (1) from those with it, which are
  // refused here and named by formatName.
  if (family == (AVS_CS_PLANAR | AVS_CS_BGR) && components == 1) {
    layout = Layout{PictureKind::kRgb, depth, 3, {AVS_PLANAR_R, AVS_PLANAR_G, AVS_PLANAR_B}, false};
    return true;
  }
  // The whole value is compared, not the family, so packed 16-bit RGB fails here and falls through
  // to the refusal.
  if (bits == AVS_CS_BGR24 || bits == AVS_CS_BGR32) {
    const PictureKind kind = bits == AVS_CS_BGR24 ? PictureKind::kRgb24 : PictureKind::kRgb32;
    layout = Layout{kind, 8, 1, {AVS_DEFAULT_PLANE, 0, 0}, true};
    return true;
  }
  return false;
}

// Names a format that layoutOf has refused, for the error message. Exact names are tried first,
// then broader descriptions, and the order matters: planar RGB must be tested before the plain BGR
// bit, which packed RGB carries too.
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
  // Geometry comes from the clip and the plane sizes from the frame itself, so the isRepairable
  // call at the end can judge one against the other.
  picture.kind = layout.kind;
  picture.width = vi.width;
  picture.height = vi.height;
  picture.bitDepth = layout.bitDepth;
  picture.planeCount = layout.planeCount;
  // Formats of one plane leave entries 1 and 2 empty, so no stale pointer from an earlier use of
  // `picture` remains.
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
      // The sign changes last because the offset above needs the positive pitch. With 576 rows and
      // a pitch of 2880, data moves on by 575 * 2880 = 1656000 bytes and the pitch becomes -2880,
      // so stepping by the pitch goes from the picture's top row down.
      plane.pitch = -plane.pitch;
    }
    picture.planes[i] = plane;
  }
  return isRepairable(picture);
}

// Frame k of the child; false with fi->error set when there is none.
bool takeFrame(void* context, int32_t k, SourceFrame& frame) {
  // The context is the Instance that createKelbrin put into the FrameSource; its `fi` must be set
  // before the first frame is pulled.
  const Instance& instance = *static_cast<const Instance*>(context);
  AVS_FilterInfo* fi = instance.fi;
  AVS_VideoFrame* taken = avs_get_frame(fi->child, k);
  if (taken == nullptr) {
    const char* error = avs_clip_get_error(fi->child);
    fi->error = error != nullptr ? error : "Kelbrin: the source clip gave no frame";
    return false;
  }
  // The host's reference travels in the frame's handle, and releaseFrame gives it back later.
  // Where the planes do not fit, it is given back here before the failure is reported.
  frame = SourceFrame{k, {}, 0, taken, -1};
  if (!pictureOf(taken, fi->vi, instance.layout, false, frame.picture)) {
    avs_release_video_frame(taken);
    fi->error = "Kelbrin: a source frame's planes do not have the clip's size";
    return false;
  }
  // A frame without the property, or with one that cannot be read as an integer, counts as 0 and
  // is not an error.
  int error = 0;
  const int64_t fieldBased =
      avs_prop_get_int(fi->env, avs_get_frame_props_ro(fi->env, taken), "_FieldBased", 0, &error);
  frame.fieldBased = error == AVS_GETPROPERROR_SUCCESS ? fieldBased : 0;
  return true;
}

void releaseFrame(void*, const SourceFrame& frame) {
  avs_release_video_frame(static_cast<AVS_VideoFrame*>(frame.handle));
}

// Carries the new frame from makeOutput back to getFrame. `frame` stays null until makeOutput has
// run, which tells getFrame whether there is anything to release.
struct Output {
  AVS_FilterInfo* fi;
  const Layout& layout;
  AVS_VideoFrame* frame;
};

bool makeOutput(void* context, const SourceFrame& current, bool, HostPicture& picture) {
  Output& out = *static_cast<Output*>(context);
  // The current source frame serves as the property source, so the output starts with its frame
  // properties. Its handle must therefore still be held at this point.
  out.frame =
      avs_new_video_frame_p(out.fi->env, &out.fi->vi, static_cast<AVS_VideoFrame*>(current.handle));
  // If the planes do not fit, the frame already stands in out.frame and getFrame releases it on
  // the failure path.
  return out.frame != nullptr && pictureOf(out.frame, out.fi->vi, out.layout, true, picture);
}

void setProperties(AVS_ScriptEnvironment* env, AVS_VideoFrame* frame, ClipMode mode,
                   const FrameDecision& decision, int32_t parity) {
  AVS_Map* map = avs_get_frame_props_rw(env, frame);
  FrameProperty properties[kMaxFrameProperties];
  const int32_t count = framePropertiesOf(decision, parity, mode, properties);
  for (int32_t i = 0; i < count; ++i) {
    const FrameProperty& p = properties[i];
    if (p.type == PropertyType::kInt) {
      // The output has inherited the source's properties, so a value of the same name may be there
      // already. Replacing keeps one value, where appending would leave the old one in front.
      avs_prop_set_int(env, map, p.name, p.integer, AVS_PROPAPPENDMODE_REPLACE);
    } else if (p.type == PropertyType::kFloat) {
      avs_prop_set_float(env, map, p.name, p.real, AVS_PROPAPPENDMODE_REPLACE);
    } else {
      avs_prop_set_data(env, map, p.name, p.text, static_cast<int>(std::strlen(p.text)),
                        AVS_PROPAPPENDMODE_REPLACE);
    }
  }
}

AVS_VideoFrame* AVSC_CC getFrame(AVS_FilterInfo* fi, int n) {
  Instance& instance = *static_cast<Instance*>(fi->user_data);
  const int32_t frames = instance.repair->decisions->frames;
  // Requests outside the clip get the nearest end: with 100 frames, -3 becomes 0 and 100 becomes
  // 99.
  n = n < 0 ? 0 : n >= frames ? frames - 1 : n;
  Output out{fi, instance.layout, nullptr};
  FrameDecision decision{};
  int32_t parity = 0;
  // Both ends are handed over as callbacks: source frames come through takeFrame by way of the
  // held frames, and the output is allocated by makeOutput. A failure can come before or after
  // that allocation.
  const RepairStatus status = repairFrame(*instance.repair, n, heldSource(instance.held),
                                          FrameOutput{&out, false, makeOutput}, decision, parity);
  // Properties are written after the repair because they report its decision and parity. Ownership
  // of the frame passes to the host with the return.
  if (status == RepairStatus::kDone) {
    setProperties(fi->env, out.frame, instance.repair->decisions->mode, decision, parity);
    return out.frame;
  }
  if (out.frame != nullptr) avs_release_video_frame(out.frame);
  // Other failures leave fi->error alone, so a message that takeFrame has set, such as the source
  // clip's own, still reaches the user.
  if (status == RepairStatus::kNoMemory) fi->error = "Kelbrin: no output frame";
  return nullptr;
}

// The answer lets the host call getFrame on one instance from several threads at once, so state
// added to Instance must stand concurrent use. Hints other than the mode query get 0.
int AVSC_CC setCacheHints(AVS_FilterInfo*, int cachehints, int) {
  // The one shared record is thread-safe and nothing depends on call order.
  return cachehints == AVS_CACHE_GET_MTMODE ? AVS_MT_NICE_FILTER : 0;
}

void AVSC_CC freeFilter(AVS_FilterInfo* fi) {
  Instance* instance = static_cast<Instance*>(fi->user_data);
  if (instance == nullptr) return;
  // Held frames go first: releasing them goes through the source callbacks, whose context is this
  // instance.
  dropHeldFrames(instance->held);
  destroyClipRepair(instance->repair);
  delete instance;
  fi->user_data = nullptr;
}

// An error value whose message lives as long as the host.
AVS_Value failure(AVS_ScriptEnvironment* env, const char* message) {
  // An error value carries just the pointer, and `message` is usually a buffer on the caller's
  // stack, so it is copied into the host's storage. The length -1 means up to the terminating NUL.
  const char* saved = avs_save_string(env, message, -1);
  return avs_new_value_error(saved != nullptr ? saved : "Kelbrin: invalid arguments");
}

// An integer argument as given, 64-bit values whole.
int64_t wideInt(AVS_Value v) {
  // Type 'l' marks a 64-bit integer. It sits in the value itself on 64-bit builds and behind a
  // pointer on 32-bit ones, where the value has no room for it.
  if (v.type != 'l') return v.d.integer;
#if defined(__x86_64__) || defined(_WIN64)
  return v.d.longlong;
#else
  return *v.d.longlong_ptr;
#endif
}

// The options of the arguments; false with the message.
bool optionsOf(AVS_Value args, RepairOptions& options, char* message, size_t room) {
  GivenArguments given{};
  for (int32_t i = 0; i < kRepairArgumentCount; ++i) {
    const int index = i + 1;  // after the clip
    // Rule 0 is argument 1, since the clip takes index 0. An array shorter than the table yields
    // void values, which count as not given.
    const AVS_Value arg = index < avs_array_size(args) ? avs_array_elt(args, index) : avs_void();
    // The flag keeps an argument given as 0 or false apart from one left out.
    given.given[i] = avs_defined(arg);
    if (!given.given[i]) continue;
    switch (kRepairArguments[i].type) {
      case ArgumentType::kText:
        given.text[i] = avs_as_string(arg);
        break;
      case ArgumentType::kInt:
        given.value[i] = wideInt(arg);
        break;
      case ArgumentType::kBool:
        given.value[i] = avs_as_bool(arg) ? 1 : 0;
        break;
    }
  }
  return readRepairOptions(given, "Kelbrin: ", options, message, room);
}

// What is wrong with the clip, into `message`; false when nothing is.
bool unfitClip(const AVS_VideoInfo& vi, Layout& layout, char* message, size_t room) {
  // `layout` is filled only when the result is false, so callers must not use it after a true. The
  // frame count is tested here so that repairOf gets a positive one.
  const uint32_t bits = avs_pixel_bits(&vi);
  if (!avs_has_video(&vi) || vi.num_frames <= 0) {
    std::snprintf(message, room, "Kelbrin: the clip has no video frames");
  } else if (avs_is_field_based(&vi)) {
    // Its frames are single fields: there are no two fields of a frame to pair.
    std::snprintf(message, room,
                  "Kelbrin: the clip is field-based (SeparateFields or AssumeFieldBased); give "
                  "it whole frames (Weave or AssumeFrameBased first)");
  } else if (!layoutOf(bits, layout)) {
    std::snprintf(message, room,
                  "Kelbrin: %s is not supported (it takes 8- to 16-bit YUV 4:2:0, 4:2:2 and "
                  "4:4:4, gray, planar RGB, RGB24 and RGB32)",
                  formatName(bits));
  } else {
    return false;
  }
  return true;
}

// The clip's repair; null with the message.
ClipRepair* repairOf(const AVS_VideoInfo& vi, const Layout& layout, const RepairOptions& options,
                     char* message, size_t room) {
  // Stays null outside the stats mode, and createClipRepair then gets no table.
  uint8_t* table = nullptr;
  if (options.mode == ClipMode::kStats) {
    char reason[256] = "";
    table = loadStatsEntries(options.statsPath, vi.num_frames, reason, sizeof reason);
    if (table == nullptr) {
      char text[640];
      std::snprintf(text, sizeof text, kStatsUnreadable, options.statsPath, reason);
      std::snprintf(message, room, "Kelbrin: %s", text);
      return nullptr;
    }
  }
  HostPicture format{};
  format.kind = layout.kind;
  format.width = vi.width;
  format.height = vi.height;
  format.bitDepth = layout.bitDepth;
  format.planeCount = layout.planeCount;
  // The clip's own field order (AssumeTFF, AssumeBFF, or the source's)
  // where `order` is not given.
  const int order = vi.image_type & (AVS_IT_BFF | AVS_IT_TFF);
  // 1 is top field first, 0 bottom field first, and -1 unknown, which covers a clip with neither
  // flag and one with both.
  const int32_t hostParity = order == AVS_IT_TFF ? 1 : order == AVS_IT_BFF ? 0 : -1;
  ClipRepair* repair = createClipRepair(format, vi.num_frames, options, hostParity, table);
  // The table goes away as soon as the repair is built, on success and failure alike, so
  // createClipRepair must not keep the pointer. Freeing null does nothing.
  std::free(table);
  if (repair == nullptr) std::snprintf(message, room, "Kelbrin: %s", kOutOfMemory);
  return repair;
}

AVS_Value AVSC_CC createKelbrin(AVS_ScriptEnvironment* env, AVS_Value args, void*) {
  // This comes first because the frame property functions used later belong to that interface.
  if (avs_check_version(env, 8) != 0) {
    return avs_new_value_error(
        "Kelbrin: needs AviSynth+ 3.6 or later (C interface 8, with frame properties)");
  }
  char message[768];
  RepairOptions options{};
  // Arguments are read before anything is allocated, so a bad one needs no cleanup.
  if (!optionsOf(args, options, message, sizeof message)) return failure(env, message);
  // The non-throwing form turns a lack of memory into an error value; an exception must not cross
  // the C interface.
  Instance* instance = new (std::nothrow) Instance{};
  if (instance == nullptr) return avs_new_value_error("Kelbrin: out of memory");
  AVS_FilterInfo* fi = nullptr;
  // The final 1 has the host store the clip as the filter's child, which takeFrame reads, and
  // fi->vi starts as that clip's description.
  AVS_Clip* clip = avs_new_c_filter(env, &fi, avs_array_elt(args, kClip), 1);
  if (clip == nullptr || fi == nullptr) {
    delete instance;
    return avs_new_value_error("Kelbrin: the host made no filter");
  }
  // The order matters: unfitClip fills the layout that repairOf then uses, and the second test is
  // skipped when the first finds the clip unfit.
  if (unfitClip(fi->vi, instance->layout, message, sizeof message) ||
      (instance->repair = repairOf(fi->vi, instance->layout, options, message, sizeof message)) ==
          nullptr) {
    // The callbacks and user_data are set further down, so releasing the clip here does not lead
    // to freeFilter and the instance is deleted by hand.
    delete instance;
    avs_release_clip(clip);
    return failure(env, message);
  }
  instance->fi = fi;
  initHeldFrames(instance->held, FrameSource{instance, takeFrame, releaseFrame},
                 heldFramesFor(options.mode));
  // The output is progressive.
  fi->vi.image_type &= ~(AVS_IT_BFF | AVS_IT_TFF);
  fi->user_data = instance;
  fi->get_frame = getFrame;
  fi->set_cache_hints = setCacheHints;
  fi->free_filter = freeFilter;
  AVS_Value result = avs_void();
  avs_set_to_clip(&result, clip);
  // The value took a reference of its own in avs_set_to_clip, so the one from avs_new_c_filter is
  // dropped.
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
  avs_add_function(env, "Kelbrin", kelbrin::avs::parameters(), kelbrin::avs::createKelbrin,
                   nullptr);
  return "Kelbrin: repairs PAL film transfers whose fields landed in two video frames";
}

// Both entry points make the same registration, so a host may look up either name.
KELBRIN_AVS_EXPORT const char* AVSC_CC avisynth_c_plugin_init2(AVS_ScriptEnvironment* env) {
  return avisynth_c_plugin_init(env);
}

}  // extern "C"
