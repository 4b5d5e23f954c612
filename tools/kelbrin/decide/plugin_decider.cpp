#include "tools/kelbrin/decide/plugin_decider.h"

#include <climits>
#include <cstdint>
#include <utility>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "core/host_picture.h"
#include "core/module_pixels.h"
#include "tools/kelbrin/decide/field_compose.h"
#include "tools/kelbrin/media/frame_converter.h"
#include "tools/kelbrin/media/pixel_formats.h"

namespace kelbrin::tool {

namespace {

// A frame of 32-bit pixels as the host stores it: stored row 0 is the
// bottom picture row.
BitmapView hostView(Pixel* top, int32_t w, int32_t h, ptrdiff_t pitch) {
  return bottomUpView(top, w, h, pitch);
}

bool wholeSamples(const AVPixFmtDescriptor* d, int bytes) {
  for (int c = 0; c < d->nb_components; ++c) {
    const AVComponentDescriptor& k = d->comp[c];
    if (k.step != bytes || k.shift || k.offset || k.depth != d->comp[0].depth) return false;
  }
  return true;
}

// How the core takes frames of a format the plug-ins take too: planar YUV
// (4:4:4, 4:2:2, 4:2:0), gray and planar RGB of 8 to 16 bits, bgr0 / bgra
// and bgr24. `plane`: the frame's plane of each of the picture's. False
// for any other format.
bool takenAs(AVPixelFormat format, PictureKind& kind, int32_t& depth, int plane[3]) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  if (!d) return false;
  plane[0] = 0, plane[1] = 1, plane[2] = 2;
  depth = 8;
  if (format == AV_PIX_FMT_BGR0 || format == AV_PIX_FMT_BGRA || format == AV_PIX_FMT_BGR24) {
    kind = format == AV_PIX_FMT_BGR24 ? PictureKind::kRgb24 : PictureKind::kRgb32;
    return true;
  }
  const uint64_t refused = AV_PIX_FMT_FLAG_BE | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM |
                           AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_FLOAT | AV_PIX_FMT_FLAG_BAYER |
                           AV_PIX_FMT_FLAG_ALPHA;
  depth = d->comp[0].depth;
  if ((d->flags & refused) || depth < 8 || depth > 16 || !wholeSamples(d, depth > 8 ? 2 : 1)) {
    return false;
  }
  if (d->nb_components == 1) {
    kind = PictureKind::kGray;
    return true;
  }
  if (d->nb_components != 3 || !(d->flags & AV_PIX_FMT_FLAG_PLANAR)) return false;
  if (d->flags & AV_PIX_FMT_FLAG_RGB) {
    kind = PictureKind::kRgb;
    for (int c = 0; c < 3; ++c) plane[c] = d->comp[c].plane;  // FFmpeg's G, B, R planes
    return true;
  }
  kind = PictureKind::kYuv;
  for (int c = 0; c < 3; ++c) {
    if (d->comp[c].plane != c) return false;
  }
  return d->log2_chroma_w <= 1 && d->log2_chroma_h <= d->log2_chroma_w;
}

// The frame as the core's picture, its planes as they are; false where the
// core does not take its format.
bool pictureOf(const AVFrame* frame, HostPicture& p) {
  const auto format = static_cast<AVPixelFormat>(frame->format);
  int plane[3];
  p = HostPicture{};
  if (!takenAs(format, p.kind, p.bitDepth, plane)) return false;
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  p.width = frame->width;
  p.height = frame->height;
  p.planeCount = p.kind == PictureKind::kYuv || p.kind == PictureKind::kRgb ? 3 : 1;
  const int bytes = p.kind == PictureKind::kRgb32   ? 4
                    : p.kind == PictureKind::kRgb24 ? 3
                    : p.bitDepth > 8                ? 2
                                                    : 1;
  for (int c = 0; c < p.planeCount; ++c) {
    const bool chroma = p.kind == PictureKind::kYuv && c > 0;
    const int w = chroma ? AV_CEIL_RSHIFT(p.width, d->log2_chroma_w) : p.width;
    const int h = chroma ? AV_CEIL_RSHIFT(p.height, d->log2_chroma_h) : p.height;
    p.planes[c] = PlaneView{frame->data[plane[c]], w * bytes, h, frame->linesize[plane[c]]};
  }
  return isRepairable(p);
}

// The format a frame the core does not take is converted to: of the same
// kind, depth and chroma subsampling where there is one (4:4:4 for
// subsamplings the plug-ins do not take, 16 bits for a depth without a
// format), bgr0 for RGB of 8 bits or fewer.
AVPixelFormat pictureFormatFor(AVPixelFormat format) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  const bool rgb = isRgb(format), gray = isGrayFormat(format);
  const int depth = d ? d->comp[0].depth : 8;
  if (rgb && depth <= 8) return AV_PIX_FMT_BGR0;
  const PictureKind want = rgb ? PictureKind::kRgb : gray ? PictureKind::kGray : PictureKind::kYuv;
  const bool subsampled = d && d->log2_chroma_w <= 1 && d->log2_chroma_h <= d->log2_chroma_w;
  const int sx = want == PictureKind::kYuv && subsampled ? d->log2_chroma_w : 0;
  const int sy = want == PictureKind::kYuv && subsampled ? d->log2_chroma_h : 0;
  for (const int bits : {depth < 8 ? 8 : depth, 16}) {
    for (const AVPixFmtDescriptor* c = av_pix_fmt_desc_next(nullptr); c;
         c = av_pix_fmt_desc_next(c)) {
      PictureKind kind;
      int32_t got;
      int plane[3];
      const AVPixelFormat f = av_pix_fmt_desc_get_id(c);
      if (takenAs(f, kind, got, plane) && kind == want && got == bits && c->log2_chroma_w == sx &&
          c->log2_chroma_h == sy) {
        return f;
      }
    }
  }
  return AV_PIX_FMT_BGR0;
}

