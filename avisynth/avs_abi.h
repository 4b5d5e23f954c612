/*
 * Gives the plug-in, its link stub and its test hosts one shared view of the host's binary
 * interface. Arguments arrive as one tagged AVS_Value array; the inline helpers take it apart and
 * build the values sent back. A filter starts with avs_new_c_filter, which hands out an
 * AVS_FilterInfo whose callbacks and user_data the plug-in fills before it returns the clip.
 * Failures travel as an error value at creation and through the record's error field while frames
 * are served. The avs_as_ readers trust the caller to have tested the type first.
 */
#pragma once
// The host's C plug-in interface (interface 8 and later), declared from its
// published binary layout: the records the plug-in and its test hosts pass,
// the constants they use and the functions they call. Names are the host's
// own. Every offset and size is pinned below, for x86-64 (Linux and Windows)
// and for 32-bit Windows, each in its own build.
//
// Self-contained; no host header is included.

#include <cstddef>
#include <cstdint>

// 32-bit Windows hosts call every function and callback with __stdcall; the
// other targets have one convention.
#if defined(_WIN32) && !defined(_WIN64)
#define AVSC_CC __stdcall
#else
#define AVSC_CC
#endif

// The host's functions keep default visibility even where the plug-in hides
// everything else, so that calls go through the dynamic linker.
#if defined(_WIN32)
#define AVSC_API
#else
#define AVSC_API __attribute__((visibility("default")))
#endif

