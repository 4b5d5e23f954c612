// The stand-in host's clips, frames and environment, and the host functions
// the plug-in imports.

#include "stand_in_host.h"

#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

// makeFrame fills whole planes with this byte, samples included, and paddingIntact later looks for
// it past each row's end.
constexpr uint8_t kPadding = 0xA5;

// The declaration is copied into a string, so the caller's text need not outlive the registration;
// userData goes back to `apply` untouched.
struct Function {
  std::string params;
  AVS_ApplyFunc apply;
  void* userData;
};

// `type` tells which one of i, f and s holds the value. The setters leave the other two zero or
// empty, so frameDigest can print all three.
struct Property {
  char type;  // 'i', 'f', 's'
  int64_t i;
  double f;
  std::string s;
};

}  // namespace

// `lock` guards `functions` and `saved`. `version` is written once, in createEnvironment, and read
// without it.
struct AVS_ScriptEnvironment {
  int version;
  std::mutex lock;
  std::map<std::string, Function> functions;
  std::deque<std::string> saved;
};

struct AVS_Map {
  std::map<std::string, Property> entries;
};

// A frame starts with one reference, its maker's, and is deleted when avs_release_video_frame
// drops the last. Planes sit in storage order, which storageOf derives from a plane id.
struct AVS_VideoFrame {
  std::atomic<int32_t> refs{1};
  int32_t planeCount = 0;
  struct Plane {
    std::vector<uint8_t> bytes;
    // pitch and rowSize are in bytes, and pitch is the larger: the bytes between them are padding.
    int32_t pitch, rowSize, height;
  } planes[3];
  AVS_VideoInfo vi{};
  AVS_Map props;
  // Set just on frames of a source that counts, so that releasing the last reference can lower
  // `live`; null on output frames.
  avs_test::SourceCounters* counters = nullptr;
};

// The base of sources and filters, reference counted from one. avs_release_clip deletes through
// this type, so the destructor has to be virtual for a filter's cleanup to run.
struct AVS_Clip {
  std::atomic<int32_t> refs{1};
  AVS_VideoInfo vi{};
  std::mutex errorLock;
  // The text of the latest failure, guarded by errorLock. A later successful request does not
  // clear it.
  std::string error;
  virtual ~AVS_Clip() = default;
  virtual AVS_VideoFrame* frame(int n) = 0;
};

