/*
 * Describes the records and function signatures through which host and module call each other. The
 * module fills a FilterDefinition and registers it through FilterFunctions; the host then calls
 * the listed procedures with a FilterActivation, which leads to the instance block, the bitmaps
 * and the frame number. Script calls take a separate path, from the definition's CScriptObject to
 * a function table and on to an array of CScriptValue arguments. Member order and width are the
 * contract here, so a member can't be moved, dropped or retyped without breaking calls in both
 * directions.
 */
#pragma once
// The host's filter plug-in interface, declared from its published binary
// layout. Only the members the module reads or writes are named; the host
// owns its records and they may continue past what is declared here, so
// never copy or size a host record. Names are the host's own.
//
// Self-contained: includes only what it uses. Every offset is pinned below,
// for the 32-bit x86 host and for the 64-bit x86-64 one, each in its own build.

#include <windows.h>

#include <cstddef>
#include <cstdint>

// The records and signatures below refer to one another through pointers, for which incomplete
// types are enough.
struct FilterModule;
struct FilterDefinition;
struct FilterActivation;
struct FilterFunctions;
class IScriptInterpreter;  // the host's interpreter; opaque, never called

// VirtualdubFilterModuleInit2 reports both numbers to the host, and only after addFilter has
// succeeded.
enum : int {
  VIRTUALDUB_FILTERDEF_VERSION = 6,     // the definition this module fills
  VIRTUALDUB_FILTERDEF_COMPATIBLE = 4,  // the oldest host version it works with
};

// Bits that paramProc combines: 1 | 2 gives 3. The underlying long matches the return type of
// FilterParamProc.
enum : long {
  FILTERPARAM_SWAP_BUFFERS = 1,  // separate source and output buffers
  FILTERPARAM_NEEDS_LAST = 2,    // keep the previous source frame in `last`
};

// The dialog reads hInstModule to find its template resource and falls back to its own module
// lookup when the handle is null.
struct FilterModule {
  FilterModule* next;
  FilterModule* prev;
  HINSTANCE hInstModule;
};

// The module calls through this table by slot, so addFilter must stay ahead of removeFilter.
// addFilter receives sizeof(FilterDefinition) as fd_len and returns the handle that removeFilter
// later takes; null means that registration failed.
struct FilterFunctions {
  FilterDefinition*(__cdecl* addFilter)(FilterModule*, FilterDefinition*, int fd_len);
  void(__cdecl* removeFilter)(FilterDefinition*);
};

// runProc reads lCurrentFrame alone; it drives the frame processing as well as the segment log,
// which takes 0 as the start of a new run.
struct FilterStateInfo {
  int32_t lCurrentFrame;  // output frame number, 0 on a run's first frame
  int32_t lMicrosecsPerFrame;
  int32_t lCurrentSourceFrame;
};

// The host's bitmap class; its first word is the class's virtual-table
// pointer. Pictures are stored bottom-up: `data` is the bottom scanline.
struct VFBitmap {
  // Holds the place of the virtual-table pointer. Declaring a virtual function instead would make
  // the struct non-standard-layout and undermine the offsetof checks.
  void* reserved_vtable;
  uint32_t* data;
  void* palette;
  int32_t depth;
  int32_t w;
  int32_t h;
  // Signed byte distance between scanlines. As data is the bottom scanline, adding a positive
  // pitch moves one line up the picture.
  ptrdiff_t pitch;
  ptrdiff_t modulo;
  ptrdiff_t size;
  ptrdiff_t offset;
};

// `dst` and `src` are references in the host's declaration: stored as
// pointers, and `dst` comes first.
struct FilterActivation {
  FilterDefinition* filter;  // the host's registered copy; its `module` is set
  void* filter_data;         // the instance block of inst_data_size bytes
  VFBitmap* dst;
  VFBitmap* src;
  // Keeps last at its offset; the module doesn't read it.
  VFBitmap* _reserved0;
  // Requested through FILTERPARAM_NEEDS_LAST; runProc still tests it for null and then passes on a
  // view without data.
  VFBitmap* last;
  // Unused by the module, but these 16 bytes place pfsi.
  uint32_t x1, y1, x2, y2;
  FilterStateInfo* pfsi;
};