extern "C" {

// Incomplete types on purpose: the plug-in holds pointers to them and hands them back to host
// functions, so their size and contents never matter here.
struct AVS_Clip;
struct AVS_ScriptEnvironment;
struct AVS_VideoFrame;
struct AVS_Map;

// A tagged union passed by value: type says which member of d may be read. An error keeps its
// message in d.string, as a string does.
struct AVS_Value {
  int16_t type;  // 'v' void, 'c' clip, 'b', 'i', 'l', 'f', 'd', 's', 'a' array, 'e' error, 'n'
  int16_t array_size;
  // The member kinds matter as much as the size: they decide whether the
  // value travels in integer or floating-point registers.
  union {
    // A pointer comes first and is as wide as the union on either target, so `AVS_Value v{}`
    // zeroes the whole of d.
    void* clip;  // never read: avs_take_clip
    char boolean;
    int integer;
    float floating_pt;
    const char* string;
    const AVS_Value* array;
    void* function;
#if defined(__x86_64__) || defined(_WIN64)
    int64_t longlong;
    double double_pt;
#else
    // 32-bit builds reach 64-bit numbers through a pointer. Stored directly they would widen the
    // union to 8 bytes and break the 8-byte AVS_Value pinned below.
    int64_t* longlong_ptr;
    double* double_pt_ptr;
#endif
  } d;
};

struct AVS_VideoInfo {
  int width;  // 0: no video
  int height;
  unsigned fps_numerator;
  unsigned fps_denominator;
  int num_frames;
  // Signed, though the planar flag is bit 31, so planar formats are negative here; test the flags
  // on the unsigned value from avs_pixel_bits.
  int pixel_type;
  int audio_samples_per_second;
  int sample_type;
  int64_t num_audio_samples;
  int nchannels;
  int image_type;
};

// Declared ahead because the callback types take a pointer to the record that stores them.
struct AVS_FilterInfo;
// The returned frame passes to the caller: the plug-in's getFrame releases its source frames but
// not its output.
typedef AVS_VideoFrame*(AVSC_CC* AVS_GetFrameFunc)(AVS_FilterInfo* fi, int n);
typedef int(AVSC_CC* AVS_GetParityFunc)(AVS_FilterInfo* fi, int n);
typedef int(AVSC_CC* AVS_GetAudioFunc)(AVS_FilterInfo* fi, void* buf, int64_t start, int64_t count);
typedef int(AVSC_CC* AVS_SetCacheHintsFunc)(AVS_FilterInfo* fi, int cachehints, int frame_range);
typedef void(AVSC_CC* AVS_FreeFilterFunc)(AVS_FilterInfo* fi);

// Allocated by the host (avs_new_c_filter); the plug-in fills the callbacks.
// A null callback passes the call to the child.
struct AVS_FilterInfo {
  AVS_Clip* child;
  // Describes the new filter's own output. createKelbrin reads the source format from it, then
  // clears the field-order bits so that the result is announced as progressive.
  AVS_VideoInfo vi;
  AVS_ScriptEnvironment* env;
  AVS_GetFrameFunc get_frame;
  AVS_GetParityFunc get_parity;
  AVS_GetAudioFunc get_audio;
  AVS_SetCacheHintsFunc set_cache_hints;
  AVS_FreeFilterFunc free_filter;
  const char* error;  // set, then return null from get_frame: a script error
  // The plug-in's own state, which its callbacks cast back. free_filter is the place to free it.
  void* user_data;
};

typedef AVS_Value(AVSC_CC* AVS_ApplyFunc)(AVS_ScriptEnvironment* env, AVS_Value args,
                                          void* user_data);

// The functions the plug-in imports.
AVSC_API int AVSC_CC avs_add_function(AVS_ScriptEnvironment* env, const char* name,
                                      const char* params, AVS_ApplyFunc apply, void* user_data);
// With store_child nonzero, fi->child is filled for the callbacks to pull from. The returned clip
// is a reference the caller must release, on failure paths too.
AVSC_API AVS_Clip* AVSC_CC avs_new_c_filter(AVS_ScriptEnvironment* env, AVS_FilterInfo** fi,
                                            AVS_Value child, int store_child);
// The value takes a reference of its own, which is why createKelbrin can release its clip straight
// afterwards and still return the value.
AVSC_API void AVSC_CC avs_set_to_clip(AVS_Value* v, AVS_Clip* clip);
AVSC_API void AVSC_CC avs_release_clip(AVS_Clip* clip);
// Null on failure, with the reason in avs_clip_get_error. A frame that is returned must be given
// to avs_release_video_frame.
AVSC_API AVS_VideoFrame* AVSC_CC avs_get_frame(AVS_Clip* clip, int n);
AVSC_API const char* AVSC_CC avs_clip_get_error(AVS_Clip* clip);
AVSC_API void AVSC_CC avs_release_video_frame(AVS_VideoFrame* f);
// The new frame takes its properties from prop_src, so the plug-in passes the current source frame
// and then replaces just the ones it sets.
AVSC_API AVS_VideoFrame* AVSC_CC avs_new_video_frame_p(AVS_ScriptEnvironment* env,
                                                       const AVS_VideoInfo* vi,
                                                       const AVS_VideoFrame* prop_src);
// The distance in bytes between row starts. It can exceed the row size because of padding, so step
// by pitch and copy by row size.
AVSC_API int AVSC_CC avs_get_pitch_p(const AVS_VideoFrame* f, int plane);
AVSC_API int AVSC_CC avs_get_row_size_p(const AVS_VideoFrame* f, int plane);
AVSC_API int AVSC_CC avs_get_height_p(const AVS_VideoFrame* f, int plane);
AVSC_API const uint8_t* AVSC_CC avs_get_read_ptr_p(const AVS_VideoFrame* f, int plane);
// Can return null, when the frame is not writable; pictureOf tests for that before using the
// pointer.
AVSC_API uint8_t* AVSC_CC avs_get_write_ptr_p(const AVS_VideoFrame* f, int plane);
AVSC_API const AVS_Map* AVSC_CC avs_get_frame_props_ro(AVS_ScriptEnvironment* env,
                                                       const AVS_VideoFrame* f);
AVSC_API AVS_Map* AVSC_CC avs_get_frame_props_rw(AVS_ScriptEnvironment* env, AVS_VideoFrame* f);
// The result counts only when *error is AVS_GETPROPERROR_SUCCESS; pull substitutes 0 otherwise.
AVSC_API int64_t AVSC_CC avs_prop_get_int(AVS_ScriptEnvironment* env, const AVS_Map* map,
                                          const char* key, int index, int* error);
AVSC_API int AVSC_CC avs_prop_set_int(AVS_ScriptEnvironment* env, AVS_Map* map, const char* key,
                                      int64_t i, int append);
AVSC_API int AVSC_CC avs_prop_set_float(AVS_ScriptEnvironment* env, AVS_Map* map, const char* key,
                                        double d, int append);
AVSC_API int AVSC_CC avs_prop_set_data(AVS_ScriptEnvironment* env, AVS_Map* map, const char* key,
                                       const char* d, int length, int append);
// Zero means the host offers at least the given interface version; createKelbrin stops on any
// other result.
AVSC_API int AVSC_CC avs_check_version(AVS_ScriptEnvironment* env, int version);
// Copies text into storage that lasts as long as the environment, so a message built in a local
// buffer can be returned. A length of -1 takes the string up to its terminator.
AVSC_API char* AVSC_CC avs_save_string(AVS_ScriptEnvironment* env, const char* s, int length);

// Used by test hosts only.
AVSC_API AVS_ScriptEnvironment* AVSC_CC avs_create_script_environment(int version);
AVSC_API void AVSC_CC avs_delete_script_environment(AVS_ScriptEnvironment* env);
AVSC_API const char* AVSC_CC avs_get_error(AVS_ScriptEnvironment* env);
AVSC_API AVS_Value AVSC_CC avs_invoke(AVS_ScriptEnvironment* env, const char* name, AVS_Value args,
                                      const char** arg_names);
AVSC_API AVS_Clip* AVSC_CC avs_take_clip(AVS_Value v, AVS_ScriptEnvironment* env);
AVSC_API const AVS_VideoInfo* AVSC_CC avs_get_video_info(AVS_Clip* clip);
AVSC_API void AVSC_CC avs_release_value(AVS_Value v);
AVSC_API double AVSC_CC avs_prop_get_float(AVS_ScriptEnvironment* env, const AVS_Map* map,
                                           const char* key, int index, int* error);
AVSC_API AVS_VideoFrame* AVSC_CC avs_new_video_frame_a(AVS_ScriptEnvironment* env,
                                                       const AVS_VideoInfo* vi, int align);
AVSC_API const char* AVSC_CC avs_prop_get_data(AVS_ScriptEnvironment* env, const AVS_Map* map,
                                               const char* key, int index, int* error);

}  // extern "C"

