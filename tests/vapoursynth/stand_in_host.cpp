/*
 * Runs one VapourSynth plug-in without a real core: it supplies the API function table, loads the
 * module, and answers frame requests in shuffled order on the calling thread. A host must load the
 * module before it creates a node, and the node then goes to frames(). A frame is made in steps:
 * the filter's initial call records its requests, these are produced by recursion through the
 * source nodes, and a second call turns them into the output. Breaches of the API's rules do not
 * stop the run; they are added to a file-level list that all hosts share and that each new host
 * clears.
 */
#include "tests/vapoursynth/stand_in_host.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <utility>

namespace kelbrin::vs {

// `type` says which field of a Value holds its content, so the typed getters compare it first.
// Entries sit in a plain vector in insertion order and are looked up by linear search.
struct VSMap {
  struct Value {
    int type = ptUnset;
    int64_t i = 0;
    double f = 0;
    std::string data;
    // A reference the map owns, given back by clearMap() or when slot() replaces the value. The
    // struct has no destructor that does this, so a map holding nodes has to go through freeMap().
    VSNode* node = nullptr;
  };
  std::vector<std::pair<std::string, std::vector<Value>>> entries;
  // A non-empty text marks the map as failed; mapGetError() reads empty as success.
  std::string error;
};

// Frames are shared by count and start with one reference, the creator's. Width and height are
// those of plane 0; the other planes' sizes are derived with the format's subsampling shifts.
struct VSFrame {
  std::atomic<int> references{1};
  VSVideoFormat format{};
  int width = 0, height = 0;
  std::vector<uint8_t> planes[3];
  // In bytes, and larger than the row's own data, so rows must be stepped by this and not by the
  // width.
  ptrdiff_t stride[3] = {};
  VSMap props;
};

// `getFrame`, `free` and `instance` come from the filter's creator. When they belong to the loaded
// module, the node has to be freed before the host closes it.
struct VSNode {
  std::atomic<int> references{1};
  std::string name;
  VSVideoInfo info{};
  VSFilterGetFrame getFrame = nullptr;
  VSFilterFree free = nullptr;
  void* instance = nullptr;
  // What the filter declared at creation; requestFrameFilter() checks each request against it. The
  // sources' references are not counted here, so releasing them is left to the filter's own
  // `free`.
  std::vector<VSFilterDependency> dependencies;
  VSCore* core = nullptr;
};

// The state of one frame in the making, from begin() to its deletion in finish() or produce().
struct VSFrameContext {
  VSNode* node = nullptr;
  int n = 0;
  int reason = arInitial;
  // The filter's own slot between its two calls. The filter must set it back to null by the end,
  // which finish() checks.
  void* frameData = nullptr;
  std::vector<std::pair<VSNode*, int>> requests;
  // Same length and indices as `requests` once answer() has run; a null entry is an input that
  // failed.
  std::vector<const VSFrame*> ready;  // by request
  // Once set, finish() makes no second call to the filter.
  std::string error;
};

// Only its address matters: it is handed through to the filters' calls.
struct VSCore {
  int unused;
};

struct VSPlugin {
  kelbrin::test::Registration* registration;
};

}  // namespace kelbrin::vs