// Each signature spells out __cdecl because on 32-bit x86 both sides must agree on who clears the
// stack; on x86-64 the keyword has no effect.
typedef int(__cdecl* FilterInitProc)(FilterActivation* fa, const FilterFunctions* ff);
typedef void(__cdecl* FilterDeinitProc)(FilterActivation* fa, const FilterFunctions* ff);
// The const covers the activation record only. The block behind filter_data stays writable, which
// is how runProc updates the state, the ratio and the segment log.
typedef int(__cdecl* FilterRunProc)(const FilterActivation* fa, const FilterFunctions* ff);
typedef long(__cdecl* FilterParamProc)(FilterActivation* fa, const FilterFunctions* ff);
typedef int(__cdecl* FilterConfigProc)(FilterActivation* fa, const FilterFunctions* ff, HWND hWnd);
// No buffer length is passed, so the text has to be short: the longest that stringProc builds, "
// (start swapped,& show)", is 23 characters and a terminator.
typedef void(__cdecl* FilterStringProc)(const FilterActivation* fa, const FilterFunctions* ff,
                                        char* buf);
// The module leaves the start and end procedures null, so a new run is recognised by frame number
// 0 in runProc's path.
typedef int(__cdecl* FilterStartProc)(FilterActivation* fa, const FilterFunctions* ff);
typedef int(__cdecl* FilterEndProc)(FilterActivation* fa, const FilterFunctions* ff);
// Unlike FilterStringProc this one gets the buffer's size, terminator included: a text of buflen
// characters no longer fits, and fssProc then returns false.
typedef bool(__cdecl* FilterScriptStrProc)(FilterActivation* fa, const FilterFunctions* ff,
                                           char* buf, int buflen);

// Arguments arrive as a contiguous array, so the size of this record is the stride from argv[0] to
// argv[1]. A wrong size would leave the first argument readable and corrupt the rest.
struct CScriptValue {
  int32_t type;  // 1: integer
  void* thisPtr;
  // The 8-byte members set the union's size and alignment, even though the module reads just the
  // int.
  union {
    int i;
    int64_t l;
    double d;
    char** s;
  } u;
  // Doesn't look at type, so it is meaningful only for an argument declared as "i" in the
  // function's arg_list.
  int asInt() const { return u.i; }
};

// fa is untyped here; settingsOf casts it back to FilterActivation to reach the instance block.
typedef void(__cdecl* ScriptFunctionPtr)(IScriptInterpreter* isi, void* fa, CScriptValue* argv,
                                         int argc);

// The arg_list has to agree with what the function reads: the four letters after the 0 in "0iiii"
// stand for argv[0] to argv[3], and scriptConfig reads exactly those without checking argc.
struct ScriptFunctionDef {
  ScriptFunctionPtr func_ptr;
  const char* name;
  const char* arg_list;  // return type then one letter per argument: "0iiii"
};

// The module supplies only func_list and leaves the other two pointers null.
struct CScriptObject {
  void* Lookup;
  const ScriptFunctionDef* func_list;  // ended by an all-null entry
  void* obj_list;
};

// A module declaring version 6 ends its definition at fssProc.
struct FilterDefinition {
  // The module's definition is initialised by position, so the order of these members decides
  // which callback lands in which slot, and the compiler can't catch a swap of two members with
  // the same type.
  FilterDefinition* next;
  FilterDefinition* prev;
  FilterModule* module;
  const char* name;
  const char* desc;
  const char* maker;
  void* private_data;
  // Tells the host how large a block to allocate for filter_data; the module gives
  // sizeof(FilterInstance), 28 bytes.
  int inst_data_size;
  FilterInitProc initProc;
  FilterDeinitProc deinitProc;
  FilterRunProc runProc;
  FilterParamProc paramProc;
  FilterConfigProc configProc;
  FilterStringProc stringProc;
  FilterStartProc startProc;
  FilterEndProc endProc;
  const CScriptObject* script_obj;
  // Must remain the last member, since the record's size goes to addFilter as the definition's
  // length.
  FilterScriptStrProc fssProc;
};