// Constants.
constexpr int AVISYNTH_INTERFACE_VERSION = 11;
constexpr int AVS_FRAME_ALIGN = 64;

constexpr uint32_t AVS_CS_YUVA = 1u << 27;
constexpr uint32_t AVS_CS_BGR = 1u << 28;
constexpr uint32_t AVS_CS_YUV = 1u << 29;
constexpr uint32_t AVS_CS_INTERLEAVED = 1u << 30;
constexpr uint32_t AVS_CS_PLANAR = 1u << 31;
// The codes in this field do not rise with depth (16 bits is 1, 10 bits is 5), so compare them for
// equality, never by order.
constexpr uint32_t AVS_CS_SAMPLE_BITS_MASK = 0x00070000;
constexpr uint32_t AVS_CS_SAMPLE_BITS_8 = 0;
constexpr uint32_t AVS_CS_SAMPLE_BITS_10 = 0x00050000;
constexpr uint32_t AVS_CS_SAMPLE_BITS_12 = 0x00060000;
constexpr uint32_t AVS_CS_SAMPLE_BITS_14 = 0x00070000;
constexpr uint32_t AVS_CS_SAMPLE_BITS_16 = 0x00010000;
constexpr uint32_t AVS_CS_SAMPLE_BITS_32 = 0x00020000;
constexpr uint32_t AVS_CS_SUB_WIDTH_MASK = 0x007;    // 3: full, 0: halved, 1: quartered
constexpr uint32_t AVS_CS_SUB_HEIGHT_MASK = 0x700;   // the same, shifted by 8
// Clears bits 3 and 4. YV12 (0xA0000008) and I420 (0xA0000010) both become 0xA0000000 and so
// compare equal.
constexpr uint32_t AVS_CS_PLANAR_MASK = 0xFFFFFFE7;  // the format less the plane order bits

