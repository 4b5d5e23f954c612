#include "tools/kelbrin/media/encoder_choice.h"

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cctype>
#include <cstring>

#include "tools/kelbrin/media/pixel_formats.h"

namespace kelbrin::tool {

namespace {

bool formatIn(const AVPixelFormat* list, AVPixelFormat format) {
  for (; list && *list != AV_PIX_FMT_NONE; ++list) {
    if (*list == format) return true;
  }
  return false;
}

bool named(const AVCodec* codec, const char* name) {
  return std::strcmp(codec->name, name) == 0;
}

// Whether the user's options ask for lossless coding.
bool asksLossless(const EncoderOptions& options) {
  for (const auto& [key, value] : options) {
    if ((key == "lossless" && value != "0") || ((key == "qp" || key == "crf") && value == "0") ||
        (key.find("-params") != std::string::npos && value.find("lossless") != std::string::npos)) {
      return true;
    }
  }
  return false;
}

// How much the chroma of `format` is subsampled: 0 none (4:4:4, RGB),
// 1 across (4:2:2), 2 across and down (4:2:0).
int chromaSubsampling(AVPixelFormat format) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  if (!d) return 0;
  return d->log2_chroma_w && d->log2_chroma_h ? 2 : d->log2_chroma_w ? 1 : 0;
}

int depthOf(AVPixelFormat format) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  return d ? d->comp[0].depth : 8;
}

// What a profile the user names allows: the least chroma subsampling it
// needs and the deepest samples it takes.
struct ProfileLimit {
  int subsampling = -1;  // -1: no profile named
  int depth = 16;
};

// An H.264, HEVC or VP9 profile's limits (x264's high422, high10, x265's
// main444-10, VP9's 0 to 3).
ProfileLimit profileLimitOf(const AVCodec* codec, const EncoderOptions& options) {
  ProfileLimit limit;
  const bool vp9 = named(codec, "libvpx-vp9");
  if (!named(codec, "libx264") && !named(codec, "libx265") && !vp9) return limit;
  for (const auto& [key, value] : options) {
    if (key != "profile") continue;
    if (vp9) {
      // 0: 8-bit 4:2:0, 1: 8-bit with more chroma, 2 and 3 the same deeper.
      const int n = value.empty() ? 0 : value[0] - '0';
      limit.subsampling = n == 1 || n == 3 ? 0 : 2;
      limit.depth = n >= 2 ? 12 : 8;
      continue;
    }
    limit.subsampling = value.find("444") != std::string::npos   ? 0
                        : value.find("422") != std::string::npos ? 1
                                                                 : 2;
    // The depth it names (high10, main422-12, main444-8); x264's high422
    // and high444 take 10 bits, its other profiles and x265's main 8.
    int depth = 8;
    for (const int d : {8, 10, 12}) {
      const std::string n = std::to_string(d);
      const size_t at = value.rfind(n);
      if (at != std::string::npos && at + n.size() == value.size() &&
          (at == 0 || !std::isdigit(static_cast<unsigned char>(value[at - 1])))) {
        depth = d;
      }
    }
    if (named(codec, "libx264") && limit.subsampling < 2) depth = std::max(depth, 10);
    limit.depth = depth;
  }
  return limit;
}

// The encoder's pixel formats that frames of `format` may be converted to:
// those of the least chroma subsampling `least` (all of them for 0 or less,
// and for gray frames) and of `depth` bits or fewer, or all the encoder
// takes where none has it. Ended by AV_PIX_FMT_NONE.
std::vector<AVPixelFormat> formatsTaken(const AVPixelFormat* encoderFormats, AVPixelFormat format,
                                        int least, int depth) {
  std::vector<AVPixelFormat> takes;
  for (const AVPixelFormat* f = encoderFormats; f && *f != AV_PIX_FMT_NONE; ++f) {
    if ((least <= 0 || isGrayFormat(format) ||
         (!isRgb(*f) && !isGrayFormat(*f) && chromaSubsampling(*f) >= least)) &&
        depthOf(*f) <= depth) {
      takes.push_back(*f);
    }
  }
  if (takes.empty()) {
    for (const AVPixelFormat* f = encoderFormats; f && *f != AV_PIX_FMT_NONE; ++f) {
      takes.push_back(*f);
    }
  }
  takes.push_back(AV_PIX_FMT_NONE);
  return takes;
}

