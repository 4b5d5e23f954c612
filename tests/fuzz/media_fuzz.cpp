// Fuzz target for the tool's whole input path: the fuzzer's bytes are a
// media file, read, decoded, decided, composed and encoded as a run does,
// into a file in memory. A bad file may fail the run with a message; a
// crash, an access outside a buffer (AddressSanitizer), undefined behaviour
// or any other exception stops the fuzzer.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "tools/kelbrin/decide/filter_stage.h"
#include "tools/kelbrin/decide/lookahead_decider.h"
#include "tools/kelbrin/media/media_input.h"
#include "tools/kelbrin/media/media_output.h"
#include "tools/kelbrin/pipeline.h"

namespace {

using namespace kelbrin::tool;

// Pictures larger than this are not run: the decoders would allocate what a
// mutated header claims, and the fuzzer's memory limit would stop it for a
// large but legal file.
constexpr int64_t kMostPixels = 1 << 20;

// A file in memory, named by a path every open of which reads it afresh.
struct MemoryFile {
  explicit MemoryFile(const char* name) : fd(::memfd_create(name, 0)) {
    if (fd < 0) std::abort();
    path = "/proc/self/fd/" + std::to_string(fd);
  }
  ~MemoryFile() { ::close(fd); }
  void fill(const uint8_t* data, size_t size) {
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) {
      std::abort();
    }
  }
  int fd;
  std::string path;
};

void run(const std::string& input, const std::string& output, const char* outputName) {
  const NoticeFn quiet = [](const std::string&, const std::string&) {};
  RunInterrupt interrupt;
  InputFile source(input, quiet, interrupt.callback());
  const AVStream* video = source.videoStream();
  if (!video ||
      static_cast<int64_t>(video->codecpar->width) * video->codecpar->height > kMostPixels) {
    return;
  }
  OutputChoices choices;
  choices.quiet = true;
  OutputFile out(output, outputName, choices, source, quiet, interrupt.callback());
  source.deliverPackets(out.copiedStreams());
  RunSetup setup;
  setup.subject = source.name();
  DeciderSetup decider;
  decider.settings = setup.settings;
  decider.pluginMeasures = true;
  decider.subject = setup.subject;
  FilterStage filter(setup, makeLookAheadDecider(decider));
  runPipeline(source, filter, &out, interrupt);
  if (filter.frames() > 0) out.finish();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static MemoryFile input("kelbrin-fuzz-input");
  static MemoryFile output("kelbrin-fuzz-output");
  input.fill(data, size);
  output.fill(nullptr, 0);
  // The first byte picks the output's format, so that copying and
  // re-encoding the other streams is tried for several muxers.
  static const char* const kFormats[] = {"out.mkv", "out.mp4", "out.avi", "out.nut"};
  const char* format = kFormats[size > 0 ? data[0] % 4 : 0];
  try {
    run(input.path, output.path, format);
  } catch (const ToolError&) {
    // A file the tool refuses, with a message: a run's normal end.
  } catch (const std::bad_alloc&) {
    // What a mutated header claimed, beyond the fuzzer's memory.
  }
  return 0;
}
