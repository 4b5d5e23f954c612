/*
 * Opens the AviSynth+ library at run time, resolves its C functions into one table shared by the
 * whole process, and builds the tests' helpers on that table. The first call of host() fills it,
 * and its two flags have to be checked before a Script is made, since the functions may be null. A
 * Script registers createSource over the caller's clips; the host then calls back into sourceFrame
 * for pictures and freeSource at the end. Writing and reading share planesOf and the same row
 * flip, so rawOf gives back the layout that sourceFrame takes in.
 */
#include "real_host.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <sys/wait.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <type_traits>

namespace avs_real {
namespace {

#if !defined(_WIN32)
std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}
#endif

// The kit's prefix: KELBRIN_HOSTS, or what scripts/hosts.sh prints (exit 3:
// no kit). A Windows program has only the first (tests/avisynth/wine-hosts-run.sh
// sets it).
bool findPrefix(std::string& prefix, std::string& why) {
  const char* given = std::getenv("KELBRIN_HOSTS");
  // A variable that is set but empty counts as unset.
  if (given != nullptr && *given != '\0') {
    prefix = given;
    return true;
  }
#if defined(_WIN32)
  why = "no host kit (KELBRIN_HOSTS unset): the tests in the real AviSynth+ skip";
  return false;
#else
  // The single quotes keep a source path with spaces in one shell word; stderr is joined in so
  // that a failure's message ends up in `why`.
  FILE* pipe = popen("'" KELBRIN_SOURCE_DIR "/scripts/hosts.sh' 2>&1", "r");
  if (pipe == nullptr) {
    why = "cannot run scripts/hosts.sh";
    return false;
  }
  std::string out;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  const int status = pclose(pipe);
  // WEXITSTATUS means something only after WIFEXITED, so a script killed by a signal falls through
  // to the failure below.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 3) {
    why = "no host kit at ../shared/hosts: the tests in the real AviSynth+ skip";
    return false;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    why = "scripts/hosts.sh failed: " + trimmed(out);
    return true;  // present, but broken: the tests fail
  }
  prefix = trimmed(out);
  return true;
#endif
}

// Three outcomes: not present (the tests skip), present but not ok (they fail with `why`), or both
// set with the table complete. The early returns rely on `ok` starting false.
Host openHost() {
  Host h;
  h.present = findPrefix(h.prefix, h.why);
  // Present with an empty prefix is the script's own failure, whose message is already in `why`.
  if (!h.present || h.prefix.empty()) return h;
#if defined(_WIN32)
  // Wine's Z: drive is the Unix root, so a prefix /kit becomes Z:\kit\win64\bin\AviSynth.dll.
  std::string path = "Z:" + h.prefix + "/win64/bin/AviSynth.dll";
  for (char& c : path) c = c == '/' ? '\\' : c;
  // A 32-bit process cannot load a 64-bit DLL, so this is a reason to skip, not to fail.
  if (sizeof(void*) == 4 || GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
    h.present = false;
    h.why = "the host kit has no AviSynth.dll of this architecture: the tests in it skip";
    return h;
  }
  // Its runtime DLLs are beside it.
  HMODULE lib = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (lib == nullptr) {
    h.why = "cannot open " + path + ": error " + std::to_string(GetLastError());
    return h;
  }
  auto symbol = [lib](const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(lib, name));
  };
#else
  // Privately, as media players open it: the plug-in must find it by its
  // SONAME among the loaded libraries.
  const std::string path = h.prefix + "/lib/libavisynth.so.11";
  // RTLD_NOW resolves undefined functions here, so a missing dependency shows as an open error and
  // not in the middle of a test.
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    h.why = std::string("cannot open ") + path + ": " + dlerror();
    return h;
  }
  auto symbol = [lib](const char* name) { return dlsym(lib, name); };
