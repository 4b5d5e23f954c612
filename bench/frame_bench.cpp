// Per-frame cost of the frame procedure at PAL, 1080p and 4K: the scalar
// reference and every fast level, with the outcome Normal or Shifted and the
// fused pass's guess right or wrong, beside two floors measured in the same
// run: one frame copied with memcpy, and two frames read plus one written.
// Prints every case's time as a ratio to the floors at the end.

#include <emmintrin.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/frame_procedure.h"
#include "tests/support/kernel_check.h"

namespace kelbrin {
namespace {

using bench::Clock;
using bench::timed;
using bench::timings;

// A frame stored bottom-up as the host stores it: positive pitch from the
// first stored row.
struct Frame {
  Frame(int32_t width, int32_t height) : w(width), h(height), pixels(size_t(width) * height) {}
  BitmapView view() { return BitmapView{pixels.data(), w, h, ptrdiff_t(w) * 4}; }
  int32_t w, h;
  std::vector<Pixel> pixels;
};

// Smooth texture drifting sideways, so one film frame combs little and a mix
// of two combs much.
void renderFilm(Frame& f, int32_t t) {
  for (int32_t y = 0; y < f.h; ++y) {
    for (int32_t x = 0; x < f.w; ++x) {
      const uint32_t v = static_cast<uint32_t>((x * 3 + t * 17 + (y / 4) * 2) % 256);
      f.pixels[size_t(y) * f.w + x] = (v << 16) | ((255 - v) << 8) | ((v * 7) & 0xFF);
    }
  }
}

struct Scene {
  Scene(int32_t w, int32_t h) : filmA(w, h), filmB(w, h), mixed(w, h), output(w, h) {
    renderFilm(filmA, 0);
    renderFilm(filmB, 1);
    // A field-shifted video frame: odd stored rows from film A, even from B.
    for (int32_t y = 0; y < h; ++y) {
      const Frame& from = y % 2 ? filmA : filmB;
      std::memcpy(&mixed.pixels[size_t(y) * w], &from.pixels[size_t(y) * w], size_t(w) * 4);
    }
  }
  Frame filmA, filmB, mixed, output;
};

struct Outcome {
  const char* name;
  uint8_t state;
};

// Source and previous frame that decide `state`: film B after film A is clean
// and its field-shifted frame combed (Normal); the mixed frame after film A
// re-pairs into film A (Shifted).
void framesFor(Scene& s, uint8_t state, BitmapView& source, BitmapView& previous) {
  source = state ? s.mixed.view() : s.filmB.view();
  previous = s.filmA.view();
}

void addProcedureCase(Scene& scene, const std::string& size, const char* level,
                      const FramePassKernels* kernels, Outcome outcome, bool guessRight) {
  const std::string name = std::string(level) + "/" + outcome.name +
                           (kernels ? (guessRight ? "/guess right" : "/guess wrong") : "") + "/" +
                           size;
  benchmark::RegisterBenchmark(name.c_str(), [=, &scene](benchmark::State& state) {
    BitmapView source{}, previous{};
    framesFor(scene, outcome.state, source, previous);
    ShiftSettings settings;
    resetToDefaults(settings);
    const uint8_t before = guessRight ? outcome.state : uint8_t(1 - outcome.state);
    const float agreeing = outcome.state ? 1000.0f : -1000.0f;
    uint8_t decided = 0;
    float previousRatio = agreeing;
    timed(state, name, [&] {
      settings.shifted = before;
      previousRatio = agreeing;
      decided = kernels ? processFrameWith(*kernels, source, previous, scene.output.view(), 5,
                                           settings, previousRatio)
                        : processFrameReference(source, previous, scene.output.view(), 5, settings,
                                                previousRatio);
      benchmark::ClobberMemory();
    });
    if (decided != outcome.state) std::fprintf(stderr, "%s: decided otherwise\n", name.c_str());
  })->Unit(benchmark::kMillisecond);
}

// Reads two frames and writes one, at memory speed.
void readTwoWriteOne(const Pixel* a, const Pixel* b, Pixel* out, size_t n) {
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_or_si128(x, y));
  }
  for (; i < n; ++i) out[i] = a[i] | b[i];
}

struct Size {
  const char* name;
  int32_t w, h;
};
constexpr Size kSizes[] = {
    {"720x576", 720, 576}, {"1920x1080", 1920, 1080}, {"3840x2160", 3840, 2160}};

void registerAll(std::vector<Scene*>& scenes) {
  const Outcome outcomes[] = {{"Normal", kNormal}, {"Shifted", kShifted}};
  for (const Size& size : kSizes) {
    Scene* scene = new Scene(size.w, size.h);  // lives for the whole run
    scenes.push_back(scene);
    const size_t n = size_t(size.w) * size.h;
    const std::string copyName = std::string("floor memcpy/") + size.name;
    benchmark::RegisterBenchmark(copyName.c_str(), [=](benchmark::State& state) {
      timed(state, copyName, [&] {
        std::memcpy(scene->output.pixels.data(), scene->filmA.pixels.data(), n * 4);
        benchmark::ClobberMemory();
      });
    })->Unit(benchmark::kMillisecond);
    const std::string floorName = std::string("floor read 2 write 1/") + size.name;
    benchmark::RegisterBenchmark(floorName.c_str(), [=](benchmark::State& state) {
      timed(state, floorName, [&] {
        readTwoWriteOne(scene->filmA.pixels.data(), scene->filmB.pixels.data(),
                        scene->output.pixels.data(), n);
        benchmark::ClobberMemory();
      });
    })->Unit(benchmark::kMillisecond);
    for (const Outcome& o : outcomes)
      addProcedureCase(*scene, size.name, "reference", nullptr, o, true);
    test::forEachFastLevel(framePassLevels(), [&](const KernelLevel<FramePassKernels>& level) {
      for (const Outcome& o : outcomes) {
        for (const bool right : {true, false})
          addProcedureCase(*scene, size.name, level.name, &level.fns, o, right);
      }
    });
  }
}

void printRatios() {
  std::printf("\nPer frame, and as a ratio to the floors of the same size:\n");
  std::printf("%-40s %10s %10s %14s\n", "case", "ms", "x memcpy", "x read2write1");
  for (const Size& size : kSizes) {
    auto timing = [](const std::string& name) {
      const auto found = timings().find(name);
      return found == timings().end() ? 0.0 : found->second;
    };
    const double copy = timing(std::string("floor memcpy/") + size.name);
    const double floor = timing(std::string("floor read 2 write 1/") + size.name);
    const double reference = timing(std::string("reference/Normal/") + size.name);
    if (copy <= 0 || floor <= 0) continue;
    for (const auto& [name, ms] : timings()) {
      const std::string suffix = std::string("/") + size.name;
      if (name.size() < suffix.size() ||
          name.compare(name.size() - suffix.size(), suffix.size(), suffix))
        continue;
      std::printf("%-40s %10.3f %10.2f %14.2f", name.c_str(), ms, ms / copy, ms / floor);
      if (reference > 0 && name.rfind("reference", 0) != 0 && name.rfind("floor", 0) != 0) {
        std::printf("   %.1fx faster than the reference", reference / ms);
      }
      std::printf("\n");
    }
  }
}

}  // namespace
}  // namespace kelbrin

int main(int argc, char** argv) {
  return kelbrin::bench::runBenchmarks<kelbrin::Scene>(argc, argv, kelbrin::registerAll,
                                                       kelbrin::printRatios);
}