namespace {

uint32_t bitsOf(const AVS_VideoInfo& vi) {
  return static_cast<uint32_t>(vi.pixel_type);
}
bool packed(const AVS_VideoInfo& vi) {
  return (bitsOf(vi) & AVS_CS_PLANAR) == 0;
}
// A format with both the planar and the interleaved bit set has a luma plane alone.
bool gray(const AVS_VideoInfo& vi) {
  return (bitsOf(vi) & (AVS_CS_PLANAR | AVS_CS_INTERLEAVED)) ==
         (AVS_CS_PLANAR | AVS_CS_INTERLEAVED);
}
bool planarRgb(const AVS_VideoInfo& vi) {
  return !packed(vi) && (bitsOf(vi) & AVS_CS_BGR) != 0;
}
// Depths other than 8 and 32 bits take two bytes, so a 10-bit sample is stored as wide as a 16-bit
// one.
int32_t sampleBytes(const AVS_VideoInfo& vi) {
  const uint32_t depth = bitsOf(vi) & AVS_CS_SAMPLE_BITS_MASK;
  return depth == AVS_CS_SAMPLE_BITS_8 ? 1 : depth == AVS_CS_SAMPLE_BITS_32 ? 4 : 2;
}
// log2 of the subsampling from a width or height code.
int32_t subsamplingShift(uint32_t code) {
  // Code 3 means full size, 0 half and the rest a quarter: with width code 0, a 64 pixel wide
  // picture has 64 >> 1 = 32 chroma samples in a row.
  return code == 3 ? 0 : code == 0 ? 1 : 2;
}
// The fourth plane is counted for planar RGB whose low three type bits are 2; makeFrame caps the
// count at three.
int32_t planeCountOf(const AVS_VideoInfo& vi) {
  if (packed(vi) || gray(vi)) return 1;
  return (bitsOf(vi) & 0x7) == 2 && planarRgb(vi) ? 4 : 3;
}
// Low type bits of 1 mean three samples to a pixel, otherwise four: three samples of two bytes
// make 6 bytes.
int32_t packedPixelBytes(const AVS_VideoInfo& vi) {
  return ((bitsOf(vi) & 0x7) == 1 ? 3 : 4) * sampleBytes(vi);
}

// The storage index of a plane id in the clip's format, or -1.
int32_t storageOf(const AVS_VideoInfo& vi, int id) {
  if (packed(vi)) return id == AVS_DEFAULT_PLANE ? 0 : -1;
  if (gray(vi)) return id == AVS_DEFAULT_PLANE || id == AVS_PLANAR_Y ? 0 : -1;
  // The default plane is whatever is stored first, which for planar RGB is G.
  if (planarRgb(vi)) {
    switch (id) {
      case AVS_PLANAR_G:
      case AVS_DEFAULT_PLANE:
        return 0;
      case AVS_PLANAR_B:
        return 1;
      case AVS_PLANAR_R:
        return 2;
      default:
        return -1;
    }
  }
  switch (id) {
    case AVS_PLANAR_Y:
    case AVS_DEFAULT_PLANE:
      return 0;
    case AVS_PLANAR_U:
      return 1;
    case AVS_PLANAR_V:
      return 2;
    default:
      return -1;
  }
}

// A frame of the format; `extraPitch` pads every row differently for source
// and output frames, so that mixing their pitches shows.
AVS_VideoFrame* makeFrame(const AVS_VideoInfo& vi, int32_t extraPitch) {
  // The caller owns the one reference the new frame starts with.
  auto* frame = new AVS_VideoFrame;
  frame->vi = vi;
  // `planes` has room for three, so a fourth plane gets no storage and no id in storageOf.
  frame->planeCount = planeCountOf(vi) > 3 ? 3 : planeCountOf(vi);
  for (int32_t i = 0; i < frame->planeCount; ++i) {
    AVS_VideoFrame::Plane& plane = frame->planes[i];
    // Planes after the first are subsampled in YUV alone; planar RGB keeps B and R at full size.
    const bool chroma = i > 0 && !planarRgb(vi);
    const int32_t sw = chroma ? subsamplingShift(bitsOf(vi) & AVS_CS_SUB_WIDTH_MASK) : 0;
    // The height code sits eight bits up in the pixel type, so it is moved down before decoding.
    const int32_t sh = chroma ? subsamplingShift((bitsOf(vi) & AVS_CS_SUB_HEIGHT_MASK) >> 8) : 0;
    plane.rowSize =
        packed(vi) ? vi.width * packedPixelBytes(vi) : (vi.width >> sw) * sampleBytes(vi);
    plane.height = vi.height >> sh;
    // The row is rounded up to a multiple of 64, then padded by 64 more for each plane. A 64 byte
    // row in plane 0 gets 64 + 64 = 128 in a source frame and 256 in an output frame, whose
    // extraPitch is 128; a 32 byte row in plane 1 of a source gets 64 + 128 = 192. No row is
    // without padding.
    plane.pitch = (plane.rowSize + 63) / 64 * 64 + 64 * (i + 1) + extraPitch;
    plane.bytes.assign(static_cast<size_t>(plane.pitch) * plane.height, kPadding);
  }
  return frame;
}

// Frames are computed from options.sample at every request and never cached, so asking twice for a
// frame gives two separate objects. Requests from several threads call `sample` concurrently.
struct SourceClip : AVS_Clip {
  avs_test::SourceOptions options;
  AVS_VideoFrame* frame(int n) override {
    // Counted before the failure test, so a request that fails counts too.
    if (options.counters != nullptr) ++options.counters->requests;
    // Compared with the number as asked, before clamping, so a request that merely clamps to this
    // frame does not fail.
    if (n == options.failAt) {
      std::lock_guard<std::mutex> hold(errorLock);
      error = "StandInSource: frame " + std::to_string(n) + " is damaged";
      return nullptr;
    }
    // Numbers outside the clip give its nearest end: of 10 frames, -3 gives 0 and 12 gives 9. The
    // clip needs at least one frame.
    n = n < 0 ? 0 : n >= vi.num_frames ? vi.num_frames - 1 : n;
    AVS_VideoFrame* made = makeFrame(vi, 0);
    // The loops run over channels in image coordinates; the branches below turn them into a plane
    // and a byte offset, and sampleOf has to mirror them.
    for (int32_t c = 0; c < avs_test::channelCount(vi); ++c) {
      for (int32_t y = 0; y < avs_test::channelHeight(vi, c); ++y) {
        for (int32_t x = 0; x < avs_test::channelWidth(vi, c); ++x) {
          const uint32_t value = options.sample(n, c, x, y);
          int32_t plane = 0;
          size_t at = 0;
          if (packed(vi)) {
            // B, G, R(, A) bytes; memory row 0 is the bottom row.
            at = static_cast<size_t>(vi.height - 1 - y) * made->planes[0].pitch +
                 static_cast<size_t>(x) * packedPixelBytes(vi) + (2 - c);
          } else {
            // Channel 0 (R) goes to plane 2, 1 (G) to plane 0 and 2 (B) to plane 1.
            plane = planarRgb(vi) ? (c + 2) % 3 : c;  // R, G, B stored G, B, R
            at = static_cast<size_t>(y) * made->planes[plane].pitch +
                 static_cast<size_t>(x) * sampleBytes(vi);
          }
          uint8_t* p = made->planes[plane].bytes.data() + at;
          // Low byte first: a 10-bit 308 is stored as 0x34, 0x01.
          p[0] = static_cast<uint8_t>(value);
          if (sampleBytes(vi) == 2) p[1] = static_cast<uint8_t>(value >> 8);
        }
      }
    }
    if (packed(vi) && packedPixelBytes(vi) == 4) {
      // Alpha, which the repair moves with the rest of the pixel.
      for (int32_t y = 0; y < vi.height; ++y) {
        for (int32_t x = 0; x < vi.width; ++x) {
          // The value varies with column, memory row and frame, so a pixel moved from elsewhere
          // usually brings a different alpha: column 10, row 2 of frame 5 gives 10 + 6 + 5 = 21.
          // It wraps at 256.
          made->planes[0].bytes[static_cast<size_t>(y) * made->planes[0].pitch + x * 4 + 3] =
              static_cast<uint8_t>(x + 3 * y + n);
        }
      }
    }
    // This is the clamped number, so a test can tell which source frame's properties an output
    // frame carries.
    made->props.entries["StandInFrame"] = Property{'i', n, 0, ""};
    int64_t fieldBased = 0;
    // When the callback is empty or returns false the property stays absent, which differs from
    // being present with 0.
    if (options.fieldBased && options.fieldBased(n, fieldBased)) {
      made->props.entries["_FieldBased"] = Property{'i', fieldBased, 0, ""};
    }
    if (options.counters != nullptr) {
      made->counters = options.counters;
      const int32_t live = ++options.counters->live;
      int32_t peak = options.counters->peakLive.load();
      // Raises the peak without a lock. A failed exchange reloads `peak`, so if live is 5 and
      // another thread has just stored 6, the loop ends and the 6 stays.
      while (live > peak && !options.counters->peakLive.compare_exchange_weak(peak, live)) {
      }
    }
    return made;
  }
};

// `fi` is the structure the plug-in fills in through the pointer from avs_new_c_filter; its
// callbacks get the same address back.
struct FilterClip : AVS_Clip {
  AVS_FilterInfo fi{};
  ~FilterClip() override {
    // The filter's own cleanup runs first, while the child is still referenced, and the child is
    // released after it.
    if (fi.free_filter != nullptr) fi.free_filter(&fi);
    if (fi.child != nullptr) avs_release_clip(fi.child);
  }
  AVS_VideoFrame* frame(int n) override {
    // Without a get_frame callback the child's frame is passed straight through, and a failure's
    // text stays on the child.
    if (fi.get_frame == nullptr) return avs_get_frame(fi.child, n);
    AVS_VideoFrame* made = fi.get_frame(&fi, n);
    if (made == nullptr) {
      std::lock_guard<std::mutex> hold(errorLock);
      // The plug-in reports through fi.error; the text is copied to the clip, where
      // avs_clip_get_error looks for it.
      error = fi.error != nullptr ? fi.error : "(no error given)";
    }
    return made;
  }
};

// The pointer leads into the frame's own map, so it is good only while the frame and that entry
// exist.
const Property* propertyOf(const AVS_VideoFrame* frame, const char* key) {
  const auto found = frame->props.entries.find(key);
  return found == frame->props.entries.end() ? nullptr : &found->second;
}

}  // namespace

