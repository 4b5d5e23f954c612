#include "tools/kelbrin/media/video_encoder.h"

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "tools/kelbrin/media/thread_budget.h"

namespace kelbrin::tool {

namespace {

// FFV1 slice counts to try, most parallel first. Each count is a grid of
// columns and rows the encoder fixes; a grid whose slices would be thinner
// than a few samples in any plane is skipped, as FFV1 3 codes such slices
// wrongly. A picture that thin in any plane, whatever its slices (1000x2,
// 2x4096; FFV1 3 codes them wrongly in any slice layout, also its own),
// gets FFV1 1, which has no slices. Huge pictures need more slices than any
// count here: 0 lets the encoder choose. -1: FFV1 1.
std::vector<int> ffv1SliceCounts(AVPixelFormat format, int w, int h) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  const int chromaW = AV_CEIL_RSHIFT(w, d ? d->log2_chroma_w : 0);
  const int chromaH = AV_CEIL_RSHIFT(h, d ? d->log2_chroma_h : 0);
  constexpr int kThinnest = 4;
  if (chromaW < kThinnest || chromaH < kThinnest || w < kThinnest || h < kThinnest) return {-1};
  std::vector<int> counts;
  for (const int n : {16, 12, 9, 6, 4}) {
    // The encoder's grid for n: the fewest rows v with v <= columns < 2v.
    for (int v = 1; v * v <= n; ++v) {
      if (n % v != 0 || n / v < v || n / v >= 2 * v) continue;
      const int columns = n / v;
      if ((chromaW + columns - 1) / columns >= kThinnest && (chromaH + v - 1) / v >= kThinnest) {
        counts.push_back(n);
      }
      break;
    }
  }
  counts.push_back(1);
  counts.push_back(0);
  counts.push_back(-1);
  return counts;
}

bool isSubsampled(AVPixelFormat format) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  return d && (d->log2_chroma_w || d->log2_chroma_h);
}

struct ContextDeleter {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
using ContextPtr = std::unique_ptr<AVCodecContext, ContextDeleter>;

// A context of `setup`'s codec for frames like `first`, not yet opened.
ContextPtr newContext(const VideoEncoderSetup& setup, const AVFrame* first) {
  ContextPtr enc(avcodec_alloc_context3(setup.codec));
  if (!enc) throw std::bad_alloc();
  enc->width = first->width;
  enc->height = first->height;
  enc->pix_fmt = setup.picture.format;
  enc->time_base = setup.timeBase;
  enc->framerate = setup.frameRate;
  enc->sample_aspect_ratio = setup.sampleAspectRatio;
  enc->color_primaries = first->color_primaries;
  enc->color_trc = first->color_trc;
  enc->colorspace = setup.picture.matrix;
  enc->color_range = setup.picture.range;
  enc->chroma_sample_location =
      isSubsampled(setup.picture.format) ? first->chroma_location : AVCHROMA_LOC_UNSPECIFIED;
  enc->field_order = setup.fieldOrder;
  enc->thread_count = codecThreads();
  if (setup.globalHeader) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  return enc;
}

// The user's options, set on `enc` or taking the place of the defaults of
// the same name. Throws ToolError(subject) for one the encoder refuses.
void applyUserOptions(const VideoEncoderSetup& setup, AVCodecContext* enc, AVDictionary** defaults,
                      const std::string& subject) {
  const AVCodec* codec = setup.codec;
  const std::string& name = subject;
  for (const auto& [key, value] : setup.options) {
    if (av_dict_get(*defaults, key.c_str(), nullptr, 0)) {
      if (key == "x265-params") continue;  // merged with the defaults
      av_dict_set(defaults, key.c_str(), nullptr, 0);
    }
    if (key == "qscale") {
      // ffmpeg's -q:v: a fixed quantiser (or quality, for Theora).
      char* end = nullptr;
      const double q = std::strtod(value.c_str(), &end);
      if (end == value.c_str() || *end || !(q > 0 && q <= 1000)) {
        throw ToolError(name, std::string("encoder ") + codec->name +
                                  ": option 'qscale' cannot be '" + value + "'");
      }
      enc->flags |= AV_CODEC_FLAG_QSCALE;
      enc->global_quality = static_cast<int>(q * FF_QP2LAMBDA + 0.5);
      continue;
    }
    const int set = av_opt_set(enc, key.c_str(), value.c_str(), AV_OPT_SEARCH_CHILDREN);
    if (set == AVERROR_OPTION_NOT_FOUND) {
      throw ToolError(name, std::string("encoder ") + codec->name + " has no option '" + key + "'");
    }
    if (set < 0) {
      throw ToolError(name, std::string("encoder ") + codec->name + ": option '" + key +
                                "' cannot be '" + value + "' (" + errorText(set) + ")");
    }
  }
}

// What the user is told when the encoder would not open.
ToolError openFailure(const VideoEncoderSetup& setup, const AVFrame* first, int opened,
                      const std::string& subject) {
  // Most encoders code subsampled chroma in whole pairs of lines and
  // columns, and say only that they failed.
  const AVPixelFormat encFormat = setup.picture.format;
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(encFormat);
  const bool oddForChroma =
      d && ((d->log2_chroma_w && first->width % 2) || (d->log2_chroma_h && first->height % 2));
  const std::string hint =
      oddForChroma && opened != AVERROR(ENOMEM) && opened != AVERROR(EAGAIN)
          ? " (an odd size with subsampled chroma, which many encoders cannot code: write "
            ".mkv, lossless in the frames' own format)"
          : "";
  return ToolError(subject, std::string("cannot open encoder ") + setup.codec->name + " for " +
                                std::to_string(first->width) + "x" + std::to_string(first->height) +
                                " " + av_get_pix_fmt_name(encFormat) +
                                (setup.options.empty() ? "" : " with the options given") + ": " +
                                openErrorText(opened) + hint);
}

}  // namespace

