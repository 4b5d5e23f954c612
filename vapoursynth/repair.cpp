// The frame callbacks: every request is made on the initial call, and the
// frames asked for are read on the call that follows, once all are ready.
// Nothing here remembers which frames were asked for before; whatever a
// frame's output depends on is the clip, the settings and the decisions the
// shared record keeps.

#include "vapoursynth/repair.h"

#include <algorithm>
#include <cstdio>

namespace kelbrin::vs {
namespace {

// What can go wrong with a frame (%d: its number).
const char* const kOtherFormat =
    "Repair: frame %d: a source frame has another format or size than the clip";
const char* const kSingleField =
    "Repair: frame %d: a source frame is a single field (it has _Field, as after "
    "SeparateFields); give the clip whole frames (DoubleWeave or Weave first)";
const char* const kNoSource = "Repair: frame %d: the source gave no frame";
const char* const kNoMemory = "Repair: frame %d: out of memory";

// Each format passed here must hold exactly one %d, which takes n. The null result lets a frame
// callback end with `return fail(...)`, since a null frame after setFilterError is how VapourSynth
// learns that the request failed.
const VSFrame* fail(VSFrameContext* ctx, const VSAPI* api, const char* format, int n) {
  char message[256];
  std::snprintf(message, sizeof message, format, n);
  api->setFilterError(message, ctx);
  return nullptr;
}

// The frame's planes; `writable` only for a frame this filter made.
HostPicture pictureOf(const VSFrame* frame, VSFrame* writable, const RepairClip& clip,
                      const VSAPI* api) {
  // Starts from the clip's own format record, so only the plane views differ from frame to frame;
  // this holds for source frames only because unfitFrame has checked them first.
  HostPicture p = clip.repair->format;
  for (int i = 0; i < p.planeCount; ++i) {
    uint8_t* data =
        writable ? api->getWritePtr(writable, i) : const_cast<uint8_t*>(api->getReadPtr(frame, i));
    // The width is given in bytes, not samples: a plane 960 samples wide at 2 bytes per sample
    // gets 1920. Subsampled planes need no special case, because the API reports each plane's own
    // size.
    p.planes[i] = PlaneView{data, api->getFrameWidth(frame, i) * clip.info.format.bytesPerSample,
                            api->getFrameHeight(frame, i), api->getStride(frame, i)};
  }
  return p;
}

// A source frame of another format or size than the clip promised is refused
// before any of its rows is read, and so is a single field: it has no two
// fields of its own to pair. Null, or what is wrong.
const char* unfitFrame(const VSFrame* frame, const RepairClip& clip, const VSAPI* api) {
  const VSVideoFormat* f = api->getVideoFrameFormat(frame);
  const VSVideoFormat& c = clip.info.format;
  // Comparing the size of plane 0 is enough: with equal subsampling, the sizes of the other planes
  // follow from it.
  const bool fits = f && f->colorFamily == c.colorFamily && f->sampleType == c.sampleType &&
                    f->bitsPerSample == c.bitsPerSample && f->subSamplingW == c.subSamplingW &&
                    f->subSamplingH == c.subSamplingH &&
                    api->getFrameWidth(frame, 0) == clip.info.width &&
                    api->getFrameHeight(frame, 0) == clip.info.height;
  if (!fits) return kOtherFormat;
  int error = peSuccess;
  // Only the presence of _Field matters, not its value, so 0 is refused just like 1. The error
  // pointer must be passed, as mapGetInt treats a missing key as fatal without it.
  api->mapGetInt(api->getFramePropertiesRO(frame), "_Field", 0, &error);
  return error == peSuccess ? kSingleField : nullptr;
}

// The source frames of one call, the ones requested in its initial call;
// `problem` says why one could not be given.
struct CallSource {
  const RepairClip& clip;
  VSFrameContext* ctx;
  const VSAPI* api;
  const char* problem;
};

// Fetches frame k for the core code and hands over one reference to it. On success that reference
// travels in the frame's handle until releaseFrame drops it; on failure nothing is left to release
// and `problem` holds the message format.
bool takeFrame(void* context, int32_t k, SourceFrame& frame) {
  CallSource& call = *static_cast<CallSource*>(context);
  const VSAPI* api = call.api;
  const VSFrame* f = api->getFrameFilter(k, call.clip.source, call.ctx);
  call.problem = f ? unfitFrame(f, call.clip, api) : kNoSource;
  if (call.problem) {
    // A frame that arrived but was refused still holds a reference, and the caller gets no handle
    // to free it with.
    if (f) api->freeFrame(f);
    return false;
  }
  int error = peSuccess;
  // A frame without _FieldBased counts as 0, the same as one marked progressive.
  const int64_t fieldBased = api->mapGetInt(api->getFramePropertiesRO(f), "_FieldBased", 0, &error);
  frame = SourceFrame{k, pictureOf(f, nullptr, call.clip, api), error == peSuccess ? fieldBased : 0,
                      const_cast<VSFrame*>(f), -1};
  return true;
}

// The counterpart of takeFrame: it must run once for each frame taken, and the frame's plane
// pointers are not to be used after it.
void releaseFrame(void* context, const SourceFrame& frame) {
  static_cast<CallSource*>(context)->api->freeFrame(static_cast<const VSFrame*>(frame.handle));
}

// The result points at `call`, so the CallSource must outlive every use of it; both callers keep
// it on the stack for the whole core call.
FrameSource sourceOf(CallSource& call) {
  return FrameSource{&call, takeFrame, releaseFrame};
}

// Carries the output frame out of the makeOutput callback; `frame` stays null until one is made,
// which is how repairedFrame knows whether there is something to free.
struct CallOutput {
  const RepairClip& clip;
  VSCore* core;
  const VSAPI* api;
  VSFrame* frame;
};

// Creates the output in one of two ways. With `share` set, `picture` is left untouched because no
// pixels are to be written; otherwise it receives writable views of a new frame. False means that
// no frame could be made.
bool makeOutput(void* context, const SourceFrame& current, bool share, HostPicture& picture) {
  CallOutput& out = *static_cast<CallOutput*>(context);
  const VSFrame* source = static_cast<const VSFrame*>(current.handle);
  const VSVideoInfo& info = out.clip.info;
  if (share) {
    // The frame as it came, its planes shared: only its properties change.
    out.frame = out.api->copyFrame(source, out.core);
    return out.frame != nullptr;
  }
  // Passing `source` as the property source makes the new frame start with the source frame's
  // properties; its pixels are not copied.
  out.frame = out.api->newVideoFrame(&info.format, info.width, info.height, source, out.core);
  if (out.frame) picture = pictureOf(out.frame, out.frame, out.clip, out.api);
  return out.frame != nullptr;
}

void setProperties(VSFrame* out, const FrameDecision& decision, int32_t parity, ClipMode mode,
                   const VSAPI* api) {
  VSMap* props = api->getFramePropertiesRW(out);
  FrameProperty properties[kMaxFrameProperties];
  const int32_t count = framePropertiesOf(decision, parity, mode, properties);
  // maReplace overwrites a property of the same name that came along from the source frame, where
  // appending would leave the old value first in the list.
  for (int32_t i = 0; i < count; ++i) {
    const FrameProperty& p = properties[i];
    if (p.type == PropertyType::kInt) {
      api->mapSetInt(props, p.name, p.integer, maReplace);
    } else if (p.type == PropertyType::kFloat) {
      api->mapSetFloat(props, p.name, p.real, maReplace);
    } else {
      // A size of -1 makes the API take the length from the terminating zero, so the text must be
      // null-terminated.
      api->mapSetData(props, p.name, p.text, -1, dtUtf8, maReplace);
    }
  }
}

// Runs the repair of frame n once its requests are ready. The core pulls source frames through
// takeFrame and asks makeOutput for the result, while the decision and parity it fills in become
// frame properties. The returned frame's reference passes to VapourSynth.
const VSFrame* repairedFrame(const RepairClip& clip, int n, VSFrameContext* ctx, VSCore* core,
                             const VSAPI* api) {
  CallSource call{clip, ctx, api, nullptr};
  CallOutput out{clip, core, api, nullptr};
  FrameDecision decision{};
  int32_t parity = 0;
  const RepairStatus status = repairFrame(*clip.repair, n, sourceOf(call),
                                          FrameOutput{&out, true, makeOutput}, decision, parity);
  if (status != RepairStatus::kDone) {
    // The repair can fail after makeOutput has already succeeded, and then the output frame still
    // belongs to this function.
    if (out.frame) api->freeFrame(out.frame);
    return fail(ctx, api, status == RepairStatus::kNoSource ? call.problem : kNoMemory, n);
  }
  // Properties go on last, since the decision is only filled in by the repair.
  setProperties(out.frame, decision, parity, clip.repair->decisions->mode, api);
  return out.frame;
}

}  // namespace

void releaseClip(RepairClip* clip, const VSAPI* api) {
  // fetch_sub returns the count before the subtraction, so 1 marks the last holder. The
  // acquire-release order makes the other holders' earlier writes visible before anything is
  // destroyed.
  if (clip->references.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  destroyClipRepair(clip->repair);
  api->freeNode(clip->source);
  delete clip;
}

// Writes `kind` only when it returns true. Float samples and depths outside 8 to 16 bits are
// refused first, whatever the colour family.
bool kindOfFormat(const VSVideoFormat& format, PictureKind& kind) {
  if (format.sampleType != stInteger || format.bitsPerSample < 8 || format.bitsPerSample > 16) {
    return false;
  }
  const bool whole = format.subSamplingW == 0 && format.subSamplingH == 0;
  if (format.colorFamily == cfGray && format.numPlanes == 1) {
    kind = PictureKind::kGray;
    return true;
  }
  if (format.colorFamily == cfRGB && format.numPlanes == 3 && whole) {
    kind = PictureKind::kRgb;
    return true;
  }
  // 4:4:4, 4:2:2 and 4:2:0 only.
  if (format.colorFamily == cfYUV && format.numPlanes == 3 && format.subSamplingW <= 1 &&
      format.subSamplingH <= format.subSamplingW) {
    // Subsampling is stored as shifts: (0,0), (1,0) and (1,1) reach this point, while 4:4:0 at
    // (0,1) fails the height test and 4:1:1 at (2,0) the width test.
    kind = PictureKind::kYuv;
    return true;
  }
  return false;
}

VSVideoInfo chunkInfoOf(const VSVideoInfo& source) {
  VSVideoInfo info{};
  info.format = VSVideoFormat{cfGray, stInteger, 8, 1, 0, 0, 1};
  info.fpsNum = source.fpsNum;
  info.fpsDen = source.fpsDen;
  info.width = 1;
  info.height = 1;
  // Rounds up so that a partial last chunk still gets a frame: 100 source frames give (100 + 15) /
  // 16 = 7 chunks, the last covering frames 96 to 99.
  info.numFrames = (source.numFrames + kChunkFrames - 1) / kChunkFrames;
  return info;
}

const VSFrame* getRepairedFrame(int n, int activationReason, void* instanceData, void**,
                                VSFrameContext* frameCtx, VSCore* core, const VSAPI* api) {
  const RepairInstance& instance = *static_cast<const RepairInstance*>(instanceData);
  const RepairClip& clip = *instance.clip;
  if (activationReason == arInitial) {
    int32_t wanted[kMaxFramesNeeded];
    const int32_t count = framesNeeded(*clip.repair, n, wanted);
    for (int32_t i = 0; i < count; ++i) api->requestFrameFilter(wanted[i], clip.source, frameCtx);
    // These chunk frames are requested for their side effect alone: producing one makes
    // getChunkFrame measure its span into the shared repair state. Their pixels are never fetched,
    // but waiting for them ensures the measuring has run before repairedFrame does.
    forEachUnmeasuredSpan(*clip.repair, n, kChunkFrames, [&](int32_t c) {
      api->requestFrameFilter(c, instance.chunks, frameCtx);
    });
    return nullptr;
  }
  if (activationReason != arAllFramesReady) return nullptr;
  return repairedFrame(clip, n, frameCtx, core, api);
}

// The instance drops its own hold on the clip, but the measuring node holds another through
// freeChunks, so the clip lives on until both are gone, in whichever order that happens.
void freeRepair(void* instanceData, VSCore*, const VSAPI* api) {
  RepairInstance* instance = static_cast<RepairInstance*>(instanceData);
  if (instance->chunks) api->freeNode(instance->chunks);
  releaseClip(instance->clip, api);
  delete instance;
}

// Chunk c: the percentages of frames cC .. cC + C - 1 not yet known, each
// against the frame before it; the frame it returns carries nothing.
const VSFrame* getChunkFrame(int c, int activationReason, void* instanceData, void**,
                             VSFrameContext* frameCtx, VSCore* core, const VSAPI* api) {
  const RepairClip& clip = *static_cast<const RepairClip*>(instanceData);
  const int32_t first = c * kChunkFrames;
  // Keeps the last chunk within the clip: with 100 frames, chunk 6 starts at 96 and ends at 100
  // rather than 112.
  const int32_t end = std::min(first + kChunkFrames, clip.info.numFrames);
  if (activationReason == arInitial) {
    // Starts one frame early because the chunk's first frame is measured against its predecessor:
    // chunk 2 requests 31 to 47. Chunk 0 has no predecessor and starts at 0.
    for (int32_t k = std::max(first - 1, 0); k < end; ++k) {
      api->requestFrameFilter(k, clip.source, frameCtx);
    }
    return nullptr;
  }
  if (activationReason != arAllFramesReady) return nullptr;
  CallSource call{clip, frameCtx, api, nullptr};
  const RepairStatus status = measureSpan(*clip.repair, first, end, sourceOf(call));
  if (status != RepairStatus::kDone) {
    return fail(frameCtx, api, status == RepairStatus::kNoSource ? call.problem : kNoMemory, first);
  }
  const VSVideoInfo info = chunkInfoOf(clip.info);
  VSFrame* out = api->newVideoFrame(&info.format, 1, 1, nullptr, core);
  if (!out) return fail(frameCtx, api, kNoMemory, first);
  // newVideoFrame leaves pixels uninitialised, so the single sample is set to give the same output
  // each time.
  api->getWritePtr(out, 0)[0] = 0;
  return out;
}

void freeChunks(void* instanceData, VSCore*, const VSAPI* api) {
  releaseClip(static_cast<RepairClip*>(instanceData), api);
}

// Passes each frame through unchanged. Its instance data is the source node itself, with no record
// around it, and the reference from getFrameFilter goes straight to the caller.
const VSFrame* getSourceFrame(int n, int activationReason, void* instanceData, void**,
                              VSFrameContext* frameCtx, VSCore*, const VSAPI* api) {
  VSNode* source = static_cast<VSNode*>(instanceData);
  if (activationReason == arInitial) {
    api->requestFrameFilter(n, source, frameCtx);
    return nullptr;
  }
  if (activationReason != arAllFramesReady) return nullptr;
  return api->getFrameFilter(n, source, frameCtx);
}

// Drops the node reference that served as the instance data; there is nothing else to delete.
void freeSource(void* instanceData, VSCore*, const VSAPI* api) {
  api->freeNode(static_cast<VSNode*>(instanceData));
}

}  // namespace kelbrin::vs
