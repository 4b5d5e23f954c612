// Differential fuzz target for the comb energy: the fuzzer's bytes choose the
// sample size, the shift of 16-bit samples, the row width and count, the
// parity, each plane's pitch (padded, negative) and start, and the samples;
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
  const int32_t parity = (flags >> 1) & 1;
  const int32_t shift = sampleBytes == 2 ? (flags >> 2) & 15 : 0;
  const kelbrin::fuzz::PlaneShapes shapes = kelbrin::fuzz::readPlaneShapes(in, sampleBytes, 70, 2);
  const int32_t rowBytes = shapes.rowBytes, rows = shapes.rows;

  PlaneBuffer current = shapes.plane(0);
  PlaneBuffer previous = shapes.plane(1);
  size_t k = 0;
  current.fill(1, [&](int32_t, int32_t) { return in.sampleByte(k++); });
  previous.fill(1, [&](int32_t, int32_t) { return in.sampleByte(k++); });
  const std::vector<uint8_t> currentBefore = current.bytes(), previousBefore = previous.bytes();

  const size_t n = static_cast<size_t>(combBlockCount(rowBytes / sampleBytes, rows));
  std::vector<uint32_t> wantSource(n + 1, kCanary), wantShifted(n + 1, kCanary);
  combEnergyLevels().reference().fns.energyBlocks(current.view(), previous.view(), parity,
                                                  sampleBytes, shift, wantSource.data(),
                                                  wantShifted.data());
  check(wantSource[n] == kCanary && wantShifted[n] == kCanary);
  test::forEachFastLevel(combEnergyLevels(), [&](const KernelLevel<CombKernels>& level) {
    std::vector<uint32_t> source(n + 1, kCanary), shifted(n + 1, kCanary);
    level.fns.energyBlocks(current.view(), previous.view(), parity, sampleBytes, shift,
                           source.data(), shifted.data());
    check(source == wantSource && shifted == wantShifted);
  });
  check(current.guardsIntact() && previous.guardsIntact());
  check(current.bytes() == currentBefore && previous.bytes() == previousBefore);
  return 0;
}