// An option name as encoders spell it either way: "dump_yuv" is "dump-yuv".
std::string plainKey(std::string key) {
  for (char& c : key)
    c = c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key;
}

// Keys of an encoder's own parameter lists (x264-params, x265-params,
// svtav1-params, aom-params, x264opts) that name files it reads or writes.
bool namesAFile(const std::string& key) {
  static const char* const named[] = {"pass",         "analysis-save", "analysis-load",
                                      "opencl-clbin", "scaling-list",  "dolby-vision-rpu",
                                      "dhdr10-info",  "recon",         "film-grain",
                                      "fgs-table",    "hdr10plus",     "output",
                                      "input"};
  for (const char* n : named) {
    if (key == n) return true;
  }
  for (const char* part : {"file", "stats", "csv", "dump"}) {
    if (key.find(part) != std::string::npos) return true;
  }
  return false;
}

// Whether an encoder's own option says it takes a file name ("Filename for 2
// pass stats", libx264's stats and passlogfile).
bool helpNamesAFile(const AVCodec* codec, const std::string& key) {
  const AVClass* classes[] = {codec->priv_class, avcodec_get_class()};
  for (const AVClass* c : classes) {
    if (!c) continue;
    const AVOption* o = av_opt_find(&c, key.c_str(), nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ);
    if (!o || !o->help) continue;
    std::string help = o->help;
    for (char& ch : help) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    for (size_t at = help.find("file"); at != std::string::npos; at = help.find("file", at + 1)) {
      const bool wordStart = at == 0 || !std::isalpha(static_cast<unsigned char>(help[at - 1]));
      if (wordStart) return true;
    }
  }
  return false;
}

}  // namespace

std::string encoderOptionsProblem(const AVCodec* codec, const EncoderOptions& options) {
  const std::string refusal =
      ": an encoder's own files (statistics, logs, dumps) are not read or written, as they "
      "would bypass the checks of what the run reads and writes";
  for (const auto& [key, value] : options) {
    const std::string k = plainKey(key);
    const std::string given = "encoder option '" + key + "=" + value + "'";
    if (k == "pixel-format" || k == "pix-fmt") {
      return given +
             " is not taken: the frames keep their own pixel format, or the one the "
             "encoder or a profile needs (e.g. profile=high for libx264 is 8-bit 4:2:0); "
             "to choose another, convert the input first (ffmpeg -pix_fmt)";
    }
    if (k == "video-size" || k == "s" || k == "width" || k == "height") {
      return given + " is not taken: the output keeps the source's picture size";
    }
    if (helpNamesAFile(codec, key)) return given + " names a file" + refusal;
    if (k == "flags" &&
        (value.find("pass1") != std::string::npos || value.find("pass2") != std::string::npos)) {
      return given + " asks for two-pass coding, whose statistics go to a file" + refusal;
    }
    const bool paramList = k.size() > 7 && (k.compare(k.size() - 7, 7, "-params") == 0 ||
                                            k.compare(k.size() - 4, 4, "opts") == 0);
    if (!paramList) continue;
    // key=value pairs separated by ':' (x264opts also takes ',').
    size_t at = 0;
    while (at <= value.size()) {
      size_t end = value.find_first_of(k == "x264opts" ? ":," : ":", at);
      if (end == std::string::npos) end = value.size();
      const std::string pair = value.substr(at, end - at);
      const std::string name = plainKey(pair.substr(0, pair.find('=')));
      if (!name.empty() && namesAFile(name)) {
        return "encoder option '" + key + "' sets " + pair + refusal;
      }
      at = end + 1;
    }
  }
  return "";
}

