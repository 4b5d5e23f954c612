// Differential fuzz target: the fuzzer's bytes choose a picture size, the
// pitches of the three buffers (padded, negative), the frame number, the
// settings and the pixels; the reference procedure and every fast level run
// on the same frames. Any difference, or any access outside the pictures
// (AddressSanitizer, or a changed guard word), stops the run.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/frame_procedure.h"
#include "fuzz/fuzz_input.h"
#include "support/kernel_check.h"
#include "support/picture.h"

namespace {

using kelbrin::test::Picture;

using kelbrin::fuzz::Bytes;
using kelbrin::fuzz::check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kelbrin;
  Bytes in(data, size);
  const int32_t w = in.u16() % 301;
  const int32_t h = in.u16() % 301;
  const uint8_t layout = in.u8();
  const uint8_t pads = in.u8();
  const int32_t frameNumber = static_cast<int8_t>(in.u8()) % 12;
  const uint8_t flags = in.u8();
  const int32_t thresholds[] = {100, 175, 255, -50, 0, 1000000, INT32_MIN, INT32_MAX};
  ShiftSettings start{};
  start.startShifted = flags & 1;
  start.shifted = (flags >> 1) & 1;
  start.showState = (flags >> 2) & 1;
  start.writeScript = (flags >> 3) & 1;
  const bool missingPrevious = (flags >> 4) & 1;
  start.engageThreshold = (flags & 0x20) ? static_cast<int32_t>(in.u32()) : thresholds[in.u8() % 8];
  start.revertThreshold = (flags & 0x40) ? static_cast<int32_t>(in.u32()) : thresholds[in.u8() % 8];
  const float ratios[] = {0.0f, -100.0f, 250.0f, -250.0f, 1e9f};
  const float startRatio = ratios[in.u8() % 5];

  Picture source(w, h, pads & 3, layout & 1);
  Picture previous(w, h, (pads >> 2) & 3, layout & 2);
  Picture reference(w, h, (pads >> 4) & 3, layout & 4);
  size_t k = 0;
  source.fill([&](int32_t, int32_t) { return in.pixel(k++); });
  previous.fill([&](int32_t, int32_t) { return in.pixel(k++); });
  reference.fill([&](int32_t, int32_t) { return in.pixel(k++); });
  BitmapView previousView = previous.view();
  if (missingPrevious) previousView.data = nullptr;

  ShiftSettings refSettings = start;
  FrameMeasures refMeasures{};
  float refRatio = startRatio;
  processFrameReference(source.view(), previousView, reference.view(), frameNumber, refSettings,
                        refRatio, &refMeasures);
  check(reference.guardsIntact() && source.guardsIntact());

  test::forEachFastLevel(framePassLevels(), [&](const KernelLevel<FramePassKernels>& level) {
    Picture fast(w, h, (pads >> 6) & 3, layout & 8);
    size_t j = 2 * static_cast<size_t>(w) * h;  // same garbage as the reference's output
    fast.fill([&](int32_t, int32_t) { return in.pixel(j++); });
    ShiftSettings fastSettings = start;
    FrameMeasures fastMeasures{};
    float fastRatio = startRatio;
    processFrameWith(level.fns, source.view(), previousView, fast.view(), frameNumber, fastSettings,
                     fastRatio, &fastMeasures);
    check(std::memcmp(&fastSettings, &refSettings, sizeof fastSettings) == 0);
    check(fastMeasures.sourceComb == refMeasures.sourceComb);
    check(fastMeasures.shiftedComb == refMeasures.shiftedComb);
    check(std::memcmp(&fastMeasures.shiftRatio, &refMeasures.shiftRatio, sizeof(float)) == 0);
    check(std::memcmp(&fastRatio, &refRatio, sizeof(float)) == 0);
    check(fast.guardsIntact());
    for (int32_t y = 0; y < h; ++y) check(fast.row(y) == reference.row(y));
  });
  return 0;
}