// The host functions, as the plug-in imports them.
extern "C" {

STAND_IN_API int AVSC_CC avs_add_function(AVS_ScriptEnvironment* env, const char* name,
                                          const char* params, AVS_ApplyFunc apply,
                                          void* user_data) {
  std::lock_guard<std::mutex> hold(env->lock);
  // Registering a name again replaces the earlier function.
  env->functions[name] = Function{params, apply, user_data};
  return 0;
}

// The returned clip carries one reference, the caller's. `*fi` points inside it and ends with it.
STAND_IN_API AVS_Clip* AVSC_CC avs_new_c_filter(AVS_ScriptEnvironment* env, AVS_FilterInfo** fi,
                                                AVS_Value child, int store_child) {
  auto* clip = new FilterClip;
  clip->fi.env = env;
  if (child.type == 'c') {
    AVS_Clip* source = static_cast<AVS_Clip*>(child.d.clip);
    // The filter starts out with its child's format and length, which the plug-in may change
    // through `*fi`.
    clip->fi.vi = source->vi;
    if (store_child != 0) {
      // This reference is the one ~FilterClip gives back; with store_child 0 none is taken and
      // fi.child stays null.
      ++source->refs;
      clip->fi.child = source;
    }
  }
  *fi = &clip->fi;
  return clip;
}

STAND_IN_API void AVSC_CC avs_set_to_clip(AVS_Value* v, AVS_Clip* clip) {
  // The value gets a reference of its own, which releaseValue gives back. Whatever `v` held before
  // is overwritten, not released.
  ++clip->refs;
  *v = avs_void();
  v->type = 'c';
  v->d.clip = clip;
}

STAND_IN_API void AVSC_CC avs_release_clip(AVS_Clip* clip) {
  // The decrement is atomic, so just one of several releasing threads sees 0. Deleting a filter
  // releases its child in turn, which can take down a whole chain.
  if (--clip->refs == 0) delete clip;
}

STAND_IN_API AVS_VideoFrame* AVSC_CC avs_get_frame(AVS_Clip* clip, int n) {
  return clip->frame(n);
}

// The text belongs to the clip, so it must be used before a further failure replaces it or the
// clip is deleted.
STAND_IN_API const char* AVSC_CC avs_clip_get_error(AVS_Clip* clip) {
  std::lock_guard<std::mutex> hold(clip->errorLock);
  return clip->error.empty() ? nullptr : clip->error.c_str();
}

STAND_IN_API void AVSC_CC avs_release_video_frame(AVS_VideoFrame* f) {
  if (--f->refs == 0) {
    // `live` falls when the frame really goes away, not at each release.
    if (f->counters != nullptr) --f->counters->live;
    delete f;
  }
}

STAND_IN_API AVS_VideoFrame* AVSC_CC avs_new_video_frame_p(AVS_ScriptEnvironment*,
                                                           const AVS_VideoInfo* vi,
                                                           const AVS_VideoFrame* prop_src) {
  // The samples still hold the padding byte, so the filter has to write every row itself.
  AVS_VideoFrame* frame = makeFrame(*vi, 128);
  // The properties are copied, so changing them on the new frame leaves prop_src as it was.
  if (prop_src != nullptr) frame->props = prop_src->props;
  return frame;
}

// A plane id the format lacks gives 0 here and in the size queries, and null from the pointer
// functions.
STAND_IN_API int AVSC_CC avs_get_pitch_p(const AVS_VideoFrame* f, int plane) {
  const int32_t i = storageOf(f->vi, plane);
  return i < 0 ? 0 : f->planes[i].pitch;
}

STAND_IN_API int AVSC_CC avs_get_row_size_p(const AVS_VideoFrame* f, int plane) {
  const int32_t i = storageOf(f->vi, plane);
  return i < 0 ? 0 : f->planes[i].rowSize;
}

STAND_IN_API int AVSC_CC avs_get_height_p(const AVS_VideoFrame* f, int plane) {
  const int32_t i = storageOf(f->vi, plane);
  return i < 0 ? 0 : f->planes[i].height;
}

STAND_IN_API const uint8_t* AVSC_CC avs_get_read_ptr_p(const AVS_VideoFrame* f, int plane) {
  const int32_t i = storageOf(f->vi, plane);
  return i < 0 ? nullptr : f->planes[i].bytes.data();
}

STAND_IN_API uint8_t* AVSC_CC avs_get_write_ptr_p(const AVS_VideoFrame* f, int plane) {
  const int32_t i = storageOf(f->vi, plane);
  // A frame that someone else also holds is not writable, so a filter that writes to a shared
  // frame gets null instead of altering what others see.
  if (i < 0 || f->refs.load() != 1) return nullptr;
  return const_cast<uint8_t*>(f->planes[i].bytes.data());
}

STAND_IN_API const AVS_Map* AVSC_CC avs_get_frame_props_ro(AVS_ScriptEnvironment*,
                                                           const AVS_VideoFrame* f) {
  return &f->props;
}

STAND_IN_API AVS_Map* AVSC_CC avs_get_frame_props_rw(AVS_ScriptEnvironment*, AVS_VideoFrame* f) {
  // The same rule as for samples: properties can be changed by a sole holder alone.
  return f->refs.load() == 1 ? &f->props : nullptr;
}

// A missing key is reported before a wrong type, and a wrong type before a bad index. The result
// is 0 in all three cases, so `error` is what tells them from a stored 0.
STAND_IN_API int64_t AVSC_CC avs_prop_get_int(AVS_ScriptEnvironment*, const AVS_Map* map,
                                              const char* key, int index, int* error) {
  const auto found = map->entries.find(key);
  int code = AVS_GETPROPERROR_SUCCESS;
  if (found == map->entries.end()) {
    code = AVS_GETPROPERROR_UNSET;
  } else if (found->second.type != 'i') {
    code = AVS_GETPROPERROR_TYPE;
  } else if (index != 0) {
    // An entry holds a single value, so index 0 is the one that exists.
    code = 4;
  }
  if (error != nullptr) *error = code;
  return code == AVS_GETPROPERROR_SUCCESS ? found->second.i : 0;
}

STAND_IN_API int AVSC_CC avs_prop_set_int(AVS_ScriptEnvironment*, AVS_Map* map, const char* key,
                                          int64_t i, int append) {
  // Replacing is the one mode supported; others return 1 and leave the map alone. Replacing may
  // also change the entry's type.
  if (append != AVS_PROPAPPENDMODE_REPLACE) return 1;
  map->entries[key] = Property{'i', i, 0, ""};
  return 0;
}

STAND_IN_API int AVSC_CC avs_prop_set_float(AVS_ScriptEnvironment*, AVS_Map* map, const char* key,
                                            double d, int append) {
  if (append != AVS_PROPAPPENDMODE_REPLACE) return 1;
  map->entries[key] = Property{'f', 0, d, ""};
  return 0;
}

STAND_IN_API int AVSC_CC avs_prop_set_data(AVS_ScriptEnvironment*, AVS_Map* map, const char* key,
                                           const char* d, int length, int append) {
  if (append != AVS_PROPAPPENDMODE_REPLACE) return 1;
  // A negative length means zero-terminated text; otherwise exactly `length` bytes are kept,
  // embedded zeros included.
  map->entries[key] =
      Property{'s', 0, 0, std::string(d, length < 0 ? std::strlen(d) : size_t(length))};
  return 0;
}

STAND_IN_API int AVSC_CC avs_check_version(AVS_ScriptEnvironment* env, int version) {
  // Success is 0, so an environment of version 8 answers 0 when asked for 6 and -1 when asked for
  // 9.
  return env->version >= version ? 0 : -1;
}

STAND_IN_API char* AVSC_CC avs_save_string(AVS_ScriptEnvironment* env, const char* s, int length) {
  std::lock_guard<std::mutex> hold(env->lock);
  // Appending to a deque leaves its elements in place, so pointers handed out earlier stay good
  // until deleteEnvironment; a vector would move them as it grew.
  env->saved.emplace_back(s, length < 0 ? std::strlen(s) : size_t(length));
  return &env->saved.back()[0];
}

}  // extern "C"