const AVCodec* chooseVideoEncoder(const AVOutputFormat* format, const std::string& codecName,
                                  const std::string& subject) {
  const AVCodec* codec = nullptr;
  if (!codecName.empty()) {
    codec = avcodec_find_encoder_by_name(codecName.c_str());
    if (!codec) {
      // ffmpeg's names for what people call x264, h264, vp9: the library's
      // encoder, or the codec's.
      const AVCodec* meant = avcodec_find_encoder_by_name(("lib" + codecName).c_str());
      if (const AVCodecDescriptor* d = avcodec_descriptor_get_by_name(codecName.c_str())) {
        if (!meant) meant = avcodec_find_encoder(d->id);
      }
      throw ToolError(subject, "no encoder named '" + codecName + "'" +
                                   (meant && meant->type == AVMEDIA_TYPE_VIDEO
                                        ? std::string("; did you mean ") + meant->name + "?"
                                        : ""));
    }
    if (codec->type != AVMEDIA_TYPE_VIDEO) {
      throw ToolError(subject, "'" + codecName + "' is not a video encoder");
    }
  } else {
    AVCodecID id = isMatroska(format) ? AV_CODEC_ID_FFV1 : format->video_codec;
    // MPEG program streams default to MPEG-1, made for 352x288 at 1.15
    // Mbit/s; MPEG-2 is what they hold at PAL's size, on DVDs.
    if (id == AV_CODEC_ID_MPEG1VIDEO &&
        avformat_query_codec(format, AV_CODEC_ID_MPEG2VIDEO, FF_COMPLIANCE_NORMAL) != 0) {
      id = AV_CODEC_ID_MPEG2VIDEO;
    }
    if (id == AV_CODEC_ID_NONE) throw ToolError(subject, "this output format holds no video");
    codec = avcodec_find_encoder(id);
    if (!codec) throw ToolError(subject, "no video encoder for this output format");
  }
  if (avformat_query_codec(format, codec->id, FF_COMPLIANCE_NORMAL) == 0) {
    throw ToolError(subject, std::string("the ") + format->name + " format cannot hold " +
                                 codecText(codec->id) + " video");
  }
  return codec;
}

bool isForPlayers(const AVOutputFormat* format) {
  return std::strcmp(format->name, "mp4") == 0 || std::strcmp(format->name, "webm") == 0;
}

EncoderPicture chooseEncoderPicture(const AVCodec* codec, const EncoderOptions& options,
                                    const AVFrame* first, bool forPlayers) {
  EncoderPicture picture;
  const auto format = static_cast<AVPixelFormat>(first->format);
  AVPixelFormat& encFormat = picture.format;
  encFormat = format;
  picture.matrix = first->colorspace;
  picture.range = first->color_range;
  // Players expect 4:2:0 from lossy codecs: RGB, which is converted for
  // most of them anyway, becomes 4:2:0 unless the user asks for lossless
  // coding or a profile with more chroma (YUV keeps its own subsampling
  // unless a profile asks for less). Encoders that take only RGB
  // (libx264rgb) keep it.
  // In files made for players (as HandBrake makes them) every lossy
  // encoder's frames are 8-bit 4:2:0: H.264 High 4:2:2 10-bit plays in few.
  const AVCodecDescriptor* kind = avcodec_descriptor_get(codec->id);
  const bool lossy = kind && (kind->props & AV_CODEC_PROP_LOSSY) && !asksLossless(options);
  const ProfileLimit profile = profileLimitOf(codec, options);
  int least = profile.subsampling;
  int depth = profile.depth;
  const bool playersOnly = least < 0 && lossy && forPlayers;
  if (playersOnly) {
    least = 2;
    depth = 8;
  } else if (least < 0 && isRgb(format) && lossy) {
    least = 2;
  }
  const AVPixelFormat* encoderFormats = encoderPixelFormats(codec);
  std::vector<AVPixelFormat> takes = formatsTaken(encoderFormats, format, least, depth);
  if (playersOnly && formatIn(encoderFormats, AV_PIX_FMT_YUV420P) &&
      (isGrayFormat(format) || depthOf(format) > 8 || chromaSubsampling(format) != 2 ||
       isRgb(format))) {
    takes = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NONE};
  }
  if (!encoderFormats || formatIn(takes.data(), format)) return picture;
  // Narrowed: the encoder takes the frames as they are, but not as chosen.
  const bool narrowed = formatIn(encoderFormats, format);
  encFormat = avcodec_find_best_pix_fmt_of_list(takes.data(), format, hasAlpha(format), nullptr);
  const std::string to =
      std::string(" frames: they are converted to ") +
      (encFormat == AV_PIX_FMT_NONE ? "another format" : av_get_pix_fmt_name(encFormat));
  picture.conversion =
      !narrowed ? std::string(codec->name) + " cannot take " + av_get_pix_fmt_name(format) + to
      : profile.subsampling >= 0
          ? std::string("the ") + codec->name + " profile asked for cannot take " +
                av_get_pix_fmt_name(format) + to
          : std::string(codec->name) + " takes " + av_get_pix_fmt_name(format) +
                " frames, but players expect 4:2:0: they are converted to " +
                av_get_pix_fmt_name(encFormat) +
                (playersOnly && !isRgb(format)
                     ? std::string(" (8-bit 4:2:0, what players of this format play; a profile "
                                   "keeps more, e.g. --encoder-option profile=") +
                           (named(codec, "libx265")      ? "main422-10"
                            : named(codec, "libvpx-vp9") ? "3"
                                                         : "high422") +
                           ")"
                     : "");
  if (isGrayFormat(format) && isGrayFormat(encFormat)) {
    // Gray to gray: only the depth changes; range and tags stay.
    picture.target.fullRange = isFullRange(first);
    return picture;
  }
  const bool rgbIn = effectiveMatrix(first) == AVCOL_SPC_RGB;
  picture.target.matrix = isRgb(encFormat) ? AVCOL_SPC_RGB
                          : rgbIn          ? defaultMatrix(first->width, first->height)
                                           : effectiveMatrix(first);
  picture.target.fullRange = isRgb(encFormat) || (!isRgb(format) && isFullRange(first));
  picture.matrix = picture.target.matrix;
  picture.range = picture.target.fullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
  return picture;
}