#if defined(_WIN64)
// The 64-bit host: the same records with 8-byte pointers and ptrdiff_t,
// 4-byte int and long, natural alignment.
static_assert(offsetof(FilterModule, next) == 0, "FilterModule");
static_assert(offsetof(FilterModule, prev) == 8, "FilterModule");
static_assert(offsetof(FilterModule, hInstModule) == 16, "FilterModule");

static_assert(offsetof(FilterFunctions, addFilter) == 0, "FilterFunctions");
static_assert(offsetof(FilterFunctions, removeFilter) == 8, "FilterFunctions");

static_assert(offsetof(FilterStateInfo, lCurrentFrame) == 0, "FilterStateInfo");
static_assert(offsetof(FilterStateInfo, lMicrosecsPerFrame) == 4, "FilterStateInfo");
static_assert(offsetof(FilterStateInfo, lCurrentSourceFrame) == 8, "FilterStateInfo");

static_assert(offsetof(VFBitmap, data) == 8, "VFBitmap");
static_assert(offsetof(VFBitmap, palette) == 16, "VFBitmap");
static_assert(offsetof(VFBitmap, depth) == 24, "VFBitmap");
static_assert(offsetof(VFBitmap, w) == 28, "VFBitmap");
static_assert(offsetof(VFBitmap, h) == 32, "VFBitmap");
// h ends at 36, so 4 bytes of padding bring the 8-byte pitch to 40.
static_assert(offsetof(VFBitmap, pitch) == 40, "VFBitmap");
static_assert(offsetof(VFBitmap, modulo) == 48, "VFBitmap");
static_assert(offsetof(VFBitmap, size) == 56, "VFBitmap");
static_assert(offsetof(VFBitmap, offset) == 64, "VFBitmap");

static_assert(offsetof(FilterActivation, filter) == 0, "FilterActivation");
static_assert(offsetof(FilterActivation, filter_data) == 8, "FilterActivation");
static_assert(offsetof(FilterActivation, dst) == 16, "FilterActivation");
static_assert(offsetof(FilterActivation, src) == 24, "FilterActivation");
static_assert(offsetof(FilterActivation, _reserved0) == 32, "FilterActivation");
static_assert(offsetof(FilterActivation, last) == 40, "FilterActivation");
static_assert(offsetof(FilterActivation, x1) == 48, "FilterActivation");
static_assert(offsetof(FilterActivation, y1) == 52, "FilterActivation");
static_assert(offsetof(FilterActivation, x2) == 56, "FilterActivation");
static_assert(offsetof(FilterActivation, y2) == 60, "FilterActivation");
// Six pointers take 48 bytes and the four coordinates 16, so pfsi falls on 64 without padding.
static_assert(offsetof(FilterActivation, pfsi) == 64, "FilterActivation");

// Sizes are pinned for records that the module lays out itself or that form arrays; host records
// get offsets only.
static_assert(sizeof(CScriptValue) == 24, "CScriptValue");
static_assert(offsetof(CScriptValue, type) == 0, "CScriptValue");
static_assert(offsetof(CScriptValue, thisPtr) == 8, "CScriptValue");
static_assert(offsetof(CScriptValue, u) == 16, "CScriptValue");

static_assert(sizeof(ScriptFunctionDef) == 24, "ScriptFunctionDef");
static_assert(offsetof(ScriptFunctionDef, func_ptr) == 0, "ScriptFunctionDef");
static_assert(offsetof(ScriptFunctionDef, name) == 8, "ScriptFunctionDef");
static_assert(offsetof(ScriptFunctionDef, arg_list) == 16, "ScriptFunctionDef");