constexpr uint32_t AVS_CS_YV12 = 0xA0000008;
constexpr uint32_t AVS_CS_I420 = 0xA0000010;
constexpr uint32_t AVS_CS_YV16 = 0xA0000308;
constexpr uint32_t AVS_CS_YV24 = 0xA000030B;
// Width bits 1 and height bits 0x300: chroma is quartered across and full height. YV24 above has 3
// and 0x300, full both ways.
constexpr uint32_t AVS_CS_YV411 = 0xA0000309;
// Gray sets the planar and interleaved flags together with YUV, which is how layoutOf tells it
// from three-plane YUV.
constexpr uint32_t AVS_CS_Y8 = 0xE0000000;
constexpr uint32_t AVS_CS_YUY2 = 0x60000004;
constexpr uint32_t AVS_CS_BGR24 = 0x50000001;
constexpr uint32_t AVS_CS_BGR32 = 0x50000002;
constexpr uint32_t AVS_CS_BGR48 = 0x50010001;
constexpr uint32_t AVS_CS_BGR64 = 0x50010002;
// In RGB formats the low three bits tell the component layout (1 without alpha, 2 with), not
// chroma width, so check the family flags before reading them.
constexpr uint32_t AVS_CS_RGBP = 0x90000001;
constexpr uint32_t AVS_CS_RGBAP = 0x90000002;
// YV12 with the 10-bit code added: 0xA0000008 | 0x00050000.
constexpr uint32_t AVS_CS_YUV420P10 = 0xA0050008;
constexpr uint32_t AVS_CS_YUV422P10 = 0xA0050308;
constexpr uint32_t AVS_CS_YUV444P10 = 0xA005030B;
constexpr uint32_t AVS_CS_YUV420P16 = 0xA0010008;
constexpr uint32_t AVS_CS_YUV422P16 = 0xA0010308;
constexpr uint32_t AVS_CS_YUV444P16 = 0xA001030B;
constexpr uint32_t AVS_CS_Y10 = 0xE0050000;
constexpr uint32_t AVS_CS_Y16 = 0xE0010000;
constexpr uint32_t AVS_CS_Y32 = 0xE0020000;
constexpr uint32_t AVS_CS_RGBP10 = 0x90050001;
constexpr uint32_t AVS_CS_RGBP16 = 0x90010001;
constexpr uint32_t AVS_CS_RGBPS = 0x90020001;
constexpr uint32_t AVS_CS_YUV420PS = 0xA0020008;
// Has the YUVA flag in place of the YUV one, so avs_is_yuv is false for it.
constexpr uint32_t AVS_CS_YUVA420 = 0x88000008;

constexpr int AVS_DEFAULT_PLANE = 0;
constexpr int AVS_PLANAR_Y = 1;
constexpr int AVS_PLANAR_U = 2;
constexpr int AVS_PLANAR_V = 4;
constexpr int AVS_PLANAR_A = 16;
constexpr int AVS_PLANAR_R = 32;
constexpr int AVS_PLANAR_G = 64;
constexpr int AVS_PLANAR_B = 128;

// createKelbrin accepts a field order only when exactly one of these two bits is set; both or
// neither leaves the order undecided.
constexpr int AVS_IT_BFF = 1;
constexpr int AVS_IT_TFF = 2;
constexpr int AVS_IT_FIELDBASED = 4;

constexpr int AVS_CACHE_GET_MTMODE = 509;
// Lets the host call one instance from several threads at once, so anything reached from user_data
// must stand concurrent use.
constexpr int AVS_MT_NICE_FILTER = 1;
constexpr int AVS_MT_MULTI_INSTANCE = 2;
constexpr int AVS_MT_SERIALIZED = 3;

constexpr int AVS_PROPAPPENDMODE_REPLACE = 0;
constexpr int AVS_PROPAPPENDMODE_APPEND = 1;
constexpr int AVS_GETPROPERROR_SUCCESS = 0;
constexpr int AVS_GETPROPERROR_UNSET = 1;
constexpr int AVS_GETPROPERROR_TYPE = 2;

// Bits per sample of a pixel_type's sample-bits field; 0 for float. (The
// project's own, not the host's.)
inline int32_t depthOfPixelType(uint32_t pixelType) {
  // For 0xA0050008 the mask leaves 0x00050000, hence 10.
  switch (pixelType & AVS_CS_SAMPLE_BITS_MASK) {
    case AVS_CS_SAMPLE_BITS_8:
      return 8;
    case AVS_CS_SAMPLE_BITS_10:
      return 10;
    case AVS_CS_SAMPLE_BITS_12:
      return 12;
    case AVS_CS_SAMPLE_BITS_14:
      return 14;
    case AVS_CS_SAMPLE_BITS_16:
      return 16;
    default:
      // Also the answer for a code not listed above; layoutOf refuses any format whose depth is 0.
      return 0;
  }
}