namespace avs_test {

AVS_ScriptEnvironment* createEnvironment(int version) {
  auto* env = new AVS_ScriptEnvironment;
  env->version = version;
  return env;
}

// Frees the saved strings as well. Filters keep this pointer in fi.env, so release them first.
void deleteEnvironment(AVS_ScriptEnvironment* env) {
  delete env;
}

// On success `result` is the plug-in's description, otherwise the reason. The library stays
// loaded, since the registered functions point into it.
bool loadPlugin(AVS_ScriptEnvironment* env, const std::string& path, std::string& result) {
  using Init = const char*(AVSC_CC*)(AVS_ScriptEnvironment*);
#if defined(_WIN32)
  HMODULE module = LoadLibraryA(path.c_str());
  if (module == nullptr) {
    result = "cannot load " + path + ": error " + std::to_string(GetLastError());
    return false;
  }
  // A 32-bit build exports the decorated name.
  const char* names[] = {"avisynth_c_plugin_init2", "avisynth_c_plugin_init2@4"};
  Init init = nullptr;
  for (const char* name : names) {
    // The first name found wins.
    if (init == nullptr) {
      init = reinterpret_cast<Init>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    }
  }
#else
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    result = dlerror();
    return false;
  }
  Init init = reinterpret_cast<Init>(dlsym(module, "avisynth_c_plugin_init2"));
#endif
  if (init == nullptr) {
    result = "no avisynth_c_plugin_init2";
    return false;
  }
  // env->lock must not be held here: an entry point that registers functions comes back through
  // avs_add_function, which takes it.
  const char* description = init(env);
  result = description != nullptr ? description : "";
  return description != nullptr;
}

