/*
 * Gives the filter callbacks the types they need to talk to the VapourSynth core through tables of
 * function pointers. The core hands VSPLUGINAPI to the plug-in's entry point for registration and
 * VSAPI to each callback afterwards. A filter's description goes to the core in VSVideoInfo and
 * VSFilterDependency records, while frames, nodes and maps stay opaque and are reached through
 * VSAPI. Calls go by position in a table, not by name, so the order of members and the size of
 * each record must match the core's. The assertions at the end stop the build when either drifts.
 */
#pragma once
// VapourSynth's plug-in interface, API 4, declared from its published binary
// layout: the entry point, the plug-in registration table, the service table
// (VSAPI) up to member 105, the last one of API 4.0, and the records and
// values a video filter and a test host use. Names are the host's own. The
// core owns VSAPI and VSPLUGINAPI and may append to them: never copy or size
// them. Every offset is pinned below for x86-64 (Linux and Windows alike).
//
// Self-contained and C-compatible in layout; the plug-in, its stand-in host
// and the tests that load the real core all use this one header.

#include <cstddef>
#include <cstdint>

namespace kelbrin::vs {

extern "C" {

// These handles stay incomplete types on purpose: code here can hold and pass pointers to them,
// but the compiler rejects any attempt to copy, size or look inside one. Their contents belong to
// the core.
struct VSFrame;
struct VSNode;
struct VSCore;
struct VSPlugin;
struct VSPluginFunction;
struct VSFunction;
struct VSMap;
struct VSLogHandle;
struct VSFrameContext;

constexpr int VAPOURSYNTH_API_MAJOR = 4;
// The major number sits in the upper 16 bits and the minor in the lower 16, so 4 << 16 gives
// 0x40000, which is 4.0; a 4.1 would be 0x40001. Compare whole versions in this packed form, not
// the bare major number.
constexpr int VAPOURSYNTH_API_VERSION = VAPOURSYNTH_API_MAJOR << 16;  // 4.0

// The fixed int base keeps these values the same width as the plain int fields and parameters that
// carry them. The value cfUndefined is 0, so a zero-initialised VSVideoFormat reads as having no
// format rather than as gray.
enum VSColorFamily : int { cfUndefined = 0, cfGray = 1, cfRGB = 2, cfYUV = 3 };
enum VSSampleType : int { stInteger = 0, stFloat = 1 };
enum VSMediaType : int { mtVideo = 1, mtAudio = 2 };
// One getFrame callback serves all of these reasons. The callbacks in repair.cpp request on
// arInitial, produce on arAllFramesReady and return null for anything else, which covers arError
// without a branch of its own.
enum VSActivationReason : int { arError = -1, arInitial = 0, arAllFramesReady = 1 };
// With fmParallel the core may run getFrame for several frames at once on one instance, so
// whatever instanceData points to must then be constant or synchronised.
enum VSFilterMode : int {
  fmParallel = 0,
  fmParallelRequests = 1,
  fmUnordered = 2,
  fmFrameState = 3,
};
// A promise to the core about which frames a filter asks for, which guides its caching. A filter
// that reads frames n - 1 and n, as getRepairedFrame does, asks for most source frames twice and
// so fits neither rpNoFrameReuse nor rpStrictSpatial; one that asks just for frame n, as
// getSourceFrame does, fits rpStrictSpatial.
enum VSRequestPattern : int { rpGeneral = 0, rpNoFrameReuse = 1, rpStrictSpatial = 2 };
// Output frames inherit the source's properties, so setProperties writes with maReplace; maAppend
// would add a second element behind an inherited _FieldBased or _Combed, and a reader of index 0
// would still see the old value.
enum VSMapAppendMode : int { maReplace = 0, maAppend = 1 };
enum VSPropertyType : int {
  ptUnset = 0,
  ptInt = 1,
  ptFloat = 2,
  ptData = 3,
  ptFunction = 4,
  ptVideoNode = 5,
  ptAudioNode = 6,
  ptVideoFrame = 7,
  ptAudioFrame = 8,
};
// Callers compare with peSuccess instead of testing for one reason: parityOf treats a missing key,
// a wrong type and a bad index alike and falls back to its default.
enum VSMapPropertyError : int {
  peSuccess = 0,
  peUnset = 1,
  peType = 2,
  peError = 3,
  peIndex = 4,
};
enum VSDataTypeHint : int { dtUnknown = -1, dtBinary = 0, dtUtf8 = 1 };
// Shares the mt prefix and some values with VSMediaType: mtInformation and mtVideo are both 1. The
// API takes these as plain int, so the compiler does not notice when one is passed for the other.
enum VSMessageType : int {
  mtDebug = 0,
  mtInformation = 1,
  mtWarning = 2,
  mtCritical = 3,
  mtFatal = 4,
};
// Single bits, to be combined with |: 1 | 2 = 3 turns on graph inspection and turns off
// auto-loading. The other enumerations here hold plain values and must not be combined this way.
enum VSCoreCreationFlags : int {
  ccfEnableGraphInspection = 1,
  ccfDisableAutoLoading = 2,
  ccfDisableLibraryUnloading = 4,
};
enum VSCacheMode : int { cmAuto = -1, cmForceDisable = 0, cmForceEnable = 1 };

// id = colorFamily << 28 | sampleType << 24 | bitsPerSample << 16 |
// subSamplingW << 8 | subSamplingH
constexpr uint32_t videoFormatId(int colorFamily, int sampleType, int bits, int subW, int subH) {
  // Each part is made unsigned before its shift, so a large family value cannot overflow a signed
  // int. For YUV, integer, 10 bits, subsampling 1 and 0 the parts are 0x30000000, 0, 0x000A0000,
  // 0x100 and 0, together 0x300A0100. Nothing is masked: a value too wide for its field would
  // spill into the next one.
  return static_cast<uint32_t>(colorFamily) << 28 | static_cast<uint32_t>(sampleType) << 24 |
         static_cast<uint32_t>(bits) << 16 | static_cast<uint32_t>(subW) << 8 |
         static_cast<uint32_t>(subH);
}
// Written out as literals in the layout videoFormatId builds. Read pfRGBS, 0x21200000, from the
// left: family 2 (RGB), sample type 1 (float), 0x20 = 32 bits, no subsampling.
enum VSPresetVideoFormat : uint32_t {
  pfNone = 0,
  pfGray8 = 0x10080000,
  pfGray16 = 0x10100000,
  pfGrayS = 0x11200000,
  pfYUV420P8 = 0x30080101,
  pfYUV422P8 = 0x30080100,
  pfYUV444P8 = 0x30080000,
  pfYUV420P10 = 0x300A0101,
  pfYUV422P10 = 0x300A0100,
  pfYUV444P10 = 0x300A0000,
  pfYUV420P16 = 0x30100101,
  pfYUV444P16 = 0x30100000,
  pfYUV444PS = 0x31200000,
  pfRGB24 = 0x20080000,
  pfRGB48 = 0x20100000,
  pfRGBS = 0x21200000,
};
// A 4:2:2 format is the useful one to check, because its two subsampling values differ: with 4:2:0
// or 4:4:4 a swap of subW and subH in the function would go unnoticed.
static_assert(videoFormatId(cfYUV, stInteger, 10, 1, 0) == pfYUV422P10, "format id");

// Field order matters beyond the binary layout: chunkInfoOf fills this record by position, so a
// reordering would silently give its 8-bit gray format other meanings.
struct VSVideoFormat {
  int colorFamily;
  int sampleType;
  int bitsPerSample;
  // Storage size, not depth: a 10-bit sample takes 2 bytes. pictureOf multiplies it by the plane
  // width to get the bytes in a row, so a 1920-sample row at 10 bits is 3840 bytes.
  int bytesPerSample;
  // A shift, not a divisor: 0 keeps the full chroma width and 1 halves it. With 1 here and 1 for
  // the height, a 1920x1080 picture has 960x540 chroma planes.
  int subSamplingW;
  int subSamplingH;
  int numPlanes;
};

// The format ends at byte 28, and 4 bytes of padding bring fpsNum to 32. The three ints at the end
// stop at byte 60, and padding rounds the record up to 64.
struct VSVideoInfo {
  VSVideoFormat format;
  // The rate is an exact fraction, such as 30000 / 1001, so no rounding builds up over a long
  // clip.
  int64_t fpsNum;
  int64_t fpsDen;
  // A width and height of 0 mean the clip's frame size varies, just as cfUndefined means its
  // format varies; the size then has to be read from each frame.
  int width;
  int height;
  // Valid frame numbers run from 0 to numFrames - 1. For a source of 100 frames chunkInfoOf
  // computes (100 + 15) / 16 = 7 chunks, the last one holding just 4 frames.
  int numFrames;
};

struct VSAudioFormat {
  int sampleType;
  int bitsPerSample;
  int bytesPerSample;
  int numChannels;
  // One bit per channel position, hence 64 bits wide; numChannels is the number of bits set.
  uint64_t channelLayout;
};

struct VSAudioInfo {
  VSAudioFormat format;
  int sampleRate;
  int64_t numSamples;
  int numFrames;
};

// Passed as an array with its count in numDeps, so the size of 16, padding included, is also the
// step the core takes from one entry to the next.
struct VSFilterDependency {
  VSNode* source;
  int requestPattern;
};

// Filled in by getCoreInfo in memory the caller provides. A record declared too small here would
// let the core write past its end, which is why its layout is pinned too.
struct VSCoreInfo {
  const char* versionString;
  int core;
  int api;
  int numThreads;
  int64_t maxFramebufferSize;
  int64_t usedFramebufferSize;
};

// Declared ahead because the two depend on each other: the callback types below take a VSAPI
// pointer, and the members of VSAPI take those callback types.
struct VSAPI;

// Returns nothing: results go into `out`, and a failure is reported there with mapSetError.
typedef void (*VSPublicFunction)(const VSMap* in, VSMap* out, void* userData, VSCore* core,
                                 const VSAPI* vsapi);
// Null is the normal answer on arInitial, after the requests are made. On arAllFramesReady the
// returned frame's reference passes to the core, so repairedFrame frees its inputs but not the
// frame it returns; null then stands for failure and goes with setFilterError.
typedef const VSFrame* (*VSFilterGetFrame)(int n, int activationReason, void* instanceData,
                                           void** frameData, VSFrameContext* frameCtx, VSCore* core,
                                           const VSAPI* vsapi);
// Gets the same instanceData that was given when the filter was created and has to release all it
// owns, node references included, as freeRepair and freeSource do.
typedef void (*VSFilterFree)(void* instanceData, VSCore* core, const VSAPI* vsapi);
typedef void (*VSFreeFunctionData)(void* userData);
// On failure `f` is null and errorMsg says why. Otherwise the callback owns the reference in `f`
// and must free it.
typedef void (*VSFrameDoneCallback)(void* userData, const VSFrame* f, int n, VSNode* node,
                                    const char* errorMsg);
typedef void (*VSLogHandler)(int msgType, const char* msg, void* userData);
typedef void (*VSLogHandlerFree)(void* userData);

// Useful during plug-in initialisation only; filters at work use VSAPI. It has a registerFunction
// too, at another offset, so the two tables are not interchangeable.
struct VSPLUGINAPI {
  int (*getAPIVersion)(void);
  int (*configPlugin)(const char* identifier, const char* pluginNamespace, const char* name,
                      int pluginVersion, int apiVersion, int flags, VSPlugin* plugin);
  int (*registerFunction)(const char* name, const char* args, const char* returnType,
                          VSPublicFunction argsFunc, void* functionData, VSPlugin* plugin);
};

typedef void (*VSInitPlugin)(VSPlugin* plugin, const VSPLUGINAPI* vspapi);
// Returns null when the core does not support the version asked for, so the result has to be
// checked before the first call through it.
typedef const VSAPI* (*VSGetVapourSynthAPI)(int version);

// Every member of API 4.0, in the core's order.
struct VSAPI {
  // Puts the new node into `out`, where the script receives it. The "2" form below returns the
  // node to the caller instead, which suits a helper node kept inside another filter; the caller
  // then owns that reference.
  void (*createVideoFilter)(VSMap* out, const char* name, const VSVideoInfo* vi,
                            VSFilterGetFrame getFrame, VSFilterFree free, int filterMode,
                            const VSFilterDependency* dependencies, int numDeps, void* instanceData,
                            VSCore* core);
  VSNode* (*createVideoFilter2)(const char* name, const VSVideoInfo* vi, VSFilterGetFrame getFrame,
                                VSFilterFree free, int filterMode,
                                const VSFilterDependency* dependencies, int numDeps,
                                void* instanceData, VSCore* core);
  void (*createAudioFilter)(VSMap* out, const char* name, const VSAudioInfo* ai,
                            VSFilterGetFrame getFrame, VSFilterFree free, int filterMode,
                            const VSFilterDependency* dependencies, int numDeps, void* instanceData,
                            VSCore* core);
  VSNode* (*createAudioFilter2)(const char* name, const VSAudioInfo* ai, VSFilterGetFrame getFrame,
                                VSFilterFree free, int filterMode,
                                const VSFilterDependency* dependencies, int numDeps,
                                void* instanceData, VSCore* core);
  int (*setLinearFilter)(VSNode* node);
  void (*setCacheMode)(VSNode* node, int mode);
  void (*setCacheOptions)(VSNode* node, int fixedSize, int maxSize, int maxHistorySize);
  // Drops one reference rather than destroying the node outright. Each addNodeRef, and each node
  // received from mapGetNode, needs one matching call.
  void (*freeNode)(VSNode* node);
  VSNode* (*addNodeRef)(VSNode* node);
  int (*getNodeType)(VSNode* node);
  const VSVideoInfo* (*getVideoInfo)(VSNode* node);
  const VSAudioInfo* (*getAudioInfo)(VSNode* node);
  // The pixels start uninitialised, so the caller must write all of them; getChunkFrame sets its
  // single byte for this reason. Properties are copied from propSrc, and null there gives a frame
  // without any.
  VSFrame* (*newVideoFrame)(const VSVideoFormat* format, int width, int height,
                            const VSFrame* propSrc, VSCore* core);
  VSFrame* (*newVideoFrame2)(const VSVideoFormat* format, int width, int height,
                             const VSFrame** planeSrc, const int* planes, const VSFrame* propSrc,
                             VSCore* core);
  VSFrame* (*newAudioFrame)(const VSAudioFormat* format, int numSamples, const VSFrame* propSrc,
                            VSCore* core);
  VSFrame* (*newAudioFrame2)(const VSAudioFormat* format, int numSamples,
                             const VSFrame** channelSrc, const int* channels,
                             const VSFrame* propSrc, VSCore* core);
  void (*freeFrame)(const VSFrame* f);
  const VSFrame* (*addFrameRef)(const VSFrame* f);
  // The copy shares its planes with the original until one is written to, but its properties can
  // be changed on their own. That makes it cheap for frames whose picture stays as it was.
  VSFrame* (*copyFrame)(const VSFrame* f, VSCore* core);
  const VSMap* (*getFramePropertiesRO)(const VSFrame* f);
  VSMap* (*getFramePropertiesRW)(VSFrame* f);
  // Bytes from one row to the next, which may exceed the bytes of picture in a row. Step with this
  // value, not with the width, and ask for each plane separately.
  ptrdiff_t (*getStride)(const VSFrame* f, int plane);
  const uint8_t* (*getReadPtr)(const VSFrame* f, int plane);
  // If the plane is shared with another frame, this call first gives the frame its own copy, so a
  // read pointer taken earlier from the same frame may no longer point to its data.
  uint8_t* (*getWritePtr)(VSFrame* f, int plane);
  const VSVideoFormat* (*getVideoFrameFormat)(const VSFrame* f);
  const VSAudioFormat* (*getAudioFrameFormat)(const VSFrame* f);
  int (*getFrameType)(const VSFrame* f);
  // Counted in samples of the given plane, with chroma subsampling already applied; do not shift
  // it again.
  int (*getFrameWidth)(const VSFrame* f, int plane);
  int (*getFrameHeight)(const VSFrame* f, int plane);
  int (*getFrameLength)(const VSFrame* f);
  int (*getVideoFormatName)(const VSVideoFormat* format, char* buffer);
  int (*getAudioFormatName)(const VSAudioFormat* format, char* buffer);
  // Returns 0 for a combination the core does not accept; otherwise fills in the derived fields as
  // well, such as bytesPerSample and numPlanes.
  int (*queryVideoFormat)(VSVideoFormat* format, int colorFamily, int sampleType, int bitsPerSample,
                          int subSamplingW, int subSamplingH, VSCore* core);
  int (*queryAudioFormat)(VSAudioFormat* format, int sampleType, int bitsPerSample,
                          uint64_t channelLayout, VSCore* core);
  uint32_t (*queryVideoFormatID)(int colorFamily, int sampleType, int bitsPerSample,
                                 int subSamplingW, int subSamplingH, VSCore* core);
  int (*getVideoFormatByID)(VSVideoFormat* format, uint32_t id, VSCore* core);
  // Waits until the frame is done, so it is for programs that use the core from outside. Inside a
  // getFrame callback use requestFrameFilter and getFrameFilter, since waiting there can block the
  // thread the frame needs.
  const VSFrame* (*getFrame)(int n, VSNode* node, char* errorMsg, int bufSize);
  void (*getFrameAsync)(int n, VSNode* node, VSFrameDoneCallback callback, void* userData);
  // Gives a frame requested during the arInitial call, with a reference the caller must free. A
  // frame that was not requested is not available, so both activations must agree on the set of
  // frames; measureWindow depends on this.
  const VSFrame* (*getFrameFilter)(int n, VSNode* node, VSFrameContext* frameCtx);
  void (*requestFrameFilter)(int n, VSNode* node, VSFrameContext* frameCtx);
  void (*releaseFrameEarly)(VSNode* node, int n, VSFrameContext* frameCtx);
  void (*cacheFrame)(const VSFrame* frame, int n, VSFrameContext* frameCtx);
  // Records the message; the callback must still return null. The caller may pass a buffer on its
  // own stack, as `fail` does.
  void (*setFilterError)(const char* errorMessage, VSFrameContext* frameCtx);
  VSFunction* (*createFunction)(VSPublicFunction func, void* userData, VSFreeFunctionData free,
                                VSCore* core);
  void (*freeFunction)(VSFunction* f);
  VSFunction* (*addFunctionRef)(VSFunction* f);
  void (*callFunction)(VSFunction* func, const VSMap* in, VSMap* out);
  VSMap* (*createMap)(void);
  void (*freeMap)(VSMap* map);
  void (*clearMap)(VSMap* map);
  void (*copyMap)(const VSMap* src, VSMap* dst);
  void (*mapSetError)(VSMap* map, const char* errorMessage);
  const char* (*mapGetError)(const VSMap* map);
  int (*mapNumKeys)(const VSMap* map);
  const char* (*mapGetKey)(const VSMap* map, int index);
  int (*mapDeleteKey)(VSMap* map, const char* key);
  int (*mapNumElements)(const VSMap* map, const char* key);
  int (*mapGetType)(const VSMap* map, const char* key);
  int (*mapSetEmpty)(VSMap* map, const char* key, int type);
  // With a null `error` a failed read is fatal to the process, so pass a pointer for any key that
  // may be missing. The returned value means nothing unless the error is peSuccess.
  int64_t (*mapGetInt)(const VSMap* map, const char* key, int index, int* error);
  // Clamps to the range of int instead of cutting bits off: 3000000000 becomes 2147483647.
  int (*mapGetIntSaturated)(const VSMap* map, const char* key, int index, int* error);
  const int64_t* (*mapGetIntArray)(const VSMap* map, const char* key, int* error);
  int (*mapSetInt)(VSMap* map, const char* key, int64_t i, int append);
  int (*mapSetIntArray)(VSMap* map, const char* key, const int64_t* i, int size);
  double (*mapGetFloat)(const VSMap* map, const char* key, int index, int* error);
  float (*mapGetFloatSaturated)(const VSMap* map, const char* key, int index, int* error);
  const double* (*mapGetFloatArray)(const VSMap* map, const char* key, int* error);
  int (*mapSetFloat)(VSMap* map, const char* key, double d, int append);
  int (*mapSetFloatArray)(VSMap* map, const char* key, const double* d, int size);
  const char* (*mapGetData)(const VSMap* map, const char* key, int index, int* error);
  int (*mapGetDataSize)(const VSMap* map, const char* key, int index, int* error);
  int (*mapGetDataTypeHint)(const VSMap* map, const char* key, int index, int* error);
  // A size of -1 makes the core measure a null-terminated string, as setProperties does for the
  // mode name. Binary data needs its real size, because it may contain zero bytes.
  int (*mapSetData)(VSMap* map, const char* key, const char* data, int size, int type, int append);
  VSNode* (*mapGetNode)(const VSMap* map, const char* key, int index, int* error);
  // Adds a reference of its own, so the caller still has to free the node. mapConsumeNode takes
  // over the caller's reference instead. The frame and function pairs below follow the same rule.
  int (*mapSetNode)(VSMap* map, const char* key, VSNode* node, int append);
  int (*mapConsumeNode)(VSMap* map, const char* key, VSNode* node, int append);
  const VSFrame* (*mapGetFrame)(const VSMap* map, const char* key, int index, int* error);
  int (*mapSetFrame)(VSMap* map, const char* key, const VSFrame* f, int append);
  int (*mapConsumeFrame)(VSMap* map, const char* key, const VSFrame* f, int append);
  VSFunction* (*mapGetFunction)(const VSMap* map, const char* key, int index, int* error);
  int (*mapSetFunction)(VSMap* map, const char* key, VSFunction* func, int append);
  int (*mapConsumeFunction)(VSMap* map, const char* key, VSFunction* func, int append);
  int (*registerFunction)(const char* name, const char* args, const char* returnType,
                          VSPublicFunction argsFunc, void* functionData, VSPlugin* plugin);
  VSPlugin* (*getPluginByID)(const char* identifier, VSCore* core);
  VSPlugin* (*getPluginByNamespace)(const char* ns, VSCore* core);
  // Pass null to get the first plug-in and the last result to get the next; null comes back at the
  // end. getNextPluginFunction walks a plug-in's functions the same way.
  VSPlugin* (*getNextPlugin)(VSPlugin* plugin, VSCore* core);
  const char* (*getPluginName)(VSPlugin* plugin);
  const char* (*getPluginID)(VSPlugin* plugin);
  const char* (*getPluginNamespace)(VSPlugin* plugin);
  VSPluginFunction* (*getNextPluginFunction)(VSPluginFunction* func, VSPlugin* plugin);
  VSPluginFunction* (*getPluginFunctionByName)(const char* name, VSPlugin* plugin);
  const char* (*getPluginFunctionName)(VSPluginFunction* func);
  const char* (*getPluginFunctionArguments)(VSPluginFunction* func);
  const char* (*getPluginFunctionReturnType)(VSPluginFunction* func);
  const char* (*getPluginPath)(const VSPlugin* plugin);
  int (*getPluginVersion)(const VSPlugin* plugin);
  // The returned map belongs to the caller, who frees it with freeMap. Failure is reported inside
  // it, so look at mapGetError before reading results.
  VSMap* (*invoke)(VSPlugin* plugin, const char* name, const VSMap* args);
  VSCore* (*createCore)(int flags);
  void (*freeCore)(VSCore* core);
  int64_t (*setMaxCacheSize)(int64_t bytes, VSCore* core);
  int (*setThreadCount)(int threads, VSCore* core);
  void (*getCoreInfo)(VSCore* core, VSCoreInfo* info);
  int (*getAPIVersion)(void);
  void (*logMessage)(int msgType, const char* msg, VSCore* core);
  VSLogHandle* (*addLogHandler)(VSLogHandler handler, VSLogHandlerFree free, void* userData,
                                VSCore* core);
  int (*removeLogHandler)(VSLogHandle* handle, VSCore* core);
};

}  // extern "C"

// x86-64 layouts (the only targets the plug-in is built for).
static_assert(sizeof(void*) == 8, "x86-64 layouts");
// Seven ints of 4 bytes each, with no padding between or after them.
static_assert(sizeof(VSVideoFormat) == 28 && alignof(VSVideoFormat) == 4, "VSVideoFormat");
static_assert(offsetof(VSVideoFormat, colorFamily) == 0, "VSVideoFormat");
static_assert(offsetof(VSVideoFormat, sampleType) == 4, "VSVideoFormat");
static_assert(offsetof(VSVideoFormat, bitsPerSample) == 8, "VSVideoFormat");
static_assert(offsetof(VSVideoFormat, bytesPerSample) == 12, "VSVideoFormat");
static_assert(offsetof(VSVideoFormat, subSamplingW) == 16, "VSVideoFormat");
static_assert(offsetof(VSVideoFormat, subSamplingH) == 20, "VSVideoFormat");
static_assert(offsetof(VSVideoFormat, numPlanes) == 24, "VSVideoFormat");
static_assert(sizeof(VSVideoInfo) == 64 && alignof(VSVideoInfo) == 8, "VSVideoInfo");
static_assert(offsetof(VSVideoInfo, format) == 0, "VSVideoInfo");
static_assert(offsetof(VSVideoInfo, fpsNum) == 32, "VSVideoInfo");
static_assert(offsetof(VSVideoInfo, fpsDen) == 40, "VSVideoInfo");
static_assert(offsetof(VSVideoInfo, width) == 48, "VSVideoInfo");
static_assert(offsetof(VSVideoInfo, height) == 52, "VSVideoInfo");
static_assert(offsetof(VSVideoInfo, numFrames) == 56, "VSVideoInfo");
static_assert(sizeof(VSAudioFormat) == 24, "VSAudioFormat");
static_assert(offsetof(VSAudioFormat, numChannels) == 12, "VSAudioFormat");
static_assert(offsetof(VSAudioFormat, channelLayout) == 16, "VSAudioFormat");
static_assert(sizeof(VSAudioInfo) == 48, "VSAudioInfo");
static_assert(offsetof(VSAudioInfo, sampleRate) == 24, "VSAudioInfo");
static_assert(offsetof(VSAudioInfo, numSamples) == 32, "VSAudioInfo");
static_assert(offsetof(VSAudioInfo, numFrames) == 40, "VSAudioInfo");
static_assert(sizeof(VSFilterDependency) == 16, "VSFilterDependency");
static_assert(offsetof(VSFilterDependency, source) == 0, "VSFilterDependency");
static_assert(offsetof(VSFilterDependency, requestPattern) == 8, "VSFilterDependency");
static_assert(sizeof(VSCoreInfo) == 40, "VSCoreInfo");
static_assert(offsetof(VSCoreInfo, versionString) == 0, "VSCoreInfo");
static_assert(offsetof(VSCoreInfo, core) == 8, "VSCoreInfo");
static_assert(offsetof(VSCoreInfo, api) == 12, "VSCoreInfo");
static_assert(offsetof(VSCoreInfo, numThreads) == 16, "VSCoreInfo");
static_assert(offsetof(VSCoreInfo, maxFramebufferSize) == 24, "VSCoreInfo");
static_assert(offsetof(VSCoreInfo, usedFramebufferSize) == 32, "VSCoreInfo");
static_assert(sizeof(VSPLUGINAPI) == 24, "VSPLUGINAPI");
static_assert(offsetof(VSPLUGINAPI, getAPIVersion) == 0, "VSPLUGINAPI");
static_assert(offsetof(VSPLUGINAPI, configPlugin) == 8, "VSPLUGINAPI");
static_assert(offsetof(VSPLUGINAPI, registerFunction) == 16, "VSPLUGINAPI");
// Counts the members: 106 pointers of 8 bytes are 848. Two swapped members would leave this size
// unchanged, so each offset is checked as well. None of these checks sees a wrong parameter list;
// signatures have to be compared by hand.
static_assert(sizeof(VSAPI) == 106 * 8, "VSAPI: the members of API 4.0");
static_assert(offsetof(VSAPI, createVideoFilter) == 0, "VSAPI");
static_assert(offsetof(VSAPI, createVideoFilter2) == 8, "VSAPI");
static_assert(offsetof(VSAPI, createAudioFilter) == 16, "VSAPI");
static_assert(offsetof(VSAPI, createAudioFilter2) == 24, "VSAPI");
static_assert(offsetof(VSAPI, setLinearFilter) == 32, "VSAPI");
static_assert(offsetof(VSAPI, setCacheMode) == 40, "VSAPI");
static_assert(offsetof(VSAPI, setCacheOptions) == 48, "VSAPI");
static_assert(offsetof(VSAPI, freeNode) == 56, "VSAPI");
static_assert(offsetof(VSAPI, addNodeRef) == 64, "VSAPI");
static_assert(offsetof(VSAPI, getNodeType) == 72, "VSAPI");
static_assert(offsetof(VSAPI, getVideoInfo) == 80, "VSAPI");
static_assert(offsetof(VSAPI, getAudioInfo) == 88, "VSAPI");
static_assert(offsetof(VSAPI, newVideoFrame) == 96, "VSAPI");
static_assert(offsetof(VSAPI, newVideoFrame2) == 104, "VSAPI");
static_assert(offsetof(VSAPI, newAudioFrame) == 112, "VSAPI");
static_assert(offsetof(VSAPI, newAudioFrame2) == 120, "VSAPI");
static_assert(offsetof(VSAPI, freeFrame) == 128, "VSAPI");
static_assert(offsetof(VSAPI, addFrameRef) == 136, "VSAPI");
static_assert(offsetof(VSAPI, copyFrame) == 144, "VSAPI");
static_assert(offsetof(VSAPI, getFramePropertiesRO) == 152, "VSAPI");
static_assert(offsetof(VSAPI, getFramePropertiesRW) == 160, "VSAPI");
static_assert(offsetof(VSAPI, getStride) == 168, "VSAPI");
static_assert(offsetof(VSAPI, getReadPtr) == 176, "VSAPI");
static_assert(offsetof(VSAPI, getWritePtr) == 184, "VSAPI");
static_assert(offsetof(VSAPI, getVideoFrameFormat) == 192, "VSAPI");
static_assert(offsetof(VSAPI, getAudioFrameFormat) == 200, "VSAPI");
static_assert(offsetof(VSAPI, getFrameType) == 208, "VSAPI");
static_assert(offsetof(VSAPI, getFrameWidth) == 216, "VSAPI");
static_assert(offsetof(VSAPI, getFrameHeight) == 224, "VSAPI");
static_assert(offsetof(VSAPI, getFrameLength) == 232, "VSAPI");
static_assert(offsetof(VSAPI, getVideoFormatName) == 240, "VSAPI");
static_assert(offsetof(VSAPI, getAudioFormatName) == 248, "VSAPI");
static_assert(offsetof(VSAPI, queryVideoFormat) == 256, "VSAPI");
static_assert(offsetof(VSAPI, queryAudioFormat) == 264, "VSAPI");
static_assert(offsetof(VSAPI, queryVideoFormatID) == 272, "VSAPI");
static_assert(offsetof(VSAPI, getVideoFormatByID) == 280, "VSAPI");
static_assert(offsetof(VSAPI, getFrame) == 288, "VSAPI");
static_assert(offsetof(VSAPI, getFrameAsync) == 296, "VSAPI");
// An offset is the member's index times 8, here 38 * 8 = 304. One member missing above it would
// make this call land in requestFrameFilter's slot.
static_assert(offsetof(VSAPI, getFrameFilter) == 304, "VSAPI");
static_assert(offsetof(VSAPI, requestFrameFilter) == 312, "VSAPI");
static_assert(offsetof(VSAPI, releaseFrameEarly) == 320, "VSAPI");
static_assert(offsetof(VSAPI, cacheFrame) == 328, "VSAPI");
static_assert(offsetof(VSAPI, setFilterError) == 336, "VSAPI");
static_assert(offsetof(VSAPI, createFunction) == 344, "VSAPI");
static_assert(offsetof(VSAPI, freeFunction) == 352, "VSAPI");
static_assert(offsetof(VSAPI, addFunctionRef) == 360, "VSAPI");
static_assert(offsetof(VSAPI, callFunction) == 368, "VSAPI");
static_assert(offsetof(VSAPI, createMap) == 376, "VSAPI");
static_assert(offsetof(VSAPI, freeMap) == 384, "VSAPI");
static_assert(offsetof(VSAPI, clearMap) == 392, "VSAPI");
static_assert(offsetof(VSAPI, copyMap) == 400, "VSAPI");
static_assert(offsetof(VSAPI, mapSetError) == 408, "VSAPI");
static_assert(offsetof(VSAPI, mapGetError) == 416, "VSAPI");
static_assert(offsetof(VSAPI, mapNumKeys) == 424, "VSAPI");
static_assert(offsetof(VSAPI, mapGetKey) == 432, "VSAPI");
static_assert(offsetof(VSAPI, mapDeleteKey) == 440, "VSAPI");
static_assert(offsetof(VSAPI, mapNumElements) == 448, "VSAPI");
static_assert(offsetof(VSAPI, mapGetType) == 456, "VSAPI");
static_assert(offsetof(VSAPI, mapSetEmpty) == 464, "VSAPI");
static_assert(offsetof(VSAPI, mapGetInt) == 472, "VSAPI");
static_assert(offsetof(VSAPI, mapGetIntSaturated) == 480, "VSAPI");
static_assert(offsetof(VSAPI, mapGetIntArray) == 488, "VSAPI");
static_assert(offsetof(VSAPI, mapSetInt) == 496, "VSAPI");
static_assert(offsetof(VSAPI, mapSetIntArray) == 504, "VSAPI");
static_assert(offsetof(VSAPI, mapGetFloat) == 512, "VSAPI");
static_assert(offsetof(VSAPI, mapGetFloatSaturated) == 520, "VSAPI");
static_assert(offsetof(VSAPI, mapGetFloatArray) == 528, "VSAPI");
static_assert(offsetof(VSAPI, mapSetFloat) == 536, "VSAPI");
static_assert(offsetof(VSAPI, mapSetFloatArray) == 544, "VSAPI");
static_assert(offsetof(VSAPI, mapGetData) == 552, "VSAPI");
static_assert(offsetof(VSAPI, mapGetDataSize) == 560, "VSAPI");
static_assert(offsetof(VSAPI, mapGetDataTypeHint) == 568, "VSAPI");
static_assert(offsetof(VSAPI, mapSetData) == 576, "VSAPI");
static_assert(offsetof(VSAPI, mapGetNode) == 584, "VSAPI");
// mapSetNode and mapConsumeNode have identical signatures, so callers would still compile if the
// two were swapped, and node references would then leak or be released twice. The pinned offsets
// catch that.
static_assert(offsetof(VSAPI, mapSetNode) == 592, "VSAPI");
static_assert(offsetof(VSAPI, mapConsumeNode) == 600, "VSAPI");
static_assert(offsetof(VSAPI, mapGetFrame) == 608, "VSAPI");
static_assert(offsetof(VSAPI, mapSetFrame) == 616, "VSAPI");
static_assert(offsetof(VSAPI, mapConsumeFrame) == 624, "VSAPI");
static_assert(offsetof(VSAPI, mapGetFunction) == 632, "VSAPI");
static_assert(offsetof(VSAPI, mapSetFunction) == 640, "VSAPI");
static_assert(offsetof(VSAPI, mapConsumeFunction) == 648, "VSAPI");
static_assert(offsetof(VSAPI, registerFunction) == 656, "VSAPI");
static_assert(offsetof(VSAPI, getPluginByID) == 664, "VSAPI");
static_assert(offsetof(VSAPI, getPluginByNamespace) == 672, "VSAPI");
static_assert(offsetof(VSAPI, getNextPlugin) == 680, "VSAPI");
static_assert(offsetof(VSAPI, getPluginName) == 688, "VSAPI");
static_assert(offsetof(VSAPI, getPluginID) == 696, "VSAPI");
static_assert(offsetof(VSAPI, getPluginNamespace) == 704, "VSAPI");
static_assert(offsetof(VSAPI, getNextPluginFunction) == 712, "VSAPI");
static_assert(offsetof(VSAPI, getPluginFunctionByName) == 720, "VSAPI");
static_assert(offsetof(VSAPI, getPluginFunctionName) == 728, "VSAPI");
static_assert(offsetof(VSAPI, getPluginFunctionArguments) == 736, "VSAPI");
static_assert(offsetof(VSAPI, getPluginFunctionReturnType) == 744, "VSAPI");
static_assert(offsetof(VSAPI, getPluginPath) == 752, "VSAPI");
static_assert(offsetof(VSAPI, getPluginVersion) == 760, "VSAPI");
static_assert(offsetof(VSAPI, invoke) == 768, "VSAPI");
static_assert(offsetof(VSAPI, createCore) == 776, "VSAPI");
static_assert(offsetof(VSAPI, freeCore) == 784, "VSAPI");
static_assert(offsetof(VSAPI, setMaxCacheSize) == 792, "VSAPI");
static_assert(offsetof(VSAPI, setThreadCount) == 800, "VSAPI");
static_assert(offsetof(VSAPI, getCoreInfo) == 808, "VSAPI");
static_assert(offsetof(VSAPI, getAPIVersion) == 816, "VSAPI");
static_assert(offsetof(VSAPI, logMessage) == 824, "VSAPI");
static_assert(offsetof(VSAPI, addLogHandler) == 832, "VSAPI");
// The last index is 105, and 105 * 8 = 840. A member added for a later API version goes after this
// one, and the size check above has to grow with it.
static_assert(offsetof(VSAPI, removeLogHandler) == 840, "VSAPI");

}  // namespace kelbrin::vs