#endif
  bool all = true;
  // Casts the symbol to the type of the member it fills. The search goes on after a miss, so `why`
  // ends up naming the last function missing.
  auto find = [&](auto& fn, const char* name) {
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(symbol(name));
    if (fn == nullptr) {
      h.why = std::string("the host has no ") + name;
      all = false;
    }
  };
// One name serves as both member and symbol. A function added to Host but not listed here stays
// null without clearing `ok`.
#define KELBRIN_FIND(name) find(h.name, #name);
  KELBRIN_FIND(avs_create_script_environment)
  KELBRIN_FIND(avs_delete_script_environment)
  KELBRIN_FIND(avs_get_error)
  KELBRIN_FIND(avs_invoke)
  KELBRIN_FIND(avs_take_clip)
  KELBRIN_FIND(avs_get_video_info)
  KELBRIN_FIND(avs_release_value)
  KELBRIN_FIND(avs_release_clip)
  KELBRIN_FIND(avs_clip_get_error)
  KELBRIN_FIND(avs_get_frame)
  KELBRIN_FIND(avs_release_video_frame)
  KELBRIN_FIND(avs_get_read_ptr_p)
  KELBRIN_FIND(avs_get_write_ptr_p)
  KELBRIN_FIND(avs_get_pitch_p)
  KELBRIN_FIND(avs_get_row_size_p)
  KELBRIN_FIND(avs_get_height_p)
  KELBRIN_FIND(avs_get_frame_props_ro)
  KELBRIN_FIND(avs_prop_get_int)
  KELBRIN_FIND(avs_prop_get_float)
  KELBRIN_FIND(avs_prop_get_data)
  KELBRIN_FIND(avs_add_function)
  KELBRIN_FIND(avs_new_c_filter)
  KELBRIN_FIND(avs_set_to_clip)
  KELBRIN_FIND(avs_new_video_frame_a)
#undef KELBRIN_FIND
  h.ok = all;
  // The library is never closed, which keeps the pointers valid for the rest of the process.
  return h;
}

bool packed(uint32_t pixelType) {
  return (pixelType & AVS_CS_PLANAR) == 0;
}

struct PlaneLayout {
  int id;
  int32_t rowBytes, rows;
};

// FFmpeg's planes of the raw frame, in its order, with the host's ids.
std::vector<PlaneLayout> planesOf(const RawClip& clip) {
  const uint32_t t = clip.pixelType;
  // Any depth but 8 bits is taken as two bytes a sample, which fits the 10-bit and 16-bit formats.
  const int32_t bytes = (t & AVS_CS_SAMPLE_BITS_MASK) == AVS_CS_SAMPLE_BITS_8 ? 1 : 2;
  const int32_t w = clip.width, h = clip.height;
  if (packed(t)) return {{AVS_DEFAULT_PLANE, w * (t == AVS_CS_BGR24 ? 3 : 4), h}};
  // Planar and interleaved together mark a luma-only format. The packed test has to come first, as
  // packed RGB carries the interleaved bit too.
  if ((t & AVS_CS_INTERLEAVED) != 0) return {{AVS_PLANAR_Y, w * bytes, h}};
  if ((t & AVS_CS_BGR) != 0) {
    return {
        {AVS_PLANAR_G, w * bytes, h}, {AVS_PLANAR_B, w * bytes, h}, {AVS_PLANAR_R, w * bytes, h}};
  }
  // Chroma is either full size or halved. At 360x288, YV12 gets 180 bytes by 144 rows, and
  // YUV422P10 gets 360 bytes (180 samples) by 288 rows.
  const int32_t cw = (t & AVS_CS_SUB_WIDTH_MASK) == 3 ? w : w / 2;
  const int32_t ch = (t & AVS_CS_SUB_HEIGHT_MASK) == 0x300 ? h : h / 2;
  return {
      {AVS_PLANAR_Y, w * bytes, h}, {AVS_PLANAR_U, cw * bytes, ch}, {AVS_PLANAR_V, cw * bytes, ch}};
}

// What a filter instance keeps: a borrowed pointer into the caller's vector, which must neither
// move nor die before the filter does.
struct Source {
  const RawClip* clip;
};