namespace kelbrin::test {
namespace {

std::vector<std::string> violationList;
// Kept apart from the context's own error, since the context is deleted before a test can ask.
std::string filterError;
int frameSerial = 0;

// Declared ahead because the map functions release nodes through the table, before freeNode() is
// defined.
const VSAPI* table();

void violation(const std::string& what) {
  violationList.push_back(what);
}

// -- maps

VSMap::Value* find(const VSMap* map, const char* key, int index, int* error) {
  // The const is cast away so that readers and writers can share the lookup; the getters do not
  // change what they find.
  for (auto& e : const_cast<VSMap*>(map)->entries) {
    if (e.first != key) continue;
    if (index < 0 || index >= static_cast<int>(e.second.size())) {
      if (error) *error = peIndex;
      return nullptr;
    }
    if (error) *error = peSuccess;
    return &e.second[index];
  }
  if (error) {
    *error = peUnset;
  } else {
    // A caller that passes no error pointer claims the key is there, so a missing key is then a
    // violation and not an answer.
    violation(std::string("a map read of missing key ") + key + " without an error pointer");
  }
  return nullptr;
}

// Finds or creates the list of values for a key. Any mode but maAppend empties an existing list
// first, releasing its nodes, so the caller's push_back leaves just the new value. The reference
// returned holds only until another key is added, which may move the entries.
std::vector<VSMap::Value>& slot(VSMap* map, const char* key, int append) {
  for (auto& e : map->entries) {
    if (e.first != key) continue;
    if (append != maAppend) {
      for (auto& v : e.second) {
        if (v.node) table()->freeNode(v.node);
      }
      e.second.clear();
    }
    return e.second;
  }
  map->entries.emplace_back(key, std::vector<VSMap::Value>{});
  return map->entries.back().second;
}

VSMap* createMap() {
  return new VSMap;
}
void clearMap(VSMap* map) {
  for (auto& e : map->entries) {
    for (auto& v : e.second) {
      if (v.node) table()->freeNode(v.node);
    }
  }
  map->entries.clear();
  map->error.clear();
}
void freeMap(VSMap* map) {
  if (!map) return;
  clearMap(map);
  delete map;
}
// Drops the values along with any node references, so a failed map carries nothing but its
// message.
void mapSetError(VSMap* map, const char* message) {
  clearMap(map);
  map->error = message ? message : "";
}
const char* mapGetError(const VSMap* map) {
  return map->error.empty() ? nullptr : map->error.c_str();
}
int64_t mapGetInt(const VSMap* map, const char* key, int index, int* error) {
  VSMap::Value* v = find(map, key, index, error);
  if (!v) return 0;
  if (v->type != ptInt) {
    if (error) *error = peType;
    return 0;
  }
  return v->i;
}
int mapSetInt(VSMap* map, const char* key, int64_t i, int append) {
  VSMap::Value v;
  v.type = ptInt;
  v.i = i;
  slot(map, key, append).push_back(v);
  return 0;
}
double mapGetFloat(const VSMap* map, const char* key, int index, int* error) {
  VSMap::Value* v = find(map, key, index, error);
  if (!v) return 0;
  if (v->type != ptFloat) {
    if (error) *error = peType;
    return 0;
  }
  return v->f;
}
int mapSetFloat(VSMap* map, const char* key, double d, int append) {
  VSMap::Value v;
  v.type = ptFloat;
  v.f = d;
  slot(map, key, append).push_back(v);
  return 0;
}
const char* mapGetData(const VSMap* map, const char* key, int index, int* error) {
  VSMap::Value* v = find(map, key, index, error);
  if (!v) return nullptr;
  if (v->type != ptData) {
    if (error) *error = peType;
    return nullptr;
  }
  return v->data.c_str();
}
int mapGetDataSize(const VSMap* map, const char* key, int index, int* error) {
  VSMap::Value* v = find(map, key, index, error);
  if (!v || v->type != ptData) return -1;
  return static_cast<int>(v->data.size());
}
int mapSetData(VSMap* map, const char* key, const char* data, int size, int, int append) {
  VSMap::Value v;
  v.type = ptData;
  // A negative size means `data` ends at its first zero byte; otherwise exactly `size` bytes are
  // taken, zeros included.
  v.data = size < 0 ? std::string(data) : std::string(data, static_cast<size_t>(size));
  slot(map, key, append).push_back(v);
  return 0;
}
VSNode* addNodeRef(VSNode* node) {
  node->references.fetch_add(1);
  return node;
}
VSNode* mapGetNode(const VSMap* map, const char* key, int index, int* error) {
  VSMap::Value* v = find(map, key, index, error);
  if (!v) return nullptr;
  if (v->type != ptVideoNode) {
    if (error) *error = peType;
    return nullptr;
  }
  // The caller gets a reference of its own and must free it; the map keeps the one it holds.
  return addNodeRef(v->node);
}
// Takes over the caller's reference without counting a new one. mapSetNode() adds one first, so
// there the caller still owns its own.
int mapConsumeNode(VSMap* map, const char* key, VSNode* node, int append) {
  VSMap::Value v;
  v.type = ptVideoNode;
  v.node = node;
  slot(map, key, append).push_back(v);
  return 0;
}
int mapSetNode(VSMap* map, const char* key, VSNode* node, int append) {
  return mapConsumeNode(map, key, addNodeRef(node), append);
}

// -- frames

VSFrame* newVideoFrame(const VSVideoFormat* format, int width, int height, const VSFrame* propSrc,
                       VSCore*) {
  VSFrame* f = new VSFrame;
  f->format = *format;
  f->width = width;
  f->height = height;
  // A stride of its own for every frame: 32-byte aligned, padded by 32 to 96.
  const int pad = 32 * (1 + frameSerial++ % 3);
  for (int p = 0; p < format->numPlanes; ++p) {
    const int w = p ? width >> format->subSamplingW : width;
    const int h = p ? height >> format->subSamplingH : height;
    // Rounds the row up to 32 bytes, then adds the frame's padding. A row of 100 bytes becomes
    // 128, and with a pad of 32, 64 or 96 the stride is 160, 192 or 224. Code that takes one
    // frame's stride for another's therefore reads the wrong rows.
    f->stride[p] = (w * format->bytesPerSample + 31) / 32 * 32 + pad;
    // Filled with a non-zero byte, so pixels or padding that a filter never wrote do not pass for
    // black or zero.
    f->planes[p].assign(static_cast<size_t>(f->stride[p]) * h, 0xcd);
  }
  if (propSrc) {
    for (const auto& e : propSrc->props.entries) {
      // Integers, floats and data are copied value by value, appended so that arrays keep their
      // order. Node values are left out.
      for (const auto& v : e.second) {
        if (v.type == ptInt) mapSetInt(&f->props, e.first.c_str(), v.i, maAppend);
        if (v.type == ptFloat) mapSetFloat(&f->props, e.first.c_str(), v.f, maAppend);
        if (v.type == ptData) {
          mapSetData(&f->props, e.first.c_str(), v.data.data(), static_cast<int>(v.data.size()),
                     dtUtf8, maAppend);
        }
      }
    }
  }
  return f;
}
void freeFrame(const VSFrame* f) {
  // fetch_sub returns the count before the decrement, so 1 means this was the last reference. Null
  // is accepted, which lets finish() pass its failed inputs.
  if (f && const_cast<VSFrame*>(f)->references.fetch_sub(1) == 1) delete f;
}
// A deep copy with a count of its own at 1, so it can be written while the original stays shared.
VSFrame* copyFrame(const VSFrame* f, VSCore*) {
  VSFrame* copy = new VSFrame;
  copy->format = f->format;
  copy->width = f->width;
  copy->height = f->height;
  for (int p = 0; p < 3; ++p) {
    copy->planes[p] = f->planes[p];
    copy->stride[p] = f->stride[p];
  }
  copy->props = f->props;
  return copy;
}
const VSFrame* addFrameRef(const VSFrame* f) {
  const_cast<VSFrame*>(f)->references.fetch_add(1);
  return f;
}
const VSMap* getFramePropertiesRO(const VSFrame* f) {
  return &f->props;
}
VSMap* getFramePropertiesRW(VSFrame* f) {
  // More than one reference means somebody else can see the change. The breach is recorded and the
  // pointer still returned, so the run goes on.
  if (f->references.load() != 1) violation("properties written on a shared frame");
  return &f->props;
}
bool hasPlane(const VSFrame* f, int plane) {
  if (plane >= 0 && plane < f->format.numPlanes) return true;
  violation("plane " + std::to_string(plane) + " of a frame with " +
            std::to_string(f->format.numPlanes));
  return false;
}
ptrdiff_t getStride(const VSFrame* f, int plane) {
  return hasPlane(f, plane) ? f->stride[plane] : 0;
}
const uint8_t* getReadPtr(const VSFrame* f, int plane) {
  return hasPlane(f, plane) ? f->planes[plane].data() : nullptr;
}
uint8_t* getWritePtr(VSFrame* f, int plane) {
  if (f->references.load() != 1) violation("a shared frame written");
  return hasPlane(f, plane) ? f->planes[plane].data() : nullptr;
}
const VSVideoFormat* getVideoFrameFormat(const VSFrame* f) {
  return &f->format;
}
int getFrameWidth(const VSFrame* f, int plane) {
  // Only planes after the first are subsampled: at width 720 with subSamplingW 1, plane 1 is 360
  // wide.
  return hasPlane(f, plane) ? (plane ? f->width >> f->format.subSamplingW : f->width) : 0;
}
int getFrameHeight(const VSFrame* f, int plane) {
  return hasPlane(f, plane) ? (plane ? f->height >> f->format.subSamplingH : f->height) : 0;
}

// Builds names such as YUV420P8, Gray16 or, for half and single floats, GrayH and GrayS. RGB
// counts the bits of all three planes, so 8 bits a sample gives RGB24. Another colour family
// returns 0 and leaves the buffer untouched.
int getVideoFormatName(const VSVideoFormat* f, char* buffer) {
  std::string name;
  const char* type = f->sampleType == stFloat ? (f->bitsPerSample == 16 ? "H" : "S") : nullptr;
  if (f->colorFamily == cfGray) {
    name = "Gray" + (type ? std::string(type) : std::to_string(f->bitsPerSample));
  } else if (f->colorFamily == cfRGB) {
    name = "RGB" + (type ? std::string(type) : std::to_string(f->bitsPerSample * 3));
  } else if (f->colorFamily == cfYUV) {
    const int w = f->subSamplingW, h = f->subSamplingH;
    const char* ss = w == 1 && h == 1   ? "420"
                     : w == 1 && h == 0 ? "422"
                     : w == 0 && h == 0 ? "444"
                     : w == 2 && h == 0 ? "411"
                                        : "4??";
    name = std::string("YUV") + ss + "P" +
           (type ? std::string(type) : std::to_string(f->bitsPerSample));
  } else {
    return 0;
  }
  // The buffer must have room for 32 bytes, the closing zero included.
  std::snprintf(buffer, 32, "%s", name.c_str());
  return 1;
}

// -- nodes and filters

VSNode* newNode(const char* name, const VSVideoInfo* vi, VSFilterGetFrame getFrame,
                VSFilterFree free, const VSFilterDependency* deps, int numDeps, void* instance,
                VSCore* core) {
  VSNode* node = new VSNode;
  node->name = name;
  node->info = *vi;
  node->getFrame = getFrame;
  node->free = free;
  node->instance = instance;
  node->dependencies.assign(deps, deps + numDeps);
  node->core = core;
  return node;
}
void createVideoFilter(VSMap* out, const char* name, const VSVideoInfo* vi,
                       VSFilterGetFrame getFrame, VSFilterFree free, int filterMode,
                       const VSFilterDependency* deps, int numDeps, void* instance, VSCore* core) {
  if (filterMode != fmParallel) violation(std::string(name) + ": not fmParallel");
  // The new node's single reference passes to the map; createVideoFilter2() hands it straight to
  // its caller instead.
  mapConsumeNode(out, "clip", newNode(name, vi, getFrame, free, deps, numDeps, instance, core),
                 maAppend);
}
VSNode* createVideoFilter2(const char* name, const VSVideoInfo* vi, VSFilterGetFrame getFrame,
                           VSFilterFree free, int filterMode, const VSFilterDependency* deps,
                           int numDeps, void* instance, VSCore* core) {
  if (filterMode != fmParallel) violation(std::string(name) + ": not fmParallel");
  return newNode(name, vi, getFrame, free, deps, numDeps, instance, core);
}
int getAPIVersion();
// Checks the ranges and stores nothing: no node caches here, so a source frame that two output
// frames need is made twice.
void setCacheOptions(VSNode* node, int fixedSize, int maxSize, int maxHistorySize) {
  if (fixedSize < 0 || fixedSize > 1 || maxSize < 1 || maxHistorySize < 0) {
    violation(node->name + ": cache options out of range");
  }
}
void getCoreInfo(VSCore*, VSCoreInfo* info) {
  *info = VSCoreInfo{};
  info->versionString = "stand-in";
  info->core = 77;
  info->api = getAPIVersion();
  info->numThreads = 1;
}
void freeNode(VSNode* node) {
  if (!node || node->references.fetch_sub(1) != 1) return;
  // The filter's `free` runs while the node still exists, and may itself free source nodes through
  // the table, so a whole chain can unwind from here.
  node->free(node->instance, node->core, table());
  delete node;
}
const VSVideoInfo* getVideoInfo(VSNode* node) {
  return &node->info;
}

// Records a request without making the frame; answer() does that after the initial call has
// returned. Requests are legal only in that call, for declared nodes, for frames 0 to numFrames -
// 1, and once per frame.
void requestFrameFilter(int n, VSNode* node, VSFrameContext* ctx) {
  if (ctx->reason != arInitial) violation(ctx->node->name + ": a request after the initial call");
  const bool declared = std::any_of(ctx->node->dependencies.begin(), ctx->node->dependencies.end(),
                                    [&](const VSFilterDependency& d) { return d.source == node; });
  if (!declared) violation(ctx->node->name + ": a request of an undeclared node");
  if (n < 0 || n >= node->info.numFrames) {
    violation(ctx->node->name + ": a request of frame " + std::to_string(n));
    // Out-of-range and repeated requests are not recorded, so answer() never asks a source for
    // them.
    return;
  }
  for (const auto& r : ctx->requests) {
    if (r.first == node && r.second == n) {
      violation(ctx->node->name + ": frame " + std::to_string(n) + " requested twice");
      return;
    }
  }
  ctx->requests.emplace_back(node, n);
}
const VSFrame* getFrameFilter(int n, VSNode* node, VSFrameContext* ctx) {
  // This also catches a filter that reads its inputs when called with arError.
  if (ctx->reason != arAllFramesReady) violation(ctx->node->name + ": a frame read too early");
  for (size_t i = 0; i < ctx->requests.size(); ++i) {
    if (ctx->requests[i].first == node && ctx->requests[i].second == n) {
      // Adds a reference for the filter to free; the context's own is released in finish().
      return ctx->ready[i] ? addFrameRef(ctx->ready[i]) : nullptr;
    }
  }
  violation(ctx->node->name + ": frame " + std::to_string(n) + " read but not requested");
  return nullptr;
}
void setFilterError(const char* message, VSFrameContext* ctx) {
  // Stored twice: the context's copy ends this frame, the file-level one outlives the context for
  // lastFilterError().
  ctx->error = message;
  filterError = message;
}

int getAPIVersion() {
  // Major version in the upper 16 bits, minor in the lower: 4 and 2 give 262146.
  return (4 << 16) | 2;
}

// The table by the documented member indices.
const VSAPI* table() {
  // One 8-byte slot per member, so index 102 lies at byte 816. Static storage starts as zeros: a
  // member not put below is a null pointer, and a plug-in that begins to use one needs it added
  // here.
  alignas(8) static unsigned char bytes[106 * 8];
  static bool filled = false;
  if (!filled) {
    auto put = [](int index, auto function) {
      void* p = reinterpret_cast<void*>(function);
      std::memcpy(bytes + index * 8, &p, 8);
    };
    put(0, createVideoFilter);
    put(1, createVideoFilter2);
    put(6, setCacheOptions);
    put(7, freeNode);
    put(8, addNodeRef);
    put(10, getVideoInfo);
    put(12, newVideoFrame);
    put(16, freeFrame);
    put(17, addFrameRef);
    put(18, copyFrame);
    put(19, getFramePropertiesRO);
    put(20, getFramePropertiesRW);
    put(21, getStride);
    put(22, getReadPtr);
    put(23, getWritePtr);
    put(24, getVideoFrameFormat);
    put(27, getFrameWidth);
    put(28, getFrameHeight);
    put(30, getVideoFormatName);
    put(38, getFrameFilter);
    put(39, requestFrameFilter);
    put(42, setFilterError);
    put(47, createMap);
    put(48, freeMap);
    put(49, clearMap);
    put(51, mapSetError);
    put(52, mapGetError);
    put(59, mapGetInt);
    put(62, mapSetInt);
    put(64, mapGetFloat);
    put(67, mapSetFloat);
    put(69, mapGetData);
    put(70, mapGetDataSize);
    put(72, mapSetData);
    put(73, mapGetNode);
    put(74, mapSetNode);
    put(75, mapConsumeNode);
    put(101, getCoreInfo);
    put(102, getAPIVersion);
    filled = true;
  }
  return reinterpret_cast<const VSAPI*>(bytes);
}

// -- the plug-in registration table, by index too

int configPlugin(const char* identifier, const char* pluginNamespace, const char* name, int,
                 int apiVersion, int, VSPlugin* plugin) {
  // Writes into the host's registration_, which the VSPlugin made in load() points to.
  Registration& r = *plugin->registration;
  r.identifier = identifier;
  r.pluginNamespace = pluginNamespace;
  r.name = name;
  r.apiVersion = apiVersion;
  // Counted, so that a test can tell a missing or repeated call.
  ++r.configCalls;
  return 1;
}
int registerFunction(const char* name, const char* args, const char* returnType,
                     VSPublicFunction argsFunc, void* functionData, VSPlugin* plugin) {
  Registration& r = *plugin->registration;
  // The host keeps one function. A second is reported and then overwrites the first.
  if (!r.function.empty()) violation("a second function registered: " + std::string(name));
  r.function = name;
  r.args = args;
  r.returnType = returnType;
  r.create = argsFunc;
  r.functionData = functionData;
  return 1;
}
const VSPLUGINAPI* pluginTable() {
  alignas(8) static unsigned char bytes[3 * 8];
  // The order is the table's layout: version, configuration, registration.
  void* p[3] = {reinterpret_cast<void*>(getAPIVersion), reinterpret_cast<void*>(configPlugin),
                reinterpret_cast<void*>(registerFunction)};
  std::memcpy(bytes, p, sizeof p);
  return reinterpret_cast<const VSPLUGINAPI*>(bytes);
}

// -- answering requests

const VSFrame* produce(VSNode* node, int n, std::mt19937& random);

// Makes the filter's initial call, in which it records its requests. A frame returned at once
// comes back in `early`; the context belongs to the caller.
VSFrameContext* begin(VSNode* node, int n, const VSFrame*& early) {
  VSFrameContext* ctx = new VSFrameContext;
  ctx->node = node;
  ctx->n = n;
  ctx->reason = arInitial;
  early = node->getFrame(n, arInitial, node->instance, &ctx->frameData, ctx, node->core, table());
  return ctx;
}
void answer(VSFrameContext* ctx, std::mt19937& random) {
  std::vector<size_t> order(ctx->requests.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Inputs are made in random order but stored by request index, so the order changes only when a
  // source is called, not which frame the filter receives.
  std::shuffle(order.begin(), order.end(), random);
  ctx->ready.assign(ctx->requests.size(), nullptr);
  for (size_t i : order) {
    ctx->ready[i] = produce(ctx->requests[i].first, ctx->requests[i].second, random);
  }
}
// Makes the second call and deletes the context. With no requests nothing can have failed, so the
// filter is called with arAllFramesReady. If any input is null it gets arError, and must return no
// frame. An error set in the initial call skips this call, and the result is null.
const VSFrame* finish(VSFrameContext* ctx) {
  const bool failed = std::any_of(ctx->ready.begin(), ctx->ready.end(),
                                  [](const VSFrame* f) { return f == nullptr; });
  const VSFrame* out = nullptr;
  if (ctx->error.empty()) {
    ctx->reason = failed ? arError : arAllFramesReady;
    out = ctx->node->getFrame(ctx->n, ctx->reason, ctx->node->instance, &ctx->frameData, ctx,
                              ctx->node->core, table());
    if (failed && out) violation(ctx->node->name + ": a frame made of failed inputs");
  }
  if (ctx->frameData) violation(ctx->node->name + ": frame data left behind");
  // Releases the context's references; a filter that wants an input for longer holds its own from
  // getFrameFilter().
  for (const VSFrame* f : ctx->ready) freeFrame(f);
  delete ctx;
  return out;
}

// Makes one frame from start to finish, and is how a filter's inputs are made. A source may return
// its frame in the initial call, which ends the work here; otherwise answer() calls back into this
// function for each request, down the chain. Null means failure.
const VSFrame* produce(VSNode* node, int n, std::mt19937& random) {
  const VSFrame* early = nullptr;
  VSFrameContext* ctx = begin(node, n, early);
  if (early || !ctx->error.empty()) {
    if (!ctx->requests.empty()) violation(node->name + ": requests and a frame at once");
    delete ctx;
    return early;
  }
  answer(ctx, random);
  return finish(ctx);
}

}  // namespace

StandInHost::StandInHost() : core_(new VSCore{0}) {
  // The lists are file-level, so a new host also wipes what an earlier one recorded; read them
  // before making another.
  violationList.clear();
  filterError.clear();
}

StandInHost::~StandInHost() {
  // Unloads the filter's code, so nodes must be freed earlier: freeNode() calls into the module
  // and passes this core.
  if (module_) dlclose(module_);
  delete core_;
}

const VSAPI* StandInHost::api() const {
  return table();
}

bool StandInHost::load(const std::string& path, std::string& error) {
  module_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module_) {
    error = dlerror();
    return false;
  }
  void* entry = dlsym(module_, "VapourSynthPluginInit2");
  if (!entry) {
    error = "no VapourSynthPluginInit2";
    return false;
  }
  // Lives only for the entry call; what the plug-in registers lands in registration_, which
  // create() uses later.
  VSPlugin plugin{&registration_};
  reinterpret_cast<VSInitPlugin>(entry)(&plugin, pluginTable());
  return true;
}

VSNode* StandInHost::create(const VSMap* in, std::string& error) {
  VSMap* out = createMap();
  // Needs a successful load(), as the function pointer comes from the plug-in's registration.
  registration_.create(in, out, registration_.functionData, core_, table());
  VSNode* node = nullptr;
  if (mapGetError(out)) {
    error = mapGetError(out);
  } else {
    int e = 0;
    // Takes a reference of its own before freeMap() drops the map's, so the node survives and the
    // caller must free it.
    node = mapGetNode(out, "clip", 0, &e);
    if (!node) error = "no clip returned";
  }
  freeMap(out);
  return node;
}

// Returns frames in the order asked, null for a failed one; the caller frees them. Work goes in
// batches whose frames overlap: all are begun, then all answered, then all finished, each step in
// a fresh shuffle. Ten frames in batches of 4 run as 4, 4 and 2. `batch` must be at least 1, or
// the loop would not advance. The same generator state gives the same sequence again.
std::vector<const VSFrame*> StandInHost::frames(VSNode* node, const std::vector<int>& order,
                                                int batch, std::mt19937& random) {
  std::vector<const VSFrame*> out;
  for (size_t first = 0; first < order.size(); first += batch) {
    const size_t count = std::min(order.size() - first, static_cast<size_t>(batch));
    std::vector<size_t> slots(count);
    for (size_t i = 0; i < count; ++i) slots[i] = i;
    std::vector<VSFrameContext*> contexts(count, nullptr);
    std::vector<const VSFrame*> done(count, nullptr);
    std::shuffle(slots.begin(), slots.end(), random);
    for (size_t i : slots) {
      const VSFrame* early = nullptr;
      contexts[i] = begin(node, order[first + i], early);
      // Unlike the sources inside produce(), the node under test is expected to wait for its
      // inputs.
      if (early) violation(node->name + ": a frame on the initial call");
    }
    std::shuffle(slots.begin(), slots.end(), random);
    for (size_t i : slots) answer(contexts[i], random);
    std::shuffle(slots.begin(), slots.end(), random);
    // Stored by slot and not by time of finishing, which undoes the shuffle in the result.
    for (size_t i : slots) done[i] = finish(contexts[i]);
    out.insert(out.end(), done.begin(), done.end());
  }
  return out;
}

std::vector<std::string>& StandInHost::violations() {
  return violationList;
}

std::string StandInHost::lastFilterError() const {
  // The latest message from any filter; a later success does not clear it.
  return filterError;
}

}  // namespace kelbrin::test
