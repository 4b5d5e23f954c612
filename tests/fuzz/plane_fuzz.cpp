// Differential fuzz target for the field-shifted plane: the fuzzer's bytes
// choose the sample size, the row width and count, the parity, whether the
// previous frame is there, each buffer's pitch (padded, negative) and start,
// and the samples; the scalar reference and every fast level compose the same
// plane. Any difference, any access outside the planes (AddressSanitizer, or
// a changed guard byte) or any change to an input stops the run.

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/plane_kernels.h"
#include "fuzz/fuzz_input.h"
#include "support/kernel_check.h"
#include "support/plane_buffer.h"

namespace {

using kelbrin::test::PlaneBuffer;

using kelbrin::fuzz::Bytes;
using kelbrin::fuzz::check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kelbrin;
  Bytes in(data, size);
  const uint8_t flags = in.u8();
  const int32_t sampleBytes = 1 + (flags & 1);
  const int32_t parity = (flags >> 1) & 1;
  const bool missingPrevious = (flags >> 2) & 1;
  const kelbrin::fuzz::PlaneShapes shapes = kelbrin::fuzz::readPlaneShapes(in, sampleBytes, 41, 4);
  const int32_t rowBytes = shapes.rowBytes, rows = shapes.rows;

  PlaneBuffer source = shapes.plane(0);
  PlaneBuffer previous = shapes.plane(1);
  PlaneBuffer reference = shapes.plane(2);
  size_t k = 0;
  source.fill(1, [&](int32_t, int32_t) { return in.sampleByte(k++); });
  previous.fill(1, [&](int32_t, int32_t) { return in.sampleByte(k++); });
  reference.fill(1, [&](int32_t, int32_t) { return in.sampleByte(k++); });
  const std::vector<uint8_t> sourceBefore = source.bytes(), previousBefore = previous.bytes();
  PlaneView previousView = previous.view();
  if (missingPrevious) previousView.data = nullptr;

  planeKernelLevels().reference().fns.composePlane(source.view(), previousView, reference.view(),
                                                   parity, sampleBytes);
  check(reference.guardsIntact());

  test::forEachFastLevel(planeKernelLevels(), [&](const KernelLevel<PlaneKernels>& level) {
    PlaneBuffer fast = shapes.plane(3);
    // Bytes no level writes would differ from the reference's.
    size_t j = 2 * static_cast<size_t>(rowBytes) * rows;
    fast.fill(1, [&](int32_t, int32_t) { return static_cast<uint8_t>(~in.sampleByte(j++)); });
    level.fns.composePlane(source.view(), previousView, fast.view(), parity, sampleBytes);
    check(fast.guardsIntact());
    check(fast.bytes() == reference.bytes());
  });
  check(source.guardsIntact() && previous.guardsIntact());
  check(source.bytes() == sourceBefore && previous.bytes() == previousBefore);
  return 0;
}