AVS_VideoFrame* AVSC_CC sourceFrame(AVS_FilterInfo* fi, int n) {
  const Host& h = host();
  const RawClip& clip = *static_cast<Source*>(fi->user_data)->clip;
  const int32_t length = clip.length > 0 ? clip.length : clip.frames;
  // Clamps to the served range, then wraps into the stored frames: with 60 stored and a length of
  // 150, n = 200 becomes 149 and then 29. The clip must store at least one frame.
  n = (n < 0 ? 0 : n >= length ? length - 1 : n) % clip.frames;
  AVS_VideoFrame* frame = h.avs_new_video_frame_a(fi->env, &fi->vi, AVS_FRAME_ALIGN);
  const uint8_t* from = clip.bytes.data() + clip.frameBytes() * static_cast<size_t>(n);
  for (const PlaneLayout& plane : planesOf(clip)) {
    uint8_t* to = h.avs_get_write_ptr_p(frame, plane.id);
    // The host's pitch may exceed the row's bytes, so rows are copied one at a time while `from`
    // runs on without gaps.
    const int pitch = h.avs_get_pitch_p(frame, plane.id);
    for (int32_t r = 0; r < plane.rows; ++r) {
      // Packed RGB is stored bottom-up.
      const int32_t row = packed(clip.pixelType) ? plane.rows - 1 - r : r;
      std::memcpy(to + static_cast<ptrdiff_t>(row) * pitch, from, plane.rowBytes);
      from += plane.rowBytes;
    }
  }
  return frame;
}

// Frees only the small record; the clip's bytes belong to the test.
void AVSC_CC freeSource(AVS_FilterInfo* fi) {
  delete static_cast<Source*>(fi->user_data);
}

AVS_Value AVSC_CC createSource(AVS_ScriptEnvironment* env, AVS_Value args, void* data) {
  const Host& h = host();
  const auto& clips = *static_cast<const std::vector<RawClip>*>(data);
  const int index = avs_as_int(avs_array_elt(args, 0));
  // The error value makes the script fail, and Script::eval reports its text.
  if (index < 0 || index >= static_cast<int>(clips.size())) {
    return avs_new_value_error("KelbrinTestSource: no such clip");
  }
  const RawClip& clip = clips[index];
  AVS_FilterInfo* fi = nullptr;
  AVS_Clip* made = h.avs_new_c_filter(env, &fi, avs_void(), 0);
  // Zeroing first leaves the fields not set below, audio among them, at nothing.
  fi->vi = AVS_VideoInfo{};
  fi->vi.width = clip.width;
  fi->vi.height = clip.height;
  fi->vi.fps_numerator = 25;
  fi->vi.fps_denominator = 1;
  // Must follow the same rule as the length in sourceFrame.
  fi->vi.num_frames = clip.length > 0 ? clip.length : clip.frames;
  fi->vi.pixel_type = static_cast<int>(clip.pixelType);
  fi->user_data = new Source{&clip};
  fi->get_frame = sourceFrame;
  fi->free_filter = freeSource;
  AVS_Value value = avs_void();
  h.avs_set_to_clip(&value, made);
  // The value holds its own reference by now, so the one from avs_new_c_filter is given up.
  h.avs_release_clip(made);
  return value;
}

}  // namespace

const Host& host() {
  // A function-local static is initialised once even when threads race to it; afterwards the table
  // is only read.
  static const Host opened = openHost();
  return opened;
}

