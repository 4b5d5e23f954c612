#pragma once
// The Repair filter's instances and their frame callbacks. One clip record
// is shared by the filter node and, in plugin mode, the measuring node
// beside it; its ClipRepair is the only state that changes after creation,
// and it is thread-safe.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/clip_repair.h"
#include "core/host_picture.h"
#include "vapoursynth/vs_abi.h"

namespace kelbrin::vs {

// Plugin mode measures frames in chunks of this many, each a frame of the
// measuring node: a chunk holds its frames and the one before it at once, and
// a seek far ahead requests the chunks before it (tiny frames) instead of
// every source frame there.
constexpr int32_t kChunkFrames = 16;

struct RepairClip {
  std::atomic<int32_t> references;
  ClipRepair* repair;
  VSNode* source;
  VSVideoInfo info;
};

struct RepairInstance {
  RepairClip* clip;
  VSNode* chunks;  // plugin mode: the measuring node, else null
};

// Drops one reference; the last frees the repair and the source.
void releaseClip(RepairClip* clip, const VSAPI* api);

// The picture kind of a constant integer format the repair takes; false for
// any other.
bool kindOfFormat(const VSVideoFormat& format, PictureKind& kind);

// The measuring node's description: a 1x1 frame per chunk.
VSVideoInfo chunkInfoOf(const VSVideoInfo& source);

const VSFrame* getRepairedFrame(int n, int activationReason, void* instanceData, void** frameData,
                                VSFrameContext* frameCtx, VSCore* core, const VSAPI* api);
void freeRepair(void* instanceData, VSCore* core, const VSAPI* api);

const VSFrame* getChunkFrame(int c, int activationReason, void* instanceData, void** frameData,
                             VSFrameContext* frameCtx, VSCore* core, const VSAPI* api);
void freeChunks(void* instanceData, VSCore* core, const VSAPI* api);

// The source as Repair reads it: its frames, through a cache of its own.
const VSFrame* getSourceFrame(int n, int activationReason, void* instanceData, void** frameData,
                              VSFrameContext* frameCtx, VSCore* core, const VSAPI* api);
void freeSource(void* instanceData, VSCore* core, const VSAPI* api);

}  // namespace kelbrin::vs
