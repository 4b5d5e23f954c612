// Frames per second in the real host, one thread: the source alone against
// Kelbrin() over it, in each mode, at PAL and 1080 sizes. The source serves
// a few frames of real footage from memory over and over, as YV12 and RGB32.
//   kelbrin_avs_host_bench [frames]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/avisynth/real_host.h"

namespace {

namespace fs = std::filesystem;
using avs_real::host;

// Seconds a fresh instance takes for its first frame, the last one.
double secondsToSeek(avs_real::Script& script, const std::string& text, int32_t frames) {
  // The script is evaluated before the clock starts, so the time covers the request for the frame
  // and not the parsing or the creation of the filter.
  AVS_Clip* clip = script.eval(text);
  if (clip == nullptr) std::exit(1);
  const auto start = std::chrono::steady_clock::now();
  AVS_VideoFrame* frame = host().avs_get_frame(clip, frames - 1);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (frame != nullptr) host().avs_release_video_frame(frame);
  host().avs_release_clip(clip);
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  // A missing host counts as skipped and exits with 0; one that is present but unusable is a
  // failure and exits with 1.
  if (!host().present) {
    std::printf("skipped: %s\n", host().why.c_str());
    return 0;
  }
  if (!host().ok) {
    std::fprintf(stderr, "%s\n", host().why.c_str());
    return 1;
  }
  const int32_t frames = argc > 1 ? std::atoi(argv[1]) : 500;
  const fs::path dir = fs::temp_directory_path() / "kelbrin_avs_bench";
  fs::create_directories(dir);
  struct Size {
    int32_t width, height;
  };
  // Scripts get a pointer to this vector, and KelbrinTestSource(i) names a clip by its index. It
  // is therefore filled completely before the first Script is made.
  std::vector<avs_real::RawClip> clips;
  struct Format {
    const char* name;    // ffmpeg's
    uint32_t pixelType;  // the host's
  };
  // The nesting fixes the indices: 0 and 1 are YV12 and RGB32 at 576 lines, 2 and 3 the same at
  // 1080.
  for (const Size size : {Size{720, 576}, Size{1920, 1080}}) {
    for (const Format format : {Format{"yuv420p", AVS_CS_YV12}, Format{"bgra", AVS_CS_BGR32}}) {
      const std::string raw =
          (dir / ("footage" + std::to_string(size.height) + format.name + ".raw")).string();
      // The phase filter delays one field by a frame, so the footage has pictures split over two
      // frames and the repair has real work to do.
      const std::string command =
          "'" FFMPEG_BINARY "' -nostdin -loglevel error -y -i '" KELBRIN_MEDIA_DIR
          "/kivy_city.mpg' -frames:v 16 -vf scale=" +
          std::to_string(size.width) + ":" + std::to_string(size.height) +
          ",phase=mode=b -pix_fmt " + format.name + " -f rawvideo '" + raw + "'";
      if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "ffmpeg failed\n");
        return 1;
      }
      std::ifstream in(raw, std::ios::binary);
      // The whole file is held in memory, so disk reads stay out of the timings. At 720x576, 16
      // frames take 9953280 bytes in YV12 and 26542080 in RGB32.
      std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
      // The 16 must agree with the frame count given to ffmpeg; `frames` is the length the clip
      // pretends to have.
      clips.push_back(avs_real::RawClip{format.name, format.pixelType, size.width, size.height, 16,
                                        std::move(bytes), frames});
    }
  }
  std::printf("%-10s %-8s %-24s %10s\n", "size", "format", "script", "frames/s");
  for (size_t i = 0; i < clips.size(); ++i) {
    const std::string source = "KelbrinTestSource(" + std::to_string(i) + ")";
    for (const std::string& filter :
         {std::string(), std::string(".Kelbrin()"), std::string(".Kelbrin(mode=\"plugin\")")}) {
      // A new Script for each row keeps frames cached by one measurement from speeding up the
      // next.
      avs_real::Script script(&clips);
      const double fps = avs_real::framesPerSecond(script, source + filter, frames);
      // A rate of 0 is taken as a failed run and ends the program.
      if (fps == 0) return 1;
      std::printf("%4dx%-5d %-8s %-24s %10.1f\n", clips[i].width, clips[i].height,
                  clips[i].pixelType == AVS_CS_YV12 ? "YV12" : "RGB32",
                  filter.empty() ? "source alone" : filter.c_str() + 1, fps);
    }
  }
  std::printf("\nfirst frame asked for: the last of %d\n", frames);
  // Steps by two to take indices 0 and 2, the YV12 clip of each size.
  for (size_t i = 0; i < clips.size(); i += 2) {  // YV12
    const std::string source = "KelbrinTestSource(" + std::to_string(i) + ")";
    for (const std::string filter : {".Kelbrin()", ".Kelbrin(mode=\"plugin\")"}) {
      avs_real::Script script(&clips);
      std::printf("%4dx%-5d %-24s %8.3f s\n", clips[i].width, clips[i].height, filter.c_str() + 1,
                  secondsToSeek(script, source + filter, frames));
    }
  }
  fs::remove_all(dir);
  return 0;
}