AVCodecContext* openVideoEncoder(const VideoEncoderSetup& setup, const AVFrame* first,
                                 const std::string& subject) {
  const AVCodec* codec = setup.codec;
  const std::string& name = subject;
  bool userSlices = false;
  const bool userRate = choosesRate(setup.options);
  std::string x265Params;
  for (const auto& [key, value] : setup.options) {
    userSlices |= key == "slices";
    if (key == "x265-params") x265Params = value;
  }
  const bool tryingSlices = codec->id == AV_CODEC_ID_FFV1 && !userSlices;
  const std::vector<int> sliceCounts =
      tryingSlices ? ffv1SliceCounts(setup.picture.format, first->width, first->height)
                   : std::vector<int>{};
  const size_t attempts = tryingSlices ? sliceCounts.size() : 1;
  for (size_t attempt = 0;; ++attempt) {
    ContextPtr enc = newContext(setup, first);
    AVDictionary* defaults = nullptr;
    if (codec->id == AV_CODEC_ID_FFV1) {
      const int slices = tryingSlices ? sliceCounts[attempt] : 1;
      av_dict_set(&defaults, "level", slices < 0 ? "1" : "3", 0);
      if (slices >= 0) av_dict_set(&defaults, "slicecrc", "1", 0);
      if (tryingSlices && slices >= 0) av_dict_set_int(&defaults, "slices", slices, 0);
    }
    if (setup.quiet && std::strcmp(codec->name, "libx265") == 0) {
      // x265 prints its banner itself, past FFmpeg's log.
      av_dict_set(&defaults, "x265-params",
                  ("log-level=error" + (x265Params.empty() ? "" : ":" + x265Params)).c_str(), 0);
    }
    if (setup.quiet && std::strcmp(codec->name, "libsvtav1") == 0) ::setenv("SVT_LOG", "1", 0);
    if (!userRate) setQualityDefaults(codec, enc.get(), &defaults);
    setSpeedDefaults(codec, &defaults);
    try {
      applyUserOptions(setup, enc.get(), &defaults, name);
    } catch (...) {
      av_dict_free(&defaults);
      throw;
    }
    const int opened = avcodec_open2(enc.get(), codec, &defaults);
    const AVDictionaryEntry* unused = av_dict_get(defaults, "", nullptr, AV_DICT_IGNORE_SUFFIX);
    const std::string unusedKey = unused ? unused->key : "";
    av_dict_free(&defaults);
    if (opened >= 0) {
      if (!unusedKey.empty()) {
        throw ToolError(
            name, std::string("encoder ") + codec->name + " has no option '" + unusedKey + "'");
      }
      return enc.release();
    }
    // Out of memory is no reason to try another slice count.
    if (attempt + 1 == attempts || opened == AVERROR(ENOMEM) || opened == AVERROR(EAGAIN)) {
      throw openFailure(setup, first, opened, name);
    }
  }
}

}  // namespace kelbrin::tool