std::string registeredParams(AVS_ScriptEnvironment* env, const char* name) {
  std::lock_guard<std::mutex> hold(env->lock);
  const auto found = env->functions.find(name);
  return found == env->functions.end() ? "" : found->second.params;
}

AVS_Clip* newSource(const AVS_VideoInfo& vi, const SourceOptions& options) {
  auto* clip = new SourceClip;
  clip->vi = vi;
  clip->options = options;
  return clip;
}

AVS_VideoInfo videoInfo(uint32_t pixelType, int32_t width, int32_t height, int32_t frames) {
  AVS_VideoInfo vi{};
  vi.width = width;
  vi.height = height;
  vi.fps_numerator = 25;
  vi.fps_denominator = 1;
  vi.num_frames = frames;
  vi.pixel_type = static_cast<int>(pixelType);
  return vi;
}

// Builds the argument array from the function's declared parameters and returns what it returns;
// the caller then owns that value and passes it to releaseValue.
AVS_Value invoke(AVS_ScriptEnvironment* env, const char* name, const std::vector<NamedArg>& args) {
  Function function;
  {
    // The entry is copied so that `apply` runs without the lock, which avs_save_string takes as
    // well.
    std::lock_guard<std::mutex> hold(env->lock);
    // An unregistered name throws std::out_of_range.
    function = env->functions.at(name);
  }
  // One element per parameter: the leading clip, then "[name]t" each.
  std::vector<std::string> names;
  // Parameters "c[a]i[b]s" give the names "", "a" and "b".
  for (size_t i = 0; i < function.params.size(); ++i) {
    if (function.params[i] == '[') {
      const size_t end = function.params.find(']', i);
      names.push_back(function.params.substr(i + 1, end - i - 1));
      // Stops on the type letter after the bracket, which the loop's own step then passes.
      i = end + 1;
    } else {
      names.emplace_back();
    }
  }
  // Parameters the test does not name stay void, as omitted arguments.
  std::vector<AVS_Value> values(names.size(), avs_void());
  for (const NamedArg& arg : args) {
    for (size_t i = 0; i < names.size(); ++i) {
      // A name that matches no parameter is dropped silently, and of two arguments with the same
      // name the later counts.
      if (names[i] == arg.name) values[i] = arg.value;
    }
  }
  // The array refers to `values`, which lives until this call returns.
  return function.apply(env, avs_new_value_array(values.data(), static_cast<int>(values.size())),
                        function.userData);
}

