#pragma once
// The few pieces of Google Benchmark's interface the frame benchmark uses, for
// builds where the library is not to be had (the Windows builds). Each
// case runs with growing iteration counts until it has run for 0.5 s.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace benchmark {

class State {
 public:
  explicit State(int64_t iterations) : iterations_(iterations) {}
  // A loop value that counts as used, like the library's.
  struct Value {
    ~Value() {}
  };
  struct Iterator {
    int64_t left;
    bool operator!=(const Iterator&) const { return left > 0; }
    void operator++() { --left; }
    Value operator*() const { return Value{}; }
  };
  Iterator begin() { return Iterator{iterations_}; }
  Iterator end() { return Iterator{0}; }
  int64_t iterations() const { return iterations_; }
  void SetLabel(const std::string&) {}

 private:
  int64_t iterations_;
};

struct Registered {
  std::string name;
  std::function<void(State&)> run;
  Registered* Unit(int) { return this; }
};
enum TimeUnit { kMillisecond = 0 };

inline std::vector<Registered>& registry() {
  static std::vector<Registered> all;
  return all;
}

template <class F>
Registered* RegisterBenchmark(const char* name, F&& run) {
  registry().push_back(Registered{name, std::forward<F>(run)});
  return &registry().back();
}

inline void Initialize(int*, char**) {}

inline void RunSpecifiedBenchmarks() {
  using Clock = std::chrono::steady_clock;
  std::printf("%-40s %12s %10s\n", "Benchmark", "Time", "Iterations");
  for (Registered& r : registry()) {
    for (int64_t n = 1;; n *= 2) {
      State state(n);
      const Clock::time_point start = Clock::now();
      r.run(state);
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      if (seconds >= 0.5 || n >= (int64_t{1} << 30)) {
        std::printf("%-40s %9.3f ms %10lld\n", r.name.c_str(), seconds * 1e3 / n,
                    static_cast<long long>(n));
        break;
      }
    }
  }
}

template <class T>
void DoNotOptimize(T&& value) {
  asm volatile("" : : "r,m"(value) : "memory");
}
inline void ClobberMemory() {
  asm volatile("" : : : "memory");
}

}  // namespace benchmark
