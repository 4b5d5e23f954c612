// Per-frame cost of the field-shifted plane composition on 4:2:0 frames (PAL
// 8-bit, 1080p 10-bit, 4K 8-bit; three planes each): the scalar reference and
// every fast level, with the field's rows copied from the previous frame or
// interpolated, beside a floor measured in the same run: the frame's planes
// copied with memcpy. Prints every case's time as a ratio to the floor at the
// end.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/plane_kernels.h"
#include "tests/support/kernel_check.h"

namespace kelbrin {
namespace {

using bench::Clock;
using bench::timed;
using bench::timings;

struct PlaneSize {
  int32_t samples, rows;
};

struct Format {
  const char* name;
  int32_t sampleBytes;
  PlaneSize planes[3];
};
constexpr Format kFormats[] = {
    {"720x576 4:2:0 8-bit", 1, {{720, 576}, {360, 288}, {360, 288}}},
    {"1920x1080 4:2:0 10-bit", 2, {{1920, 1080}, {960, 540}, {960, 540}}},
    {"3840x2160 4:2:0 8-bit", 1, {{3840, 2160}, {1920, 1080}, {1920, 1080}}},
};

// One plane as a decoder leaves it: rows padded to 64 bytes.
using bench::Plane;

// Smooth texture drifting sideways, within the samples' range.
void render(Plane& p, int32_t sampleBytes, int32_t t) {
  const uint32_t max = sampleBytes == 2 ? 1023 : 255;
  for (int32_t y = 0; y < p.rows; ++y) {
    uint8_t* row = p.bytes.data() + y * p.pitch;
    for (int32_t s = 0; s < p.rowBytes / sampleBytes; ++s) {
      const uint32_t v = static_cast<uint32_t>(s * 3 + t * 17 + (y / 4) * 2) % (max + 1);
      if (sampleBytes == 2) {
        const uint16_t word = static_cast<uint16_t>(v);
        std::memcpy(row + 2 * s, &word, 2);
      } else {
        row[s] = static_cast<uint8_t>(v);
      }
    }
  }
}

struct Frames {
  explicit Frames(const Format& f) : format(f) {
    for (const PlaneSize& size : f.planes) {
      source.emplace_back(size.samples, size.rows, f.sampleBytes);
      previous.emplace_back(size.samples, size.rows, f.sampleBytes);
      output.emplace_back(size.samples, size.rows, f.sampleBytes);
      render(source.back(), f.sampleBytes, 1);
      render(previous.back(), f.sampleBytes, 0);
    }
  }
  const Format& format;
  std::vector<Plane> source, previous, output;
};

void addComposeCase(Frames& frames, const PlaneKernels& kernels, const char* level,
                    bool fromPrevious) {
  const std::string name =
      std::string(level) + (fromPrevious ? "/previous/" : "/interpolated/") + frames.format.name;
  benchmark::RegisterBenchmark(name.c_str(), [=, &frames](benchmark::State& state) {
    timed(state, name, [&] {
      for (size_t i = 0; i < 3; ++i) {
        PlaneView previous = frames.previous[i].view();
        if (!fromPrevious) previous.data = nullptr;
        kernels.composePlane(frames.source[i].view(), previous, frames.output[i].view(), 0,
                             frames.format.sampleBytes);
      }
      benchmark::ClobberMemory();
    });
  })->Unit(benchmark::kMillisecond);
}

void registerAll(std::vector<Frames*>& scenes) {
  const KernelLevels<PlaneKernels> levels = planeKernelLevels();
  for (const Format& format : kFormats) {
    Frames* frames = new Frames(format);  // lives for the whole run
    scenes.push_back(frames);
    const std::string copyName = std::string("floor memcpy/") + format.name;
    // Copies the source and the previous frame in turn, so that the floor
    // touches as much memory as the composition: at 4K two frames fit in the
    // last-level cache and three do not.
    benchmark::RegisterBenchmark(copyName.c_str(), [=](benchmark::State& state) {
      bool fromPrevious = false;
      timed(state, copyName, [&] {
        const std::vector<Plane>& from = fromPrevious ? frames->previous : frames->source;
        for (size_t i = 0; i < 3; ++i) {
          std::memcpy(frames->output[i].bytes.data(), from[i].bytes.data(), from[i].bytes.size());
        }
        fromPrevious = !fromPrevious;
        benchmark::ClobberMemory();
      });
    })->Unit(benchmark::kMillisecond);
    test::forEveryLevel(levels, [&](const KernelLevel<PlaneKernels>& level) {
      const char* name = &level == &levels.reference() ? "reference" : level.name;
      for (const bool fromPrevious : {true, false})
        addComposeCase(*frames, level.fns, name, fromPrevious);
    });
  }
}

void printRatios() {
  std::printf("\nPer frame (three planes), and as a ratio to a memcpy of the frame:\n");
  std::printf("%-48s %10s %10s\n", "case", "ms", "x memcpy");
  for (const Format& format : kFormats) {
    const std::string suffix = std::string("/") + format.name;
    const auto found = timings().find("floor memcpy" + suffix);
    if (found == timings().end() || found->second <= 0) continue;
    const double copy = found->second;
    for (const auto& [name, ms] : timings()) {
      if (name.size() < suffix.size() ||
          name.compare(name.size() - suffix.size(), suffix.size(), suffix))
        continue;
      std::printf("%-48s %10.3f %10.2f\n", name.c_str(), ms, ms / copy);
    }
  }
}

}  // namespace
}  // namespace kelbrin

int main(int argc, char** argv) {
  return kelbrin::bench::runBenchmarks<kelbrin::Frames>(argc, argv, kelbrin::registerAll,
                                                        kelbrin::printRatios);
}