AVS_Clip* clipOf(AVS_Value value) {
  if (value.type != 'c') return nullptr;
  AVS_Clip* clip = static_cast<AVS_Clip*>(value.d.clip);
  // The value keeps its own reference, so both the clip and the value have to be released.
  ++clip->refs;
  return clip;
}

void releaseValue(AVS_Value value) {
  if (value.type == 'c') avs_release_clip(static_cast<AVS_Clip*>(value.d.clip));
}

int cacheHint(AVS_Clip* clip, int hint) {
  auto* filter = dynamic_cast<FilterClip*>(clip);
  // A source clip, or a filter without the callback, answers 0.
  if (filter == nullptr || filter->fi.set_cache_hints == nullptr) return 0;
  return filter->fi.set_cache_hints(&filter->fi, hint, 0);
}

int32_t channelCount(const AVS_VideoInfo& vi) {
  // Alpha is not a channel here, so packed RGB has three channels whether or not its pixels have a
  // fourth byte.
  return gray(vi) ? 1 : 3;
}

int32_t channelWidth(const AVS_VideoInfo& vi, int32_t channel) {
  // Subsampling applies to the U and V of YUV alone.
  if (channel == 0 || packed(vi) || planarRgb(vi)) return vi.width;
  return vi.width >> subsamplingShift(bitsOf(vi) & AVS_CS_SUB_WIDTH_MASK);
}

