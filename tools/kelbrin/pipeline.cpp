#include "tools/kelbrin/pipeline.h"

#include <exception>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "tools/kelbrin/bounded_queue.h"
#include "tools/kelbrin/files/signals.h"

namespace kelbrin::tool {

namespace {

// Frames between two stages: enough to keep both busy, few enough that
// memory stays flat. Packets of the copied streams come a few per frame.
constexpr size_t kQueuedFrames = 4;
constexpr size_t kQueuedPackets = 256;

struct Aborted {};

// The error of a stage, out of memory named for the stage and its file
// (unless even the message finds no memory: then the run names its stage).
std::exception_ptr stageError(const std::string& subject, const char* stage) {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    try {
      return std::make_exception_ptr(
          ToolError(subject, std::string("out of memory while ") + stage));
    } catch (...) {
    }
  } catch (...) {
  }
  return std::current_exception();
}

}  // namespace

int RunInterrupt::poll(void* self) {
  const RunInterrupt* r = static_cast<const RunInterrupt*>(self);
  return r->aborted.load() || (r->external && r->external(nullptr));
}

void runPipeline(VideoSource& source, FilterStage& filter, OutputFile* output,
                 RunInterrupt& interrupt) {
  ItemQueue decoded(kQueuedFrames, kQueuedPackets);
  ItemQueue filtered(kQueuedFrames, kQueuedPackets);
  std::mutex errorMutex;
  std::exception_ptr error;
  auto fail = [&](std::exception_ptr e) {
    {
      std::lock_guard<std::mutex> lock(errorMutex);
      if (!error) error = e;
    }
    interrupt.aborted = true;
    decoded.abort();
    filtered.abort();
  };

  auto read = [&] {
    try {
      // A stop signal interrupts this thread's blocking reads too.
      StopWakeScope wake;
      MediaItem item;
      while (source.next(item)) {
        throwIfStopped();
        if (!decoded.push(std::move(item))) return;
      }
      decoded.close();
    } catch (...) {
      fail(stageError(source.name(), "decoding"));
    }
  };
  auto decide = [&] {
    try {
      const FilterStage::Emit emit = [&](MediaItem out) {
        if (!filtered.push(std::move(out))) throw Aborted{};
      };
      MediaItem item;
      while (decoded.pop(item)) filter.push(std::move(item), emit);
      if (interrupt.aborted) return;
      filter.finish(emit);
      filtered.close();
    } catch (const Aborted&) {
    } catch (...) {
      fail(stageError(source.name(), "deciding"));
    }
  };
  std::thread reader, filtering;
  try {
    reader = std::thread(read);
    filtering = std::thread(decide);
  } catch (...) {
    // No thread to be had (std::system_error): the one started is stopped.
    fail(std::current_exception());
    if (reader.joinable()) reader.join();
    throw;
  }
  try {
    MediaItem item;
    while (filtered.pop(item)) {
      throwIfStopped();
      if (!output) continue;
      if (item.kind == MediaItem::Kind::kPacket) {
        output->writePacket(std::move(item.packet));
      } else {
        output->writeVideo(std::move(item.frame), item.pts);
      }
    }
  } catch (...) {
    fail(stageError(output ? output->name() : source.name(), "encoding"));
  }
  reader.join();
  filtering.join();
  if (error) std::rethrow_exception(error);
  throwIfStopped();
}

}  // namespace kelbrin::tool