// Failures do not throw: they leave a message in `error`, which callers see when they report a
// null clip.
Script::Script(const std::vector<RawClip>* clips) {
  const Host& h = host();
  env = h.avs_create_script_environment(AVISYNTH_INTERFACE_VERSION);
  const char* failed = env != nullptr ? h.avs_get_error(env) : "no environment";
  if (failed != nullptr) {
    error = failed;
    return;
  }
  if (clips != nullptr) {
    h.avs_add_function(env, "KelbrinTestSource", "i", createSource,
                       const_cast<void*>(static_cast<const void*>(clips)));
  }
  std::string plugin = KELBRIN_AVS_PLUGIN;
#if defined(_WIN32)
  for (char& c : plugin) c = c == '/' ? '\\' : c;
#endif
  // eval accepts only a clip as result, so BlankClip() stands at the end to tell a successful load
  // from a failed one.
  AVS_Clip* loaded = eval("LoadCPlugin(\"" + plugin + "\")\nBlankClip()");
  if (loaded != nullptr) h.avs_release_clip(loaded);
}

Script::~Script() {
  // Clips and frames taken from this environment have to be released before this point.
  if (env != nullptr) host().avs_delete_script_environment(env);
}

// `error` is not cleared on success, so the returned pointer is what tells whether the call
// worked.
AVS_Clip* Script::eval(const std::string& text) {
  const Host& h = host();
  const AVS_Value arg = avs_new_value_string(text.c_str());
  const AVS_Value args = avs_new_value_array(&arg, 1);
  const AVS_Value result = h.avs_invoke(env, "Eval", args, nullptr);
  AVS_Clip* clip = nullptr;
  if (avs_is_error(result)) {
    error = avs_as_error(result);
  } else if (avs_is_clip(result)) {
    clip = h.avs_take_clip(result, env);
  } else {
    error = "not a clip";
  }
  // Comes last because the error text belongs to the result; a clip taken above has its own
  // reference and survives.
  h.avs_release_value(result);
  return clip;
}

std::string fieldShiftedExpr(int early) {
  // In Expr's postfix notation: the frame number, plus 1 on rows of parity `early` in frames 10 ..
  // 39. In frame 20 with early = 1, row 101 shows picture 21 (left edge 113) and row 100 picture
  // 20 (left edge 108).
  const std::string picture =
      "frameno sy 2 % " + std::to_string(early) + " = frameno 10 >= frameno 40 < and and +";
  const std::string left = picture + " 5 * 8 +";
  const std::string inside =
      "sx " + left + " >= sx " + left + " 144 + < and sy 72 >= sy 216 < and and";
  // The square is 220 and the background a diagonal ramp from 30 to 93, both given in 8-bit terms
  // and scaled to the depth by scaleb.
  return "\"" + inside + " 220 scaleb sx sy + 4 / floor 64 % 30 + scaleb ?\"";
}

std::string loaderScript(std::string& why) {
#if !defined(_WIN32) || !defined(KELBRIN_VDF)
  why = "the loader and Kelbrin.vdf are Windows programs: run under Wine";
  return {};
#else
  auto windowsPath = [](std::string path) {
    for (char& c : path) c = c == '/' ? '\\' : c;
    return path;
  };
  const std::string loader = windowsPath("Z:" + host().prefix + "/win64/plugins/VDubFilter.dll");
  if (!std::ifstream(loader).good()) {
    why = "the host kit has no VDubFilter.dll (scripts/hosts.sh --windows builds it)";
    return {};
  }
  // Ends in a newline so that the caller can append its own expression.
  return "LoadPlugin(\"" + loader + "\")\nLoadVirtualDubPlugin(\"" + windowsPath(KELBRIN_VDF) +
         "\", \"KelbrinVdf\", 0)\n";
#endif
}