int32_t channelHeight(const AVS_VideoInfo& vi, int32_t channel) {
  if (channel == 0 || packed(vi) || planarRgb(vi)) return vi.height;
  return vi.height >> subsamplingShift((bitsOf(vi) & AVS_CS_SUB_HEIGHT_MASK) >> 8);
}

// Undoes the layout SourceClip::frame writes, for output frames too. `vi` must describe the frame,
// and the coordinates must lie inside the channel, as nothing checks them.
uint32_t sampleOf(const AVS_VideoFrame* frame, const AVS_VideoInfo& vi, int32_t channel, int32_t x,
                  int32_t y) {
  const uint8_t* p = nullptr;
  if (packed(vi)) {
    p = frame->planes[0].bytes.data() +
        static_cast<size_t>(vi.height - 1 - y) * frame->planes[0].pitch +
        static_cast<size_t>(x) * packedPixelBytes(vi) + (2 - channel);
  } else {
    const int32_t plane = planarRgb(vi) ? (channel + 2) % 3 : channel;
    p = frame->planes[plane].bytes.data() + static_cast<size_t>(y) * frame->planes[plane].pitch +
        static_cast<size_t>(x) * sampleBytes(vi);
  }
  return sampleBytes(vi) == 2 ? p[0] | (uint32_t(p[1]) << 8) : p[0];
}

// `value` is left as it was when the property is absent or of another type.
bool intProperty(const AVS_VideoFrame* frame, const char* key, int64_t& value) {
  const Property* p = propertyOf(frame, key);
  if (p == nullptr || p->type != 'i') return false;
  value = p->i;
  return true;
}

bool floatProperty(const AVS_VideoFrame* frame, const char* key, double& value) {
  const Property* p = propertyOf(frame, key);
  if (p == nullptr || p->type != 'f') return false;
  value = p->f;
  return true;
}

bool dataProperty(const AVS_VideoFrame* frame, const char* key, std::string& value) {
  const Property* p = propertyOf(frame, key);
  if (p == nullptr || p->type != 's') return false;
  value = p->s;
  return true;
}

std::string frameDigest(const AVS_VideoFrame* frame, bool withProperties) {
  std::string digest;
  for (int32_t i = 0; i < frame->planeCount; ++i) {
    const AVS_VideoFrame::Plane& plane = frame->planes[i];
    for (int32_t r = 0; r < plane.height; ++r) {
      // Padding is left out, so a source and an output frame with different pitches but the same
      // samples give the same digest.
      digest.append(
          reinterpret_cast<const char*>(plane.bytes.data()) + static_cast<size_t>(r) * plane.pitch,
          plane.rowSize);
    }
  }
  for (const auto& [key, p] : frame->props.entries) {
    if (!withProperties) break;
    // The map is sorted by key, so the order in which properties were set does not matter.
    digest += key + "=" + p.type + std::to_string(p.i) + "/" + std::to_string(p.f) + "/" + p.s;
  }
  return digest;
}

bool paddingIntact(const AVS_VideoFrame* frame) {
  for (int32_t i = 0; i < frame->planeCount; ++i) {
    const AVS_VideoFrame::Plane& plane = frame->planes[i];
    for (int32_t r = 0; r < plane.height; ++r) {
      // Starts at rowSize, so a filter that writes even one differing byte beyond a row is caught.
      for (int32_t b = plane.rowSize; b < plane.pitch; ++b) {
        if (plane.bytes[static_cast<size_t>(r) * plane.pitch + b] != kPadding) return false;
      }
    }
  }
  return true;
}

}  // namespace avs_test