class PluginDecider : public Decider {
 public:
  PluginDecider(const ShiftSettings& settings, bool reference, const std::string& subject)
      : settings_(settings),
        procedure_(reference ? processFrameReference : processFrame),
        subject_(subject) {}

  void analyse(const FrameToDecide& f) override {
    if (frameNumber_ > INT32_MAX) {
      throw ToolError(subject_, "more frames than a frame number can count");
    }
    const int32_t number = static_cast<int32_t>(frameNumber_++);
    if (!f.frame) {
      // Nothing to measure: the state holds, as it does for a frame that
      // decides nothing.
      Decision d{settings_.shifted, false, FrameMeasures{}};
      d.choice = d.state ? lastShiftedChoice_ : static_cast<uint8_t>(kAsItCame);
      ready_.push_back(d);
      return;
    }
    if (f.noPrevious) previous_ = Held{};
    Held current = pixelsOf(f.frame, std::move(spare_));
    const int32_t w = current.view.w, h = current.view.h;
    scratch_.resize(static_cast<size_t>(w) * h);
    const BitmapView output =
        bottomUpView(scratch_.data(), w, h, static_cast<ptrdiff_t>(w) * sizeof(Pixel));
    BitmapView previous = previous_.view;
    previous.w = w;
    previous.h = h;
    FrameMeasures measures{};
    const uint8_t state =
        procedure_(current.view, previous, output, number, settings_, previousRatio_, &measures);
    Decision d{state, true, measures};
    // The module takes the even stored rows of a bottom-up picture from the
    // frame before: rows of the parity of h - 1 seen top row first.
    d.choice = state ? choiceOfParity(defaultParity(h)) : static_cast<uint8_t>(kAsItCame);
    if (d.state) lastShiftedChoice_ = d.choice;
    ready_.push_back(d);
    spare_ = std::move(previous_.pixels);
    previous_ = std::move(current);
  }

  void flush() override {}

 private:
  // A frame's 32-bit pixels: a bgr0 frame's own, or the core's conversion
  // of its planes (module_pixels.h) into a buffer of the decider's.
  struct Held {
    FramePtr frame;
    std::vector<Pixel> pixels;
    BitmapView view{nullptr, 0, 0, 0};
  };

  Held pixelsOf(const AVFrame* frame, std::vector<Pixel> buffer) {
    Held held;
    HostPicture p;
    FramePtr converted;
    if (!pictureOf(frame, p)) {
      const auto format = static_cast<AVPixelFormat>(frame->format);
      // Kept as they are: the core reads the samples, not their tags.
      const ColourTarget samples{AVCOL_SPC_UNSPECIFIED, isFullRange(frame)};
      // The format to convert to is looked up once per input format, not
      // per frame (the lookup walks every format FFmpeg knows).
      if (format != convertedFrom_) {
        convertedFrom_ = format;
        convertTo_ = pictureFormatFor(format);
      }
      converted =
          converter_.convert(frame, convertTo_, frame->width, frame->height, samples, subject_);
      if (!pictureOf(converted.get(), p)) {
        throw ToolError(subject_, "frames of this pixel format cannot be measured");
      }
    }
    const int32_t w = p.width, h = p.height;
    if (p.kind == PictureKind::kRgb32) {
      held.frame = converted ? std::move(converted) : refFrame(frame);
      held.view = hostView(reinterpret_cast<Pixel*>(p.planes[0].data), w, h, p.planes[0].pitch);
      return held;
    }
    held.pixels = std::move(buffer);
    held.pixels.resize(static_cast<size_t>(w) * h);
    rowScratch_.resize((modulePixelScratchBytes(p) + 3) / 4);
    toModulePixels(p, held.pixels.data(), rowScratch_.data());
    held.view = hostView(held.pixels.data(), w, h, static_cast<ptrdiff_t>(w) * sizeof(Pixel));
    return held;
  }

  ShiftSettings settings_;
  decltype(&processFrame) procedure_;
  std::string subject_;
  // What the plug-in keeps per instance, kept here per run.
  float previousRatio_ = 0.0f;
  int64_t frameNumber_ = 0;
  uint8_t lastShiftedChoice_ = kBottomFromBefore;  // a lost frame's, while Shifted
  Held previous_;
  std::vector<Pixel> spare_;  // the pixels of the frame before last, for reuse
  FrameConverter converter_;  // for formats the core does not take
  AVPixelFormat convertedFrom_ = AV_PIX_FMT_NONE, convertTo_ = AV_PIX_FMT_NONE;
  std::vector<Pixel> scratch_;  // the procedure's own output, unused
  std::vector<uint32_t> rowScratch_;
};

}  // namespace

std::unique_ptr<Decider> makePluginDecider(const ShiftSettings& settings, bool reference,
                                           const std::string& subject) {
  return std::make_unique<PluginDecider>(settings, reference, subject);
}

}  // namespace kelbrin::tool