// The helpers the host keeps inline in its own header (no exports), written
// from the record fields.
inline uint32_t avs_pixel_bits(const AVS_VideoInfo* vi) {
  return static_cast<uint32_t>(vi->pixel_type);
}
inline bool avs_has_video(const AVS_VideoInfo* vi) {
  return vi->width != 0;
}
inline bool avs_is_planar(const AVS_VideoInfo* vi) {
  return (avs_pixel_bits(vi) & AVS_CS_PLANAR) != 0;
}
inline bool avs_is_yuv(const AVS_VideoInfo* vi) {
  // True for packed YUY2 as well, so it says nothing about the plane layout.
  return (avs_pixel_bits(vi) & AVS_CS_YUV) != 0;
}
inline bool avs_is_rgb(const AVS_VideoInfo* vi) {
  return (avs_pixel_bits(vi) & AVS_CS_BGR) != 0;
}
inline bool avs_is_rgb24(const AVS_VideoInfo* vi) {
  // Compares the whole value: RGB48 differs only in its sample bits and must not match.
  return avs_pixel_bits(vi) == AVS_CS_BGR24;
}
inline bool avs_is_rgb32(const AVS_VideoInfo* vi) {
  return avs_pixel_bits(vi) == AVS_CS_BGR32;
}
inline bool avs_is_yuy2(const AVS_VideoInfo* vi) {
  return avs_pixel_bits(vi) == AVS_CS_YUY2;
}
inline bool avs_is_field_based(const AVS_VideoInfo* vi) {
  return (vi->image_type & AVS_IT_FIELDBASED) != 0;
}

inline AVS_Value avs_void() {
  AVS_Value v{};
  v.type = 'v';
  return v;
}
inline bool avs_defined(AVS_Value v) {
  // settingsOf treats void as "argument not given" and pads a short argument array with it.
  return v.type != 'v';
}
inline bool avs_is_clip(AVS_Value v) {
  return v.type == 'c';
}
inline bool avs_is_bool(AVS_Value v) {
  return v.type == 'b';
}
inline bool avs_is_int(AVS_Value v) {
  return v.type == 'i' || v.type == 'l';
}
inline bool avs_is_string(AVS_Value v) {
  return v.type == 's';
}
inline bool avs_is_error(AVS_Value v) {
  return v.type == 'e';
}
inline bool avs_is_array(AVS_Value v) {
  return v.type == 'a';
}
inline int avs_as_int(AVS_Value v) {
#if defined(__x86_64__) || defined(_WIN64)
  // The cast keeps the low 32 bits: 4294967396 becomes 100, which would pass a 100 to 255 range
  // test. Callers therefore check avs_int_fits too.
  return v.type == 'l' ? static_cast<int>(v.d.longlong) : v.d.integer;
#else
  return v.type == 'l' ? static_cast<int>(*v.d.longlong_ptr) : v.d.integer;
#endif
}
// A 64-bit value out of the range of int: the caller refuses it.
inline bool avs_int_fits(AVS_Value v) {
  // Other types pass without a look at d, so this is a range test and not a type test.
  if (v.type != 'l') return true;
#if defined(__x86_64__) || defined(_WIN64)
  const int64_t wide = v.d.longlong;
#else
  const int64_t wide = *v.d.longlong_ptr;
#endif
  // Both ends are included: 2147483647 fits, 2147483648 does not.
  return wide >= INT32_MIN && wide <= INT32_MAX;
}
inline bool avs_as_bool(AVS_Value v) {
  return v.d.boolean != 0;
}
inline const char* avs_as_string(AVS_Value v) {
  return v.d.string;
}
inline const char* avs_as_error(AVS_Value v) {
  return v.d.string;
}
inline int avs_array_size(AVS_Value v) {
  // A lone value counts as an array of one, void included, matching avs_array_elt below.
  return v.type == 'a' ? v.array_size : 1;
}
inline AVS_Value avs_array_elt(AVS_Value v, int index) {
  // No bounds check: for an array, index must be below avs_array_size. For a lone value the index
  // is ignored.
  return v.type == 'a' ? v.d.array[index] : v;
}
inline AVS_Value avs_new_value_int(int i) {
  AVS_Value v{};
  v.type = 'i';
  v.d.integer = i;
  return v;
}
inline AVS_Value avs_new_value_bool(bool b) {
  AVS_Value v{};
  v.type = 'b';
  v.d.boolean = b ? 1 : 0;
  return v;
}
inline AVS_Value avs_new_value_string(const char* s) {
  AVS_Value v{};
  v.type = 's';
  // Stores the pointer without copying, so the text must outlive the value.
  v.d.string = s;
  return v;
}
inline AVS_Value avs_new_value_error(const char* message) {
  AVS_Value v{};
  v.type = 'e';
  v.d.string = message;
  return v;
}
inline AVS_Value avs_new_value_array(const AVS_Value* elements, int count) {
  AVS_Value v{};
  v.type = 'a';
  // The field has 16 bits, so count must not exceed 32767.
  v.array_size = static_cast<int16_t>(count);
  // The elements are borrowed and must stay in place while the value is in use.
  v.d.array = elements;
  return v;
}

