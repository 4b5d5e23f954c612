// Frames per second in the real host's Windows build (under Wine), one
// thread, RGB32 served from memory: the source alone, Kelbrin() in auto and
// plugin mode, and Kelbrin.vdf through the host's loader for VirtualDub
// plug-ins, at PAL and 1080 sizes.
//   kelbrin_avs_loader_bench [frames]

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "tests/avisynth/real_host.h"

namespace {

// Sixteen RGB32 pictures served `length` times over: a square moving five
// pixels a picture on a ramp, frames 4 .. 11 carrying every other row from
// the next picture.
avs_real::RawClip shiftedSquare(int32_t width, int32_t height, int32_t length) {
  const int32_t frames = 16;
  std::vector<uint8_t> bytes;
  bytes.reserve(static_cast<size_t>(width) * height * 4 * frames);
  for (int32_t k = 0; k < frames; ++k) {
    for (int32_t y = 0; y < height; ++y) {
      const int32_t picture = k + (y % 2 == 1 && k >= 4 && k < 12 ? 1 : 0);
      for (int32_t x = 0; x < width; ++x) {
        const bool inside =
            x >= 8 + 5 * picture && x < 152 + 5 * picture && y >= height / 4 && y < height * 3 / 4;
        const uint8_t v = inside ? 220 : static_cast<uint8_t>(30 + (x + y) / 4 % 64);
        bytes.insert(bytes.end(), {v, v, v, 255});
      }
    }
  }
  return avs_real::RawClip{"bgra", AVS_CS_BGR32, width, height, frames, std::move(bytes), length};
}

}  // namespace

int main(int argc, char** argv) {
  using avs_real::host;
  if (!host().present || !host().ok) {
    std::printf("skipped: %s\n", host().why.c_str());
    return 0;
  }
  std::string why;
  const std::string loader = avs_real::loaderScript(why);
  if (loader.empty()) {
    std::printf("skipped: %s\n", why.c_str());
    return 0;
  }
  const int32_t frames = argc > 1 ? std::atoi(argv[1]) : 400;
  std::vector<avs_real::RawClip> clips;
  for (const int32_t width : {720, 1920}) {
    clips.push_back(shiftedSquare(width, width == 720 ? 576 : 1080, frames));
  }
  std::printf("%-10s %-24s %10s\n", "size", "script", "frames/s");
  for (size_t i = 0; i < clips.size(); ++i) {
    const std::string source = "KelbrinTestSource(" + std::to_string(i) + ")";
    for (const char* filter : {"", ".Kelbrin()", ".Kelbrin(mode=\"plugin\")", ".KelbrinVdf()"}) {
      avs_real::Script script(&clips);
      const double fps = avs_real::framesPerSecond(script, loader + source + filter, frames);
      if (fps == 0) return 1;
      std::printf("%4dx%-5d %-24s %10.1f\n", clips[i].width, clips[i].height,
                  *filter ? filter + 1 : "source alone", fps);
    }
  }
  return 0;
}