bool choosesRate(const EncoderOptions& options) {
  for (const auto& [key, value] : options) {
    if (key == "b" || key == "crf" || key == "qp" || key == "qscale" || key == "global_quality" ||
        key == "lossless" || (key == "flags" && value.find("qscale") != std::string::npos)) {
      return true;
    }
    if (key == "x264-params" || key == "x264opts" || key == "x265-params") {
      for (const char* k : {"crf", "qp", "bitrate", "lossless"}) {
        if (value.find(k) != std::string::npos) return true;
      }
    }
  }
  return false;
}

// The quality an archive master would be made with, the same on any
// footage: a fixed quantiser or a constant-quality target, never a bit
// rate (which starves detailed scenes and wastes bits on still ones).
void setQualityDefaults(const AVCodec* codec, AVCodecContext* enc, AVDictionary** options) {
  static const char* const quantised[] = {"mpeg1video", "mpeg2video", "mpeg4", "msmpeg4v2",
                                          "msmpeg4",    "wmv1",       "wmv2",  "h263",
                                          "h263p",      "flv"};
  for (const char* q : quantised) {
    if (named(codec, q)) {
      // 2 is the finest step they take without lowering their qmin: the
      // least a master loses that these codecs allow at their usual settings.
      enc->flags |= AV_CODEC_FLAG_QSCALE;
      enc->global_quality = 2 * FF_QP2LAMBDA;
      return;
    }
  }
  if (named(codec, "libtheora")) {
    // At its default bit rate Theora drops frames; at a fixed quality it
    // keeps every one.
    enc->flags |= AV_CODEC_FLAG_QSCALE;
    enc->global_quality = 7 * FF_QP2LAMBDA;
  } else if (named(codec, "libx264") || named(codec, "libx264rgb")) {
    // x264's own scale: 18 is its "visually lossless" point, 23 its default.
    av_dict_set(options, "crf", "18", 0);
  } else if (named(codec, "libx265")) {
    // x265's scale lies above x264's (its 28 looks as x264's 23): 20 is
    // finer than x264's 18 maps to, a master's margin.
    av_dict_set(options, "crf", "20", 0);
  } else if (named(codec, "libvpx-vp9")) {
    // Constant quality is CRF with no bit rate (b 0; else CRF only caps
    // the quality). 31 is the finest of the points its makers suggest for
    // web copies (31 at 1080p to 33 at SD): a master keeps more than those.
    av_dict_set(options, "crf", "31", 0);
    av_dict_set(options, "b", "0", 0);
  }
}

void setSpeedDefaults(const AVCodec* codec, AVDictionary** options) {
  if (named(codec, "libvpx-vp9")) {
    // Rows in parallel, and speed 2, twice as fast as the default 1 for
    // 0.2 dB: VP9 is the slowest encoder by far otherwise.
    av_dict_set(options, "row-mt", "1", 0);
    av_dict_set(options, "cpu-used", "2", 0);
  }
}

}  // namespace kelbrin::tool