// The layout, as published.
static_assert(sizeof(AVS_VideoInfo) == 48 && alignof(AVS_VideoInfo) == 8, "layout");
static_assert(offsetof(AVS_VideoInfo, width) == 0, "layout");
static_assert(offsetof(AVS_VideoInfo, height) == 4, "layout");
static_assert(offsetof(AVS_VideoInfo, fps_numerator) == 8, "layout");
static_assert(offsetof(AVS_VideoInfo, fps_denominator) == 12, "layout");
static_assert(offsetof(AVS_VideoInfo, num_frames) == 16, "layout");
static_assert(offsetof(AVS_VideoInfo, pixel_type) == 20, "layout");
static_assert(offsetof(AVS_VideoInfo, audio_samples_per_second) == 24, "layout");
static_assert(offsetof(AVS_VideoInfo, sample_type) == 28, "layout");
static_assert(offsetof(AVS_VideoInfo, num_audio_samples) == 32, "layout");
static_assert(offsetof(AVS_VideoInfo, nchannels) == 40, "layout");
static_assert(offsetof(AVS_VideoInfo, image_type) == 44, "layout");
static_assert(offsetof(AVS_Value, type) == 0, "layout");
static_assert(offsetof(AVS_Value, array_size) == 2, "layout");
static_assert(offsetof(AVS_FilterInfo, child) == 0, "layout");
// The record's 8-byte alignment puts it at 8 even where child takes 4 bytes, so env falls at 56 on
// both targets.
static_assert(offsetof(AVS_FilterInfo, vi) == 8, "layout");
static_assert(offsetof(AVS_FilterInfo, env) == 56, "layout");
#if defined(__x86_64__) || defined(_WIN64)
static_assert(sizeof(void*) == 8, "an x86-64 target");
// Four bytes of padding follow type and array_size, since the union holds 8-byte members.
static_assert(offsetof(AVS_Value, d) == 8, "layout");
static_assert(sizeof(AVS_Value) == 16 && alignof(AVS_Value) == 8, "layout");
static_assert(offsetof(AVS_FilterInfo, get_frame) == 64, "layout");
static_assert(offsetof(AVS_FilterInfo, get_parity) == 72, "layout");
static_assert(offsetof(AVS_FilterInfo, get_audio) == 80, "layout");
static_assert(offsetof(AVS_FilterInfo, set_cache_hints) == 88, "layout");
static_assert(offsetof(AVS_FilterInfo, free_filter) == 96, "layout");
static_assert(offsetof(AVS_FilterInfo, error) == 104, "layout");
static_assert(offsetof(AVS_FilterInfo, user_data) == 112, "layout");
static_assert(sizeof(AVS_FilterInfo) == 120, "layout");
#elif defined(_WIN32) && defined(__i386__)
static_assert(sizeof(void*) == 4, "an i686 target");
// With 4-byte members the union follows the two 16-bit fields directly.
static_assert(offsetof(AVS_Value, d) == 4, "layout");
static_assert(sizeof(AVS_Value) == 8 && alignof(AVS_Value) == 4, "layout");
// From here the offsets part from x86-64: env takes 4 bytes, so 56 + 4 = 60, and each later field
// adds 4.
static_assert(offsetof(AVS_FilterInfo, get_frame) == 60, "layout");
static_assert(offsetof(AVS_FilterInfo, get_parity) == 64, "layout");
static_assert(offsetof(AVS_FilterInfo, get_audio) == 68, "layout");
static_assert(offsetof(AVS_FilterInfo, set_cache_hints) == 72, "layout");
static_assert(offsetof(AVS_FilterInfo, free_filter) == 76, "layout");
static_assert(offsetof(AVS_FilterInfo, error) == 80, "layout");
static_assert(offsetof(AVS_FilterInfo, user_data) == 84, "layout");
static_assert(sizeof(AVS_FilterInfo) == 88, "layout");
#else
#error "the host's layout is pinned for x86-64 and 32-bit Windows only"
#endif
