// The frame callbacks: every request is made on the initial call, and the
// frames asked for are read on the call that follows, once all are ready.
// Nothing here remembers which frames were asked for before; whatever a
// frame's output depends on is the clip, the settings and the decisions the
// shared record keeps.

#include "vapoursynth/repair.h"

#include <algorithm>
#include <cstdio>
#include <new>

namespace kelbrin::vs {
namespace {

// What can go wrong with a frame (%d: its number).
const char* const kOtherFormat =
    "Repair: frame %d: a source frame has another format or size than the clip";
const char* const kSingleField =
    "Repair: frame %d: a source frame is a single field (it has _Field, as after "
    "SeparateFields); give the clip whole frames (DoubleWeave or Weave first)";
const char* const kNoMemory = "Repair: frame %d: out of memory";

// auto: the most frames a window lists to measure, each with the one before.
constexpr int32_t kMeasureRoom = kMaxDecisionWindow;

const VSFrame* fail(VSFrameContext* ctx, const VSAPI* api, const char* format, int n) {
  char message[256];
  std::snprintf(message, sizeof message, format, n);
  api->setFilterError(message, ctx);
  return nullptr;
}

HostPicture descriptionOf(const RepairClip& clip) {
  HostPicture p{};
  p.kind = clip.kind;
  p.width = clip.info.width;
  p.height = clip.info.height;
  p.bitDepth = clip.info.format.bitsPerSample;
  p.planeCount = clip.info.format.numPlanes;
  return p;
}

// The frame's planes; `write` only for a frame this filter made.
HostPicture pictureOf(const VSFrame* frame, VSFrame* writable, const RepairClip& clip,
                      const VSAPI* api) {
  HostPicture p = descriptionOf(clip);
  for (int i = 0; i < p.planeCount; ++i) {
    uint8_t* data =
        writable ? api->getWritePtr(writable, i) : const_cast<uint8_t*>(api->getReadPtr(frame, i));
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
  const bool fits = f && f->colorFamily == c.colorFamily && f->sampleType == c.sampleType &&
                    f->bitsPerSample == c.bitsPerSample && f->subSamplingW == c.subSamplingW &&
                    f->subSamplingH == c.subSamplingH &&
                    api->getFrameWidth(frame, 0) == clip.info.width &&
                    api->getFrameHeight(frame, 0) == clip.info.height;
  if (!fits) return kOtherFormat;
  int error = peSuccess;
  api->mapGetInt(api->getFramePropertiesRO(frame), "_Field", 0, &error);
  return error == peSuccess ? kSingleField : nullptr;
}

// The frame's _FieldBased where it says the order, else the order given,
// else the VirtualDub module's convention.
int32_t parityOf(const VSFrame* frame, const RepairClip& clip, const VSAPI* api) {
  int error = peSuccess;
  const int64_t fieldBased =
      api->mapGetInt(api->getFramePropertiesRO(frame), "_FieldBased", 0, &error);
  const int32_t fallback =
      clip.orderParity >= 0 ? clip.orderParity : defaultParity(clip.info.height);
  return parityOfFieldBased(error == peSuccess ? fieldBased : 0, fallback);
}

// Work space for one call, in 64-bit words; null without memory.
uint64_t* newWork(const RepairClip& clip) {
  const size_t bytes = pictureWorkBytes(descriptionOf(clip), clip.mode);
  return new (std::nothrow) uint64_t[bytes / 8 + 1];
}

// Frames k - 1 and k of every frame k the window still needs measured, and
// frames n - 1 and n, each once.
void requestAutoInputs(const RepairClip& clip, int n, VSFrameContext* ctx, const VSAPI* api) {
  int32_t measure[kMeasureRoom];
  const int32_t count = framesToMeasure(*clip.decisions, n, measure, kMeasureRoom);
  int32_t wanted[2 * kMeasureRoom + 2];
  int32_t size = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (measure[i] > 0) wanted[size++] = measure[i] - 1;
    wanted[size++] = measure[i];
  }
  wanted[size++] = std::max(n - 1, 0);
  wanted[size++] = n;
  std::sort(wanted, wanted + size);
  const int32_t unique = static_cast<int32_t>(std::unique(wanted, wanted + size) - wanted);
  for (int32_t i = 0; i < unique; ++i) api->requestFrameFilter(wanted[i], clip.source, ctx);
}

// The chunks holding frames 0 .. n whose percentages are not all known,
// each once; the measured ones between are stepped over.
template <class Take>
void forEachUnmeasuredChunk(const RepairClip& clip, int n, Take take) {
  const ClipDecisions& d = *clip.decisions;
  // Every frame before the scan's end is measured.
  for (int32_t from = scannedFrames(d);;) {
    const int32_t k = firstUnmeasured(d, from);
    if (k > n) return;
    take(k / kChunkFrames);
    from = (k / kChunkFrames + 1) * kChunkFrames;
  }
}

// auto: measures what the window of frame n still lacks (a subset of what
// the initial call requested: what is known stays known). Null, or what
// went wrong.
const char* measureWindow(const RepairClip& clip, int n, VSFrameContext* ctx, const VSAPI* api) {
  int32_t measure[kMeasureRoom];
  const int32_t count = framesToMeasure(*clip.decisions, n, measure, kMeasureRoom);
  if (count == 0) return nullptr;
  uint64_t* work = newWork(clip);
  if (!work) return kNoMemory;
  const char* problem = nullptr;
  for (int32_t i = 0; i < count && !problem; ++i) {
    const int32_t k = measure[i];
    if (k == 0) {
      keepMeasure(*clip.decisions, 0, unpairedMeasure());
      continue;
    }
    const VSFrame* current = api->getFrameFilter(k, clip.source, ctx);
    const VSFrame* previous = api->getFrameFilter(k - 1, clip.source, ctx);
    problem = unfitFrame(current, clip, api);
    if (!problem) problem = unfitFrame(previous, clip, api);
    if (!problem) {
      keepMeasure(*clip.decisions, k,
                  pictureMeasure(pictureOf(current, nullptr, clip, api),
                                 pictureOf(previous, nullptr, clip, api), work));
    }
    api->freeFrame(previous);
    api->freeFrame(current);
  }
  delete[] work;
  return problem;
}

const char* modeName(ClipMode mode) {
  return mode == ClipMode::kAuto ? "auto" : mode == ClipMode::kPlugin ? "plugin" : "stats";
}

// The field that was late where the frame was re-paired with the other
// field from the frame before.
const char* lateFieldName(int32_t parity) {
  return (parity & 1) ? "top" : "bottom";
}

const char* kindName(FrameKind kind) {
  return kind == FrameKind::kVideo ? "video" : kind == FrameKind::kPulldown ? "3:2" : "film";
}

void setProperties(VSFrame* out, const FrameDecision& decision, int32_t parity, ClipMode mode,
                   const VSAPI* api) {
  VSMap* props = api->getFramePropertiesRW(out);
  api->mapSetInt(props, "KelbrinShifted", decision.state ? 1 : 0, maReplace);
  if (decision.state) {
    api->mapSetData(props, "KelbrinLate", lateFieldName(parity), -1, dtUtf8, maReplace);
  }
  api->mapSetData(props, "KelbrinMode", modeName(mode), -1, dtUtf8, maReplace);
  if (mode != ClipMode::kPlugin) {
    api->mapSetData(props, "KelbrinKind", kindName(decision.kind), -1, dtUtf8, maReplace);
  }
  if (mode == ClipMode::kAuto) {
    api->mapSetFloat(props, "KelbrinEvidence", decision.measure, maReplace);
  } else if (mode == ClipMode::kPlugin) {
    api->mapSetFloat(props, "KelbrinPercentage", decision.measure, maReplace);
  }
  api->mapSetInt(props, "_Combed", decision.combed ? 1 : 0, maReplace);
  // Interlaced video is left as it came, its field order with it; every
  // other frame is one picture.
  if (decision.kind != FrameKind::kVideo || decision.state) {
    api->mapSetInt(props, "_FieldBased", 0, maReplace);
  }
}

const VSFrame* repairedFrame(const RepairClip& clip, int n, VSFrameContext* ctx, VSCore* core,
                             const VSAPI* api) {
  if (clip.mode == ClipMode::kAuto) {
    if (const char* problem = measureWindow(clip, n, ctx, api)) return fail(ctx, api, problem, n);
  }
  FrameDecision decision{};
  if (!decisionOf(*clip.decisions, n, decision)) {
    return fail(ctx, api, "Repair: frame %d: its decision is not known", n);
  }
  const VSFrame* current = api->getFrameFilter(n, clip.source, ctx);
  const VSFrame* previous = n > 0 ? api->getFrameFilter(n - 1, clip.source, ctx) : nullptr;
  VSFrame* out = nullptr;
  const char* problem = unfitFrame(current, clip, api);
  if (!problem && previous) problem = unfitFrame(previous, clip, api);
  if (!problem) {
    const HostPicture now = pictureOf(current, nullptr, clip, api);
    const int32_t parity = decision.parity >= 0 ? decision.parity : parityOf(current, clip, api);
    if (decision.state != kShifted) {
      // The frame as it came, its planes shared: only its properties change.
      out = api->copyFrame(current, core);
    } else if ((out = api->newVideoFrame(&clip.info.format, clip.info.width, clip.info.height,
                                         current, core))) {
      const HostPicture before = previous ? pictureOf(previous, nullptr, clip, api) : HostPicture{};
      writeRepaired(now, previous ? &before : nullptr, decision, clip.mode, parity,
                    pictureOf(out, out, clip, api));
    }
    if (out) {
      setProperties(out, decision, parity, clip.mode, api);
    } else {
      problem = kNoMemory;
    }
  }
  if (previous) api->freeFrame(previous);
  api->freeFrame(current);
  if (problem) {
    if (out) api->freeFrame(out);
    return fail(ctx, api, problem, n);
  }
  return out;
}

}  // namespace

void releaseClip(RepairClip* clip, const VSAPI* api) {
  if (clip->references.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  destroyClipDecisions(clip->decisions);
  api->freeNode(clip->source);
  delete clip;
}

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
  info.numFrames = (source.numFrames + kChunkFrames - 1) / kChunkFrames;
  return info;
}

const VSFrame* getRepairedFrame(int n, int activationReason, void* instanceData, void**,
                                VSFrameContext* frameCtx, VSCore* core, const VSAPI* api) {
  const RepairInstance& instance = *static_cast<const RepairInstance*>(instanceData);
  const RepairClip& clip = *instance.clip;
  if (activationReason == arInitial) {
    if (clip.mode == ClipMode::kAuto) {
      requestAutoInputs(clip, n, frameCtx, api);
      return nullptr;
    }
    if (n > 0) api->requestFrameFilter(n - 1, clip.source, frameCtx);
    api->requestFrameFilter(n, clip.source, frameCtx);
    if (clip.mode == ClipMode::kPlugin) {
      forEachUnmeasuredChunk(
          clip, n, [&](int32_t c) { api->requestFrameFilter(c, instance.chunks, frameCtx); });
    }
    return nullptr;
  }
  if (activationReason != arAllFramesReady) return nullptr;
  return repairedFrame(clip, n, frameCtx, core, api);
}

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
  const int32_t end = std::min(first + kChunkFrames, clip.info.numFrames);
  if (activationReason == arInitial) {
    for (int32_t k = std::max(first - 1, 0); k < end; ++k) {
      api->requestFrameFilter(k, clip.source, frameCtx);
    }
    return nullptr;
  }
  if (activationReason != arAllFramesReady) return nullptr;
  uint64_t* work = newWork(clip);
  if (!work) return fail(frameCtx, api, kNoMemory, first);
  const VSFrame* previous =
      first > 0 ? api->getFrameFilter(first - 1, clip.source, frameCtx) : nullptr;
  const char* problem = previous ? unfitFrame(previous, clip, api) : nullptr;
  // Frames measured already (a chunk asked for again) are skipped; the next
  // one not measured is looked for again only past it.
  int32_t unmeasured = firstUnmeasured(*clip.decisions, first);
  int32_t k = first;
  for (; k < end && !problem; ++k) {
    const VSFrame* current = api->getFrameFilter(k, clip.source, frameCtx);
    problem = unfitFrame(current, clip, api);
    if (k > unmeasured) unmeasured = firstUnmeasured(*clip.decisions, k);
    if (!problem && k == unmeasured) {
      const HostPicture before = previous ? pictureOf(previous, nullptr, clip, api) : HostPicture{};
      const float ratio =
          picturePluginRatio(pictureOf(current, nullptr, clip, api), previous ? &before : nullptr,
                             k, parityOf(current, clip, api), work);
      keepRatio(*clip.decisions, k, ratio);
    }
    if (previous) api->freeFrame(previous);
    previous = current;
  }
  if (previous) api->freeFrame(previous);
  delete[] work;
  if (problem) return fail(frameCtx, api, problem, k - 1);
  const VSVideoInfo info = chunkInfoOf(clip.info);
  VSFrame* out = api->newVideoFrame(&info.format, 1, 1, nullptr, core);
  if (!out) return fail(frameCtx, api, kNoMemory, first);
  api->getWritePtr(out, 0)[0] = 0;
  return out;
}

void freeChunks(void* instanceData, VSCore*, const VSAPI* api) {
  releaseClip(static_cast<RepairClip*>(instanceData), api);
}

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

void freeSource(void* instanceData, VSCore*, const VSAPI* api) {
  api->freeNode(static_cast<VSNode*>(instanceData));
}

}  // namespace kelbrin::vs