static_assert(sizeof(CScriptObject) == 24, "CScriptObject");
static_assert(offsetof(CScriptObject, Lookup) == 0, "CScriptObject");
static_assert(offsetof(CScriptObject, func_list) == 8, "CScriptObject");
static_assert(offsetof(CScriptObject, obj_list) == 16, "CScriptObject");

// Seven pointers (56 bytes), the int with 4 bytes of padding (8) and ten more pointers (80) add up
// to 144.
static_assert(sizeof(FilterDefinition) == 144, "FilterDefinition");
static_assert(offsetof(FilterDefinition, next) == 0, "FilterDefinition");
static_assert(offsetof(FilterDefinition, prev) == 8, "FilterDefinition");
static_assert(offsetof(FilterDefinition, module) == 16, "FilterDefinition");
static_assert(offsetof(FilterDefinition, name) == 24, "FilterDefinition");
static_assert(offsetof(FilterDefinition, desc) == 32, "FilterDefinition");
static_assert(offsetof(FilterDefinition, maker) == 40, "FilterDefinition");
static_assert(offsetof(FilterDefinition, private_data) == 48, "FilterDefinition");
static_assert(offsetof(FilterDefinition, inst_data_size) == 56, "FilterDefinition");
static_assert(offsetof(FilterDefinition, initProc) == 64, "FilterDefinition");
static_assert(offsetof(FilterDefinition, deinitProc) == 72, "FilterDefinition");
static_assert(offsetof(FilterDefinition, runProc) == 80, "FilterDefinition");
static_assert(offsetof(FilterDefinition, paramProc) == 88, "FilterDefinition");
static_assert(offsetof(FilterDefinition, configProc) == 96, "FilterDefinition");
static_assert(offsetof(FilterDefinition, stringProc) == 104, "FilterDefinition");
static_assert(offsetof(FilterDefinition, startProc) == 112, "FilterDefinition");
static_assert(offsetof(FilterDefinition, endProc) == 120, "FilterDefinition");
static_assert(offsetof(FilterDefinition, script_obj) == 128, "FilterDefinition");
static_assert(offsetof(FilterDefinition, fssProc) == 136, "FilterDefinition");
#elif defined(_WIN32)
// The 32-bit host, with its default 8-byte packing.
static_assert(offsetof(FilterModule, next) == 0, "FilterModule");
static_assert(offsetof(FilterModule, prev) == 4, "FilterModule");
static_assert(offsetof(FilterModule, hInstModule) == 8, "FilterModule");

static_assert(offsetof(FilterFunctions, addFilter) == 0, "FilterFunctions");
static_assert(offsetof(FilterFunctions, removeFilter) == 4, "FilterFunctions");

static_assert(offsetof(FilterStateInfo, lCurrentFrame) == 0, "FilterStateInfo");
static_assert(offsetof(FilterStateInfo, lMicrosecsPerFrame) == 4, "FilterStateInfo");
static_assert(offsetof(FilterStateInfo, lCurrentSourceFrame) == 8, "FilterStateInfo");

static_assert(offsetof(VFBitmap, data) == 4, "VFBitmap");
static_assert(offsetof(VFBitmap, palette) == 8, "VFBitmap");
static_assert(offsetof(VFBitmap, depth) == 12, "VFBitmap");
static_assert(offsetof(VFBitmap, w) == 16, "VFBitmap");
static_assert(offsetof(VFBitmap, h) == 20, "VFBitmap");
// Pointers and ptrdiff_t are 4 bytes here, so pitch follows h directly.
static_assert(offsetof(VFBitmap, pitch) == 24, "VFBitmap");
static_assert(offsetof(VFBitmap, modulo) == 28, "VFBitmap");
static_assert(offsetof(VFBitmap, size) == 32, "VFBitmap");
static_assert(offsetof(VFBitmap, offset) == 36, "VFBitmap");

