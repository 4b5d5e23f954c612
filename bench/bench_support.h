#pragma once
// What every benchmark here shares: Google Benchmark natively, the minimal
// stand-in in the Windows builds, and the per-case timings that the
// benchmarks print as ratios to their floors at the end.

#if KELBRIN_MINI_BENCHMARK
#include "mini_benchmark.h"
#else
#include <benchmark/benchmark.h>
#endif

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/plane_kernels.h"

namespace kelbrin::bench {

using Clock = std::chrono::steady_clock;

// Milliseconds per frame of each case: the best of its runs, which is the
// least disturbed by whatever else the machine does.
inline std::map<std::string, double>& timings() {
  static std::map<std::string, double> all;
  return all;
}

// Runs `body` once per iteration of `state` and keeps the time per frame.
template <class F>
void timed(benchmark::State& state, const std::string& name, F&& body) {
  const Clock::time_point start = Clock::now();
  for (auto _ : state) body();
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  const double perFrame = ms / static_cast<double>(state.iterations());
  auto found = timings().find(name);
  if (found == timings().end() || perFrame < found->second) timings()[name] = perFrame;
}

// A benchmark program: `registerAll` registers the cases and keeps the scenes
// they share in `scenes`, then every case runs and `printRatios` prints the
// table of ratios to the floors.
template <class Scene>
int runBenchmarks(int argc, char** argv, void (*registerAll)(std::vector<Scene*>&),
                  void (*printRatios)()) {
  benchmark::Initialize(&argc, argv);
  std::vector<Scene*> scenes;
  registerAll(scenes);
  benchmark::RunSpecifiedBenchmarks();
  printRatios();
  for (Scene* s : scenes) delete s;
  return 0;
}

// One plane of a picture, its rows 64-byte aligned.
struct Plane {
  Plane(int32_t samples, int32_t rowCount, int32_t sampleBytes)
      : rowBytes(samples * sampleBytes),
        rows(rowCount),
        pitch((rowBytes + 63) / 64 * 64),
        bytes(static_cast<size_t>(pitch) * rows) {}
  PlaneView view() { return PlaneView{bytes.data(), rowBytes, rows, pitch}; }
  int32_t rowBytes, rows;
  ptrdiff_t pitch;
  std::vector<uint8_t> bytes;
};

}  // namespace kelbrin::bench
