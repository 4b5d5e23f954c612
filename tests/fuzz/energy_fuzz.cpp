// Differential fuzz target for the comb energy: the fuzzer's bytes choose the
// sample size, the shift of 16-bit samples, the row width and count, each
// plane's pitch (padded, negative) and start, and the samples;
// the scalar reference and every fast level measure the same energies. Any
// difference, any access outside the planes (AddressSanitizer), a write past
// the arrays (canaries) or any change to an input stops the run.

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/comb_energy.h"
#include "fuzz/fuzz_input.h"
#include "support/kernel_check.h"
#include "support/plane_buffer.h"

namespace {

using kelbrin::fuzz::Bytes;
using kelbrin::fuzz::check;
using kelbrin::test::PlaneBuffer;

constexpr uint32_t kCanary = 0xC0FFEE11u;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kelbrin;
  Bytes in(data, size);
  const uint8_t flags = in.u8();
  const int32_t sampleBytes = 1 + (flags & 1);
  const int32_t shift = sampleBytes == 2 ? 1 + ((flags >> 2) & 15) % 15 : 0;
  const kelbrin::fuzz::PlaneShapes shapes = kelbrin::fuzz::readPlaneShapes(in, sampleBytes, 70, 2);
  const int32_t rowBytes = shapes.rowBytes, rows = shapes.rows;

  PlaneBuffer current = shapes.plane(0);
  PlaneBuffer previous = shapes.plane(1);
  size_t k = 0;
  current.fill(1, [&](int32_t, int32_t) { return in.sampleByte(k++); });
  previous.fill(1, [&](int32_t, int32_t) { return in.sampleByte(k++); });
  const std::vector<uint8_t> currentBefore = current.bytes(), previousBefore = previous.bytes();

  const size_t n = static_cast<size_t>(combBlockCount(rowBytes / sampleBytes, rows));
  // Six arrays a measure, each with a canary after its last entry.
  const auto measure = [&](CombEnergyBlocksFn fn) {
    std::vector<std::vector<uint32_t>> sums(6, std::vector<uint32_t>(n + 1, kCanary));
    fn(current.view(), previous.view(), sampleBytes, shift,
       CombBlockArrays{{sums[0].data(), sums[1].data()},
                       {sums[2].data(), sums[3].data()},
                       {sums[4].data(), sums[5].data()}});
    for (const std::vector<uint32_t>& s : sums) check(s[n] == kCanary);
    return sums;
  };
  const std::vector<std::vector<uint32_t>> want =
      measure(combEnergyLevels().reference().fns.energyBlocks);
  test::forEachFastLevel(combEnergyLevels(), [&](const KernelLevel<CombKernels>& level) {
    check(measure(level.fns.energyBlocks) == want);
  });
  check(current.guardsIntact() && previous.guardsIntact());
  check(current.bytes() == currentBefore && previous.bytes() == previousBefore);
  return 0;
}
