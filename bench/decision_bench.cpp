// Per-frame cost of the look-ahead decision (the comb energy of the luma
// plane of a frame and of its composition with the one before, the evidence
// drawn from it, and one step of the window's decision) beside the pass that
// writes the frame, measured in the same run: the field-shifted composition
// of a 4:2:0 frame's three planes, the plug-in's fused frame pass over the
// same picture as 32-bit RGB, and a memcpy of the 4:2:0 frame; and the comb
// energy alone at every level. Prints every case's time and the decision's
// ratio to each at the end.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/comb_energy.h"
#include "core/comb_evidence.h"
#include "core/frame_evidence.h"
#include "core/frame_pass.h"
#include "core/lookahead_decision.h"
#include "core/plane_kernels.h"
#include "tests/support/kernel_check.h"

namespace kelbrin {
namespace {

using bench::Clock;
using bench::timed;
using bench::timings;

// Three picture formats drive the program. registerAll builds one Scene per format and registers
// lambdas that hold its pointer. When they run, timed keeps the best milliseconds per frame under
// the case's name, and printRatios rebuilds those names to find the times again. A name changed in
// only one of the two places drops its row without a message. The cases of a format share the
// Scene's output planes and block buffers, so they must run one after another.
struct Format {
  const char* name;
  int32_t w, h, sampleBytes;
};
// Widths and heights are even, so the halved chroma planes come out exact. Two bytes per sample
// stands for 10-bit content in render and registerAll alike.
constexpr Format kFormats[] = {
    {"720x576 4:2:0 8-bit", 720, 576, 1},
    {"1920x1080 4:2:0 10-bit", 1920, 1080, 2},
    {"3840x2160 4:2:0 8-bit", 3840, 2160, 1},
};

// One plane as a decoder leaves it: rows padded to 64 bytes.
using bench::Plane;

// Texture drifting sideways with a little noise, so that both candidates
// have combed samples and the counts are not all zero.
void render(Plane& p, int32_t sampleBytes, int32_t t) {
  const uint32_t max = sampleBytes == 2 ? 1023 : 255;
  uint32_t noise = 12345u + static_cast<uint32_t>(t);
  for (int32_t y = 0; y < p.rows; ++y) {
    uint8_t* row = p.bytes.data() + y * p.pitch;
    for (int32_t s = 0; s < p.rowBytes / sampleBytes; ++s) {
      // Unsigned arithmetic wraps, so the generator may overflow freely. The noise is taken from
      // bits 16 to 19 because the low bits of such a generator repeat after short periods.
      noise = noise * 1103515245u + 12345u;
      // At s = 10, y = 9, t = 1 this gives 30 + 17 + 4 = 51 plus noise of 0 to 15. The y term
      // changes only every four rows, so neighbouring rows mostly differ by noise alone, while
      // rows of the other frame are 17 away before noise and wrap-around.
      const uint32_t v =
          (static_cast<uint32_t>(s * 3 + t * 17 + (y / 4) * 2) + ((noise >> 16) & 15)) % (max + 1);
      if (sampleBytes == 2) {
        const uint16_t word = static_cast<uint16_t>(v);
        // Copied bytewise because the buffer holds uint8_t, and writing through a uint16_t pointer
        // would break the aliasing rules.
        std::memcpy(row + 2 * s, &word, 2);
      } else {
        row[s] = static_cast<uint8_t>(v);
      }
    }
  }
}

struct Scene {
  explicit Scene(const Format& f)
      : format(f),
        rgb(static_cast<size_t>(f.w) * f.h),
        rgbPrevious(rgb.size()),
        rgbOut(rgb.size()) {
    const int32_t sizes[3][2] = {{f.w, f.h}, {f.w / 2, f.h / 2}, {f.w / 2, f.h / 2}};
    for (const auto& size : sizes) {
      source.emplace_back(size[0], size[1], f.sampleBytes);
      previous.emplace_back(size[0], size[1], f.sampleBytes);
      output.emplace_back(size[0], size[1], f.sampleBytes);
      render(source.back(), f.sampleBytes, 1);
      render(previous.back(), f.sampleBytes, 0);
    }
    for (size_t i = 0; i < rgb.size(); ++i) {
      rgb[i] = static_cast<Pixel>(i * 2654435761u) & 0x00FFFFFF;
      rgbPrevious[i] = static_cast<Pixel>(i * 40503u) & 0x00FFFFFF;
    }
    const size_t n = static_cast<size_t>(combBlockCount(f.w, f.h));
    sums.assign(6 * n, 0);
    arrays = CombBlockArrays{
        {&sums[0], &sums[n]}, {&sums[2 * n], &sums[3 * n]}, {&sums[4 * n], &sums[5 * n]}};
    work.assign(
        frameEvidenceWorkBytes(f.w * f.sampleBytes, f.h, f.sampleBytes == 2 ? 10 : 8) / 8 + 1, 0);
  }
  BitmapView view(std::vector<Pixel>& p) {
    return BitmapView{p.data(), format.w, format.h, static_cast<ptrdiff_t>(format.w) * 4};
  }
  const Format& format;
  std::vector<Plane> source, previous, output;
  std::vector<Pixel> rgb, rgbPrevious, rgbOut;
  std::vector<uint32_t> sums;
  CombBlockArrays arrays{};
  std::vector<uint64_t> work;
  FrameMeasure window[kMaxDecisionWindow] = {};
};

std::string energyCase(const KernelLevel<CombKernels>& level) {
  return std::string("comb energy alone, ") + level.name;
}

void registerAll(std::vector<Scene*>& scenes) {
  for (const Format& format : kFormats) {
    Scene* s = new Scene(format);  // lives for the whole run
    scenes.push_back(s);
    const std::string suffix = std::string("/") + format.name;
    const int32_t depth = format.sampleBytes == 2 ? 10 : 8;

    const std::string decide = "look-ahead decision" + suffix;
    benchmark::RegisterBenchmark(decide.c_str(), [=](benchmark::State& state) {
      timed(state, decide, [&] {
        const FrameEvidence e =
            measureFrameEvidence(s->source[0].view(), s->previous[0].view(), depth, s->work.data());
        // The frame's measure joins the window, and the frame a lag before it
        // is decided.
        std::memmove(s->window, s->window + 1, sizeof s->window - sizeof s->window[0]);
        s->window[kMaxDecisionWindow - 1] = frameMeasureOf(e, combBlockCount(format.w, format.h));
        const WindowDecision d = decideInWindow(s->window, kMaxDecisionWindow, kDecisionHistory);
        benchmark::DoNotOptimize(d);
        benchmark::ClobberMemory();
      });
    })->Unit(benchmark::kMillisecond);

    test::forEveryLevel(combEnergyLevels(), [&](const KernelLevel<CombKernels>& level) {
      const std::string energy = energyCase(level) + suffix;
      benchmark::RegisterBenchmark(energy.c_str(), [=](benchmark::State& state) {
        timed(state, energy, [&] {
          level.fns.energyBlocks(s->source[0].view(), s->previous[0].view(), format.sampleBytes,
                                 combShiftFor(depth), s->arrays);
          benchmark::ClobberMemory();
        });
      })->Unit(benchmark::kMillisecond);
    });

    const std::string compose = "composition, 3 planes" + suffix;
    benchmark::RegisterBenchmark(compose.c_str(), [=](benchmark::State& state) {
      timed(state, compose, [&] {
        for (size_t i = 0; i < 3; ++i) {
          composeShiftedPlane(s->source[i].view(), s->previous[i].view(), s->output[i].view(),
                              (s->source[i].rows - 1) % 2, format.sampleBytes);
        }
        benchmark::ClobberMemory();
      });
    })->Unit(benchmark::kMillisecond);

    const std::string pass = "plug-in frame pass, bgr0" + suffix;
    benchmark::RegisterBenchmark(pass.c_str(), [=](benchmark::State& state) {
      timed(state, pass, [&] {
        const FrameSums sums =
            activeKernelLevel(framePassLevels())
                .fns.framePass(s->view(s->rgb), s->view(s->rgbPrevious), 1, s->view(s->rgbOut), 0);
        benchmark::DoNotOptimize(sums);
        benchmark::ClobberMemory();
      });
    })->Unit(benchmark::kMillisecond);

    const std::string copy = "floor memcpy, 3 planes" + suffix;
    benchmark::RegisterBenchmark(copy.c_str(), [=](benchmark::State& state) {
      timed(state, copy, [&] {
        for (size_t i = 0; i < 3; ++i) {
          std::memcpy(s->output[i].bytes.data(), s->source[i].bytes.data(),
                      s->source[i].bytes.size());
        }
        benchmark::ClobberMemory();
      });
    })->Unit(benchmark::kMillisecond);
  }
}

void printRatios() {
  std::printf("\nPer frame, and the look-ahead decision as a ratio to each case:\n");
  std::printf("%-52s %10s %12s\n", "case", "ms", "decision / x");
  for (const Format& format : kFormats) {
    const std::string suffix = std::string("/") + format.name;
    const auto decide = timings().find("look-ahead decision" + suffix);
    // The decision's time is the numerator of every ratio, so without it, as when a command-line
    // filter left that case out, the format has no rows.
    if (decide == timings().end()) continue;
    std::vector<std::string> names = {"look-ahead decision"};
    for (const KernelLevel<CombKernels>& level : combEnergyLevels()) {
      names.push_back(energyCase(level));
    }
    names.insert(names.end(),
                 {"composition, 3 planes", "plug-in frame pass, bgr0", "floor memcpy, 3 planes"});
    for (const std::string& name : names) {
      const auto found = timings().find(name + suffix);
      if (found == timings().end() || found->second <= 0) continue;
      // Above 1 the decision costs more than the case: 2 ms against a 0.5 ms memcpy prints 4.00.
      // Its own row prints 1.00.
      std::printf("%-52s %10.3f %12.2f\n", (name + suffix).c_str(), found->second,
                  decide->second / found->second);
    }
  }
}

}  // namespace
}  // namespace kelbrin

int main(int argc, char** argv) {
  return kelbrin::bench::runBenchmarks<kelbrin::Scene>(argc, argv, kelbrin::registerAll,
                                                       kelbrin::printRatios);
}