double framesPerSecond(Script& script, const std::string& text, int32_t frames) {
  const Host& h = host();
  AVS_Clip* clip = script.eval(text);
  if (clip == nullptr) {
    std::fprintf(stderr, "%s: %s\n", text.c_str(), script.error.c_str());
    return 0;
  }
  // The clock starts after the evaluation, so loading and building the script are not counted.
  const auto start = std::chrono::steady_clock::now();
  for (int32_t n = 0; n < frames; ++n) {
    AVS_VideoFrame* frame = h.avs_get_frame(clip, n);
    if (frame == nullptr) {
      std::fprintf(stderr, "%s: %s\n", text.c_str(), h.avs_clip_get_error(clip));
      h.avs_release_clip(clip);
      return 0;
    }
    h.avs_release_video_frame(frame);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  h.avs_release_clip(clip);
  return frames / seconds;
}

// The digest is the bytes themselves, not a hash, so equal digests mean equal pictures.
std::string digestOf(AVS_ScriptEnvironment* env, const AVS_VideoFrame* frame, uint32_t pixelType,
                     bool withProperties) {
  const Host& h = host();
  std::string digest;
  const int ids[] = {AVS_DEFAULT_PLANE, AVS_PLANAR_Y, AVS_PLANAR_U, AVS_PLANAR_V,
                     AVS_PLANAR_G,      AVS_PLANAR_B, AVS_PLANAR_R};
  const bool planar = !packed(pixelType);
  const bool isGray = planar && (pixelType & AVS_CS_INTERLEAVED) != 0;
  const bool rgb = (pixelType & AVS_CS_BGR) != 0;
  for (const int id : ids) {
    // The range tests lean on the ids' numeric order: R is the lowest of the colour planes, and Y
    // to V lie below it.
    const bool present = !planar  ? id == AVS_DEFAULT_PLANE
                         : isGray ? id == AVS_PLANAR_Y
                         : rgb    ? id >= AVS_PLANAR_R
                                  : id >= AVS_PLANAR_Y && id <= AVS_PLANAR_V;
    if (!present) continue;
    const uint8_t* p = h.avs_get_read_ptr_p(frame, id);
    const int pitch = h.avs_get_pitch_p(frame, id);
    const int rowSize = h.avs_get_row_size_p(frame, id);
    for (int r = 0; r < h.avs_get_height_p(frame, id); ++r) {
      // Takes the row size and not the pitch, as padding bytes may differ between equal frames.
      digest.append(reinterpret_cast<const char*>(p) + static_cast<ptrdiff_t>(r) * pitch, rowSize);
    }
  }
  if (withProperties) {
    const AVS_Map* map = h.avs_get_frame_props_ro(env, frame);
    int error = 0;
    for (const char* key : {"KelbrinShifted", "_Combed", "_FieldBased"}) {
      // A missing property reads "unset", which keeps it apart from a zero.
      const int64_t value = h.avs_prop_get_int(env, map, key, 0, &error);
      digest += std::string(key) + "=" + (error != 0 ? "unset" : std::to_string(value)) + ";";
    }
    for (const char* key : {"KelbrinEvidence", "KelbrinPercentage"}) {
      const double value = h.avs_prop_get_float(env, map, key, 0, &error);
      char text[64];
      // Seventeen significant digits tell any two different doubles apart.
      std::snprintf(text, sizeof text, "%.17g", value);
      digest += std::string(key) + "=" + (error != 0 ? "unset" : text) + ";";
    }
    const char* mode = h.avs_prop_get_data(env, map, "KelbrinMode", 0, &error);
    digest += std::string("KelbrinMode=") + (error != 0 || mode == nullptr ? "unset" : mode);
  }
  return digest;
}

// The reverse of sourceFrame. `like` gives only the format and size, which must be the frame's
// own.
std::vector<uint8_t> rawOf(const AVS_VideoFrame* frame, const RawClip& like) {
  const Host& h = host();
  std::vector<uint8_t> raw;
  for (const PlaneLayout& plane : planesOf(like)) {
    const uint8_t* p = h.avs_get_read_ptr_p(frame, plane.id);
    const int pitch = h.avs_get_pitch_p(frame, plane.id);
    for (int32_t r = 0; r < plane.rows; ++r) {
      const int32_t row = packed(like.pixelType) ? plane.rows - 1 - r : r;
      raw.insert(raw.end(), p + static_cast<ptrdiff_t>(row) * pitch,
                 p + static_cast<ptrdiff_t>(row) * pitch + plane.rowBytes);
    }
  }
  return raw;
}

}  // namespace avs_real