static_assert(offsetof(FilterActivation, filter) == 0, "FilterActivation");
static_assert(offsetof(FilterActivation, filter_data) == 4, "FilterActivation");
static_assert(offsetof(FilterActivation, dst) == 8, "FilterActivation");
static_assert(offsetof(FilterActivation, src) == 12, "FilterActivation");
static_assert(offsetof(FilterActivation, _reserved0) == 16, "FilterActivation");
static_assert(offsetof(FilterActivation, last) == 20, "FilterActivation");
static_assert(offsetof(FilterActivation, x1) == 24, "FilterActivation");
static_assert(offsetof(FilterActivation, y1) == 28, "FilterActivation");
static_assert(offsetof(FilterActivation, x2) == 32, "FilterActivation");
static_assert(offsetof(FilterActivation, y2) == 36, "FilterActivation");
static_assert(offsetof(FilterActivation, pfsi) == 40, "FilterActivation");

// Two 4-byte members put the 8-byte union on offset 8 with no padding, which gives 16.
static_assert(sizeof(CScriptValue) == 16, "CScriptValue");
static_assert(offsetof(CScriptValue, type) == 0, "CScriptValue");
static_assert(offsetof(CScriptValue, thisPtr) == 4, "CScriptValue");
static_assert(offsetof(CScriptValue, u) == 8, "CScriptValue");

static_assert(sizeof(ScriptFunctionDef) == 12, "ScriptFunctionDef");
static_assert(offsetof(ScriptFunctionDef, func_ptr) == 0, "ScriptFunctionDef");
static_assert(offsetof(ScriptFunctionDef, name) == 4, "ScriptFunctionDef");
static_assert(offsetof(ScriptFunctionDef, arg_list) == 8, "ScriptFunctionDef");

static_assert(sizeof(CScriptObject) == 12, "CScriptObject");
static_assert(offsetof(CScriptObject, Lookup) == 0, "CScriptObject");
static_assert(offsetof(CScriptObject, func_list) == 4, "CScriptObject");
static_assert(offsetof(CScriptObject, obj_list) == 8, "CScriptObject");

// The same eighteen members at 4 bytes each, with no padding after inst_data_size: 18 * 4 = 72.
static_assert(sizeof(FilterDefinition) == 72, "FilterDefinition");
static_assert(offsetof(FilterDefinition, next) == 0, "FilterDefinition");
static_assert(offsetof(FilterDefinition, prev) == 4, "FilterDefinition");
static_assert(offsetof(FilterDefinition, module) == 8, "FilterDefinition");
static_assert(offsetof(FilterDefinition, name) == 12, "FilterDefinition");
static_assert(offsetof(FilterDefinition, desc) == 16, "FilterDefinition");
static_assert(offsetof(FilterDefinition, maker) == 20, "FilterDefinition");
static_assert(offsetof(FilterDefinition, private_data) == 24, "FilterDefinition");
static_assert(offsetof(FilterDefinition, inst_data_size) == 28, "FilterDefinition");
static_assert(offsetof(FilterDefinition, initProc) == 32, "FilterDefinition");
static_assert(offsetof(FilterDefinition, deinitProc) == 36, "FilterDefinition");
static_assert(offsetof(FilterDefinition, runProc) == 40, "FilterDefinition");
static_assert(offsetof(FilterDefinition, paramProc) == 44, "FilterDefinition");
static_assert(offsetof(FilterDefinition, configProc) == 48, "FilterDefinition");
static_assert(offsetof(FilterDefinition, stringProc) == 52, "FilterDefinition");
static_assert(offsetof(FilterDefinition, startProc) == 56, "FilterDefinition");
static_assert(offsetof(FilterDefinition, endProc) == 60, "FilterDefinition");
static_assert(offsetof(FilterDefinition, script_obj) == 64, "FilterDefinition");
static_assert(offsetof(FilterDefinition, fssProc) == 68, "FilterDefinition");
#endif
