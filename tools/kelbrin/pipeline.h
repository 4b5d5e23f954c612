#pragma once
// The run as three stages side by side: decoding, the filter and encoding,
// each on its own thread, joined by small bounded queues that move frames as
// references.

#include <atomic>

#include "tools/kelbrin/decide/filter_stage.h"
#include "tools/kelbrin/media/media_output.h"
#include "tools/kelbrin/media/media_source.h"

namespace kelbrin::tool {

// FFmpeg's interrupt callback for a run: non-zero once the run is to end
// early, because a stage failed or because `external` (the stop signals'
// callback, may be null) says so.
struct RunInterrupt {
  std::atomic<bool> aborted{false};
  int (*external)(void*) = nullptr;
  static int poll(void* self);
  AVIOInterruptCB callback() { return AVIOInterruptCB{&RunInterrupt::poll, this}; }
};

// Frames (and packets) from `source` through `filter` into `output` (null:
// the frames are only decided). Rethrows the first error of any stage, after
// stopping the others.
void runPipeline(VideoSource& source, FilterStage& filter, OutputFile* output,
                 RunInterrupt& interrupt);

}  // namespace kelbrin::tool
