#pragma once
// What the VapourSynth tests feed the plug-in and read back, through nothing
// but the service table, so the stand-in host and the real core run the same
// code: a source filter serving frames kept in memory, a moving test picture
// field-shifted over a stretch, and an output frame read into plain bytes
// with the properties the plug-in sets.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "vapoursynth/vs_abi.h"

namespace kelbrin::test {

using namespace kelbrin::vs;

// Frames of one clip, each plane's rows packed (rowBytes apart). A clip of
// more frames than are kept repeats them.
struct MemoryClip {
  VSVideoInfo info{};
  std::vector<std::vector<std::vector<uint8_t>>> frames;  // [frame][plane]
  std::vector<int64_t> fieldBased;                        // per frame; -1: not set
  std::atomic<int64_t>* made = nullptr;  // where set, counts the frames the source makes
};

inline int planeWidth(const VSVideoFormat& f, int width, int plane) {
  return plane == 0 ? width : width >> f.subSamplingW;
}
inline int planeHeight(const VSVideoFormat& f, int height, int plane) {
  return plane == 0 ? height : height >> f.subSamplingH;
}

inline VSVideoFormat formatOf(int colorFamily, int bits, int subW, int subH, int sampleType = 0) {
  return VSVideoFormat{colorFamily,
                       sampleType,
                       bits,
                       bits > 16  ? 4
                       : bits > 8 ? 2
                                  : 1,
                       subW,
                       subH,
                       colorFamily == cfGray ? 1 : 3};
}

// The formats the order tests run in, by name.
struct Form {
  const char* name;
  VSVideoFormat format;
};

inline const Form kForms[] = {
    {"YUV420P8", formatOf(cfYUV, 8, 1, 1)},   {"YUV422P10", formatOf(cfYUV, 10, 1, 0)},
    {"YUV444P16", formatOf(cfYUV, 16, 0, 0)}, {"Gray8", formatOf(cfGray, 8, 0, 0)},
    {"RGB24", formatOf(cfRGB, 8, 0, 0)},
};

// Modes by number: the two decisions and the tool's statistics.
inline const char* const kModeNames[] = {"auto", "plugin", "stats"};

inline VSVideoInfo infoOf(const VSVideoFormat& format, int width, int height, int frames) {
  VSVideoInfo info{};
  info.format = format;
  info.fpsNum = 25;
  info.fpsDen = 1;
  info.width = width;
  info.height = height;
  info.numFrames = frames;
  return info;
}

// The test picture: squares and a grain that move between frames, different
// in every plane, using all of a sample's bits.
inline uint32_t truthSample(int plane, int x, int y, int n, int bits) {
  const int u = x + 3 * n + 5 * plane;
  const int v = y + 2 * n;
  const uint32_t square = ((u / 8 + v / 6) & 1) ? 180 : 50;
  const uint32_t grain = static_cast<uint32_t>((x * 7 + y * 13 + n * 3) % 23);
  const uint32_t value8 = square + grain;
  return (value8 << (bits - 8)) | static_cast<uint32_t>((x + y + n) % (1 << (bits - 8)));
}

// Frame n's planes; `shifted`: the rows of parity `parity` of every plane
// from the frame as shot, the others from the frame before.
inline std::vector<std::vector<uint8_t>> framePlanes(const VSVideoFormat& format, int width,
                                                     int height, int n, bool shifted, int parity) {
  std::vector<std::vector<uint8_t>> planes;
  for (int p = 0; p < format.numPlanes; ++p) {
    const int w = planeWidth(format, width, p), h = planeHeight(format, height, p);
    std::vector<uint8_t> bytes(static_cast<size_t>(w) * h * format.bytesPerSample);
    for (int y = 0; y < h; ++y) {
      const bool late = shifted && y % 2 != parity;
      for (int x = 0; x < w; ++x) {
        const uint32_t s = truthSample(p, x, y, late ? n - 1 : n, format.bitsPerSample);
        const size_t at = (static_cast<size_t>(y) * w + x) * format.bytesPerSample;
        if (format.bytesPerSample == 1) {
          bytes[at] = static_cast<uint8_t>(s);
        } else {
          const uint16_t word = static_cast<uint16_t>(s);
          std::memcpy(&bytes[at], &word, 2);
        }
      }
    }
    planes.push_back(std::move(bytes));
  }
  return planes;
}

// Frames [shiftFirst, shiftEnd) field-shifted, so that the repair of frame n
// there gives the truth's frame n - 1.
inline MemoryClip movingClip(const VSVideoFormat& format, int width, int height, int frames,
                             int shiftFirst, int shiftEnd, int parity) {
  MemoryClip clip;
  clip.info = infoOf(format, width, height, frames);
  clip.fieldBased.assign(frames, -1);
  for (int n = 0; n < frames; ++n) {
    clip.frames.push_back(
        framePlanes(format, width, height, n, n >= shiftFirst && n < shiftEnd, parity));
  }
  return clip;
}

// The truth's frame n, every plane packed.
inline std::vector<uint8_t> truthBytes(const VSVideoFormat& format, int width, int height, int n) {
  std::vector<uint8_t> all;
  for (const auto& plane : framePlanes(format, width, height, n, false, 0)) {
    all.insert(all.end(), plane.begin(), plane.end());
  }
  return all;
}

namespace memory_source {

inline const VSFrame* getFrame(int n, int activationReason, void* instanceData, void**,
                               VSFrameContext* ctx, VSCore* core, const VSAPI* api) {
  if (activationReason != arInitial) return nullptr;
  const MemoryClip& clip = *static_cast<const MemoryClip*>(instanceData);
  if (n < 0 || n >= clip.info.numFrames || clip.frames.empty()) {
    api->setFilterError("MemorySource: no such frame", ctx);
    return nullptr;
  }
  const VSVideoFormat& f = clip.info.format;
  const size_t k = static_cast<size_t>(n) % clip.frames.size();
  if (clip.made) ++*clip.made;
  VSFrame* frame = api->newVideoFrame(&f, clip.info.width, clip.info.height, nullptr, core);
  for (int p = 0; p < f.numPlanes; ++p) {
    const int rowBytes = planeWidth(f, clip.info.width, p) * f.bytesPerSample;
    const int rows = planeHeight(f, clip.info.height, p);
    uint8_t* out = api->getWritePtr(frame, p);
    const ptrdiff_t stride = api->getStride(frame, p);
    for (int y = 0; y < rows; ++y) {
      std::memcpy(out + y * stride, clip.frames[k][p].data() + static_cast<size_t>(y) * rowBytes,
                  rowBytes);
    }
  }
  if (clip.fieldBased[k] >= 0) {
    api->mapSetInt(api->getFramePropertiesRW(frame), "_FieldBased", clip.fieldBased[k], maReplace);
  }
  return frame;
}

inline void freeNothing(void*, VSCore*, const VSAPI*) {}

}  // namespace memory_source

// A source node serving `clip`, which must outlive it.
inline VSNode* createMemorySource(const MemoryClip& clip, VSCore* core, const VSAPI* api) {
  return api->createVideoFilter2("MemorySource", &clip.info, memory_source::getFrame,
                                 memory_source::freeNothing, fmParallel, nullptr, 0,
                                 const_cast<MemoryClip*>(&clip), core);
}

// An output frame as bytes and the plug-in's properties.
struct OutputFrame {
  std::vector<uint8_t> bytes;  // every plane's rows, packed
  int64_t shifted = -1;
  std::string late;  // KelbrinLate: "top", "bottom", or empty
  std::string mode;
  double measure = 0;  // KelbrinEvidence or KelbrinPercentage; -1: neither
  int64_t combed = -1;
  int64_t fieldBased = -1;
  bool operator==(const OutputFrame& o) const {
    return bytes == o.bytes && shifted == o.shifted && late == o.late && mode == o.mode &&
           std::memcmp(&measure, &o.measure, sizeof measure) == 0 && combed == o.combed &&
           fieldBased == o.fieldBased;
  }
};

inline OutputFrame readOutput(const VSFrame* frame, const VSAPI* api) {
  OutputFrame out;
  const VSVideoFormat& f = *api->getVideoFrameFormat(frame);
  for (int p = 0; p < f.numPlanes; ++p) {
    const int rowBytes = api->getFrameWidth(frame, p) * f.bytesPerSample;
    const uint8_t* row = api->getReadPtr(frame, p);
    for (int y = 0; y < api->getFrameHeight(frame, p); ++y, row += api->getStride(frame, p)) {
      out.bytes.insert(out.bytes.end(), row, row + rowBytes);
    }
  }
  const VSMap* props = api->getFramePropertiesRO(frame);
  int error = 0;
  out.shifted = api->mapGetInt(props, "KelbrinShifted", 0, &error);
  if (error) out.shifted = -1;
  const char* late = api->mapGetData(props, "KelbrinLate", 0, &error);
  if (!error && late)
    out.late = std::string(late, api->mapGetDataSize(props, "KelbrinLate", 0, &error));
  const char* mode = api->mapGetData(props, "KelbrinMode", 0, &error);
  if (!error && mode)
    out.mode = std::string(mode, api->mapGetDataSize(props, "KelbrinMode", 0, &error));
  out.measure = api->mapGetFloat(props, "KelbrinEvidence", 0, &error);
  if (error) out.measure = api->mapGetFloat(props, "KelbrinPercentage", 0, &error);
  if (error) out.measure = -1;
  out.combed = api->mapGetInt(props, "_Combed", 0, &error);
  if (error) out.combed = -1;
  out.fieldBased = api->mapGetInt(props, "_FieldBased", 0, &error);
  if (error) out.fieldBased = -1;
  return out;
}

// Repair's arguments but the clip: data and int ones.
struct Arguments {
  std::vector<std::pair<std::string, std::string>> data;
  std::vector<std::pair<std::string, int64_t>> ints;
  void setIn(VSMap* in, const VSAPI* api) const {
    for (const auto& d : data) {
      api->mapSetData(in, d.first.c_str(), d.second.c_str(), -1, dtUtf8, maReplace);
    }
    for (const auto& i : ints) api->mapSetInt(in, i.first.c_str(), i.second, maReplace);
  }
};

// The tool's statistics as the plug-in reads them: the states and the late
// fields alone.
inline std::string statsCsv(const std::vector<OutputFrame>& frames) {
  std::string csv = "frame,state,late\n";
  for (size_t n = 0; n < frames.size(); ++n) {
    csv += std::to_string(n) + (frames[n].shifted == 1 ? ",Shifted," : ",Normal,") +
           frames[n].late + "\n";
  }
  return csv;
}

// Orders to ask for frames in: 0 .. frames - 1; the same shuffled by
// `seed`; backwards; from `from` to the end, then from 0.
inline std::vector<int> inOrder(int frames) {
  std::vector<int> order(frames);
  std::iota(order.begin(), order.end(), 0);
  return order;
}
inline std::vector<int> shuffledOrder(int frames, uint32_t seed) {
  std::vector<int> order = inOrder(frames);
  std::shuffle(order.begin(), order.end(), std::mt19937(seed));
  return order;
}
inline std::vector<int> reversedOrder(int frames) {
  std::vector<int> order = inOrder(frames);
  std::reverse(order.begin(), order.end());
  return order;
}
inline std::vector<int> seekOrder(int frames, int from) {
  std::vector<int> order = inOrder(frames);
  std::rotate(order.begin(), order.begin() + from, order.end());
  return order;
}

}  // namespace kelbrin::test
