#include "tools/kelbrin/media/media_output.h"

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/avstring.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "tools/kelbrin/media/frame_converter.h"
#include "tools/kelbrin/media/pixel_formats.h"

namespace kelbrin::tool {

namespace {

// FFV1 slice counts to try, most parallel first. Each count is a grid of
// columns and rows the encoder fixes; a grid whose slices would be thinner
// than a few samples in any plane is skipped, as FFV1 3 codes such slices
// wrongly (and pictures one sample wide or high in any slice layout: those
// get FFV1 1, which has no slices). Huge pictures need more slices than any
// count here: 0 lets the encoder choose. -1: FFV1 1, also the last resort
// for thin pictures FFV1 3 will not take at all.
std::vector<int> ffv1SliceCounts(AVPixelFormat format, int w, int h) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  const int chromaW = AV_CEIL_RSHIFT(w, d ? d->log2_chroma_w : 0);
  const int chromaH = AV_CEIL_RSHIFT(h, d ? d->log2_chroma_h : 0);
  if (chromaW < 2 || chromaH < 2) return {-1};
  constexpr int kThinnest = 4;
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

// Tags that describe the old file's encoding, not the new one's.
bool isStaleTag(const char* key) {
  static const char* const stale[] = {"encoder",
                                      "DURATION",
                                      "BPS",
                                      "NUMBER_OF_FRAMES",
                                      "NUMBER_OF_BYTES",
                                      "_STATISTICS_WRITING_APP",
                                      "_STATISTICS_WRITING_DATE_UTC",
                                      "_STATISTICS_TAGS"};
  for (const char* s : stale) {
    if (av_strcasecmp(key, s) == 0) return true;
  }
  return false;
}

void copyTags(AVDictionary** to, const AVDictionary* from) {
  const AVDictionaryEntry* e = nullptr;
  while ((e = av_dict_get(from, "", e, AV_DICT_IGNORE_SUFFIX))) {
    if (!isStaleTag(e->key)) av_dict_set(to, e->key, e->value, 0);
  }
}

const char* mediaName(AVMediaType type) {
  switch (type) {
    case AVMEDIA_TYPE_AUDIO:
      return "audio";
    case AVMEDIA_TYPE_SUBTITLE:
      return "subtitles";
    case AVMEDIA_TYPE_VIDEO:
      return "video";
    case AVMEDIA_TYPE_ATTACHMENT:
      return "attachment";
    default:
      return "data";
  }
}

std::string codecText(AVCodecID id) {
  const char* name = avcodec_get_name(id);
  return name ? name : "unknown codec";
}

// Whether the format can hold a stream of these parameters: the header of a
// scratch file of that one stream is written in memory, under the output's
// name, as muxers read modes from it (MPEG-TS writes M2TS for .m2ts, where
// it has no place for data streams).
bool canHold(const AVOutputFormat* format, const AVStream* in, const std::string& name) {
  const AVCodecParameters* par = in->codecpar;
  if (par->codec_id == AV_CODEC_ID_NONE) return false;
  // Other formats write a header for codecs they have no tag for (AVI with a
  // zero tag), so what they say they cannot hold is final. Matroska says no
  // to codecs it stores well through its VfW and ACM compatibility modes:
  // there the header decides.
  if (std::strcmp(format->name, "matroska") != 0 &&
      avformat_query_codec(format, par->codec_id, FF_COMPLIANCE_NORMAL) == 0) {
    return false;
  }
  AVFormatContext* trial = nullptr;
  if (avformat_alloc_output_context2(&trial, format, nullptr, name.c_str()) < 0) return false;
  bool holds = false;
  AVStream* s = avformat_new_stream(trial, nullptr);
  if (s && avcodec_parameters_copy(s->codecpar, par) >= 0 && avio_open_dyn_buf(&trial->pb) >= 0) {
    s->codecpar->codec_tag = 0;
    s->time_base = in->time_base;
    // Matroska checks its codecs only when the header is written.
    holds = avformat_write_header(trial, nullptr) >= 0 && av_write_trailer(trial) >= 0;
  }
  if (trial->pb) {
    uint8_t* buffer = nullptr;
    avio_close_dyn_buf(trial->pb, &buffer);
    av_free(buffer);
    trial->pb = nullptr;
  }
  avformat_free_context(trial);
  return holds;
}

bool formatIn(const AVPixelFormat* list, AVPixelFormat format) {
  for (; list && *list != AV_PIX_FMT_NONE; ++list) {
    if (*list == format) return true;
  }
  return false;
}

bool isSubsampled(AVPixelFormat format) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  return d && (d->log2_chroma_w || d->log2_chroma_h);
}

using EncoderOptions = std::vector<std::pair<std::string, std::string>>;

bool named(const AVCodec* codec, const char* name) {
  return std::strcmp(codec->name, name) == 0;
}

// Whether the user's options choose the rate or quality themselves.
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

// Encoder settings for speed alone, which leave the quality as it is.
void setSpeedDefaults(const AVCodec* codec, AVDictionary** options) {
  if (named(codec, "libvpx-vp9")) {
    // Rows in parallel, and speed 2, twice as fast as the default 1 for
    // 0.2 dB: VP9 is the slowest encoder by far otherwise.
    av_dict_set(options, "row-mt", "1", 0);
    av_dict_set(options, "cpu-used", "2", 0);
  }
}

// How much the chroma of `format` is subsampled: 0 none (4:4:4, RGB),
// 1 across (4:2:2), 2 across and down (4:2:0).
int chromaSubsampling(AVPixelFormat format) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  if (!d) return 0;
  return d->log2_chroma_w && d->log2_chroma_h ? 2 : d->log2_chroma_w ? 1 : 0;
}

// The least subsampling an H.264 or HEVC profile the user names needs
// (x264's high422, x265's main444-10, ...); -1 where no profile is named.
int profileSubsampling(const AVCodec* codec, const EncoderOptions& options) {
  if (!named(codec, "libx264") && !named(codec, "libx265")) return -1;
  int least = -1;
  for (const auto& [key, value] : options) {
    if (key != "profile") continue;
    least = value.find("444") != std::string::npos   ? 0
            : value.find("422") != std::string::npos ? 1
                                                     : 2;
  }
  return least;
}

// Audio decoded and encoded again, for a container that cannot hold the
// input's codec.
class AudioTranscoder {
 public:
  using Write = std::function<void(AVPacket*, const AVCodecContext*)>;

  AudioTranscoder(const AVStream* in, const AVCodec* encoder, const AVFormatContext* out,
                  const std::string& subject)
      : subject_(subject), inTimeBase_(in->time_base) {
    try {
      open(in, encoder, out);
    } catch (...) {
      release();
      throw;
    }
  }

  ~AudioTranscoder() { release(); }

  const AVCodecContext* encoder() const { return enc_; }

 private:
  // A transcoder that cannot be opened leaves its stream out; one that runs
  // out of memory fails the run (std::bad_alloc).
  static void checkOpened(int code, const std::string& subject, const std::string& what) {
    if (code == AVERROR(ENOMEM) || code == AVERROR(EAGAIN)) throw std::bad_alloc();
    check(code, subject, what);
  }

  void open(const AVStream* in, const AVCodec* encoder, const AVFormatContext* out) {
    const std::string& subject = subject_;
    const AVCodec* decoder = avcodec_find_decoder(in->codecpar->codec_id);
    if (!decoder) throw ToolError(subject, "no decoder for " + codecText(in->codecpar->codec_id));
    dec_ = avcodec_alloc_context3(decoder);
    if (!dec_) throw std::bad_alloc();
    check(avcodec_parameters_to_context(dec_, in->codecpar), subject, "");
    dec_->pkt_timebase = in->time_base;
    checkOpened(avcodec_open2(dec_, decoder, nullptr), subject, "cannot open audio decoder: ");

    enc_ = avcodec_alloc_context3(encoder);
    if (!enc_) throw std::bad_alloc();
    const AVSampleFormat* sampleFormats = encoderSampleFormats(encoder);
    enc_->sample_fmt = sampleFormats ? sampleFormats[0] : dec_->sample_fmt;
    for (const AVSampleFormat* f = sampleFormats; f && *f != AV_SAMPLE_FMT_NONE; ++f) {
      if (*f == dec_->sample_fmt) enc_->sample_fmt = *f;
    }
    int rate = dec_->sample_rate > 0 ? dec_->sample_rate : 48000;
    if (const int* rates = encoderSampleRates(encoder)) {
      int best = rates[0];
      for (const int* r = rates; *r; ++r) {
        if (std::abs(*r - rate) < std::abs(best - rate)) best = *r;
      }
      rate = best;
    }
    enc_->sample_rate = rate;
    AVChannelLayout layout{};
    if (dec_->ch_layout.nb_channels > 0 && dec_->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC) {
      av_channel_layout_copy(&layout, &dec_->ch_layout);
    } else {
      av_channel_layout_default(&layout,
                                dec_->ch_layout.nb_channels > 0 ? dec_->ch_layout.nb_channels : 2);
    }
    if (const AVChannelLayout* layouts = encoderChannelLayouts(encoder)) {
      bool supported = false;
      for (const AVChannelLayout* l = layouts; l->nb_channels; ++l) {
        supported |= av_channel_layout_compare(l, &layout) == 0;
      }
      if (!supported) {
        av_channel_layout_uninit(&layout);
        av_channel_layout_copy(&layout, &layouts[0]);
      }
    }
    av_channel_layout_copy(&enc_->ch_layout, &layout);
    av_channel_layout_uninit(&layout);
    enc_->time_base = AVRational{1, enc_->sample_rate};
    if (out->oformat->flags & AVFMT_GLOBALHEADER) enc_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    checkOpened(avcodec_open2(enc_, encoder, nullptr), subject,
                std::string("cannot open audio encoder ") + encoder->name + ": ");
    fifo_ = av_audio_fifo_alloc(enc_->sample_fmt, enc_->ch_layout.nb_channels, 4096);
    if (!fifo_) throw std::bad_alloc();
  }

  void release() {
    av_audio_fifo_free(fifo_);
    fifo_ = nullptr;
    swr_free(&swr_);
    avcodec_free_context(&dec_);
    avcodec_free_context(&enc_);
  }

 public:
  void push(const AVPacket* packet, const Write& write) {
    // A packet the decoder refuses is left out, as FFmpeg does.
    if (avcodec_send_packet(dec_, packet) < 0 && packet) return;
    receiveFrames(write);
  }

  void flush(const Write& write) {
    avcodec_send_packet(dec_, nullptr);
    receiveFrames(write);
    if (swr_) convert(nullptr, 0);
    drainFifo(true, write);
    avcodec_send_frame(enc_, nullptr);
    receivePackets(write);
  }

 private:
  void receiveFrames(const Write& write) {
    FramePtr frame = allocFrame();
    while (avcodec_receive_frame(dec_, frame.get()) == 0) {
      if (nextPts_ == AV_NOPTS_VALUE) {
        const int64_t pts = frame->best_effort_timestamp;
        nextPts_ = pts == AV_NOPTS_VALUE ? 0 : av_rescale_q(pts, inTimeBase_, enc_->time_base);
      }
      if (!swr_) openResampler(frame.get());
      convert(const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
      av_frame_unref(frame.get());
      drainFifo(false, write);
    }
  }

  void openResampler(const AVFrame* frame) {
    AVChannelLayout in{};
    if (frame->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC) {
      av_channel_layout_copy(&in, &frame->ch_layout);
    } else {
      av_channel_layout_default(&in, frame->ch_layout.nb_channels);
    }
    const int made = swr_alloc_set_opts2(
        &swr_, &enc_->ch_layout, enc_->sample_fmt, enc_->sample_rate, &in,
        static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&in);
    check(made, subject_, "cannot convert the audio: ");
    check(swr_init(swr_), subject_, "cannot convert the audio: ");
  }

  void convert(const uint8_t** samples, int count) {
    const int room = swr_get_out_samples(swr_, count);
    if (room <= 0) return;
    FramePtr out = allocFrame();
    out->format = enc_->sample_fmt;
    out->nb_samples = room;
    av_channel_layout_copy(&out->ch_layout, &enc_->ch_layout);
    check(av_frame_get_buffer(out.get(), 0), subject_, "");
    const int made = swr_convert(swr_, out->extended_data, room, samples, count);
    check(made, subject_, "cannot convert the audio: ");
    if (made > 0) {
      check(av_audio_fifo_write(fifo_, reinterpret_cast<void**>(out->extended_data), made),
            subject_, "");
    }
  }

  void drainFifo(bool last, const Write& write) {
    const bool anySize =
        enc_->frame_size <= 0 || (enc_->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
    const int size = anySize ? 1024 : enc_->frame_size;
    while (av_audio_fifo_size(fifo_) >= size || (last && av_audio_fifo_size(fifo_) > 0)) {
      const int count = std::min(size, av_audio_fifo_size(fifo_));
      const bool pad =
          count < size && !anySize && !(enc_->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME);
      FramePtr frame = allocFrame();
      frame->format = enc_->sample_fmt;
      frame->nb_samples = pad ? size : count;
      frame->sample_rate = enc_->sample_rate;
      av_channel_layout_copy(&frame->ch_layout, &enc_->ch_layout);
      check(av_frame_get_buffer(frame.get(), 0), subject_, "");
      if (pad) {
        av_samples_set_silence(frame->extended_data, 0, size, enc_->ch_layout.nb_channels,
                               enc_->sample_fmt);
      }
      av_audio_fifo_read(fifo_, reinterpret_cast<void**>(frame->extended_data), count);
      frame->pts = nextPts_;
      nextPts_ += frame->nb_samples;
      check(avcodec_send_frame(enc_, frame.get()), subject_, "cannot encode audio: ");
      receivePackets(write);
    }
  }

  void receivePackets(const Write& write) {
    PacketPtr packet = allocPacket();
    for (;;) {
      const int got = avcodec_receive_packet(enc_, packet.get());
      if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return;
      check(got, subject_, "cannot encode audio: ");
      write(packet.get(), enc_);
      av_packet_unref(packet.get());
    }
  }

  std::string subject_;
  AVRational inTimeBase_;
  AVCodecContext* dec_ = nullptr;
  AVCodecContext* enc_ = nullptr;
  SwrContext* swr_ = nullptr;
  AVAudioFifo* fifo_ = nullptr;
  int64_t nextPts_ = AV_NOPTS_VALUE;
};

}  // namespace

struct OutputFile::State {
  std::string path, name;
  OutputChoices choices;
  NoticeFn notice;
  AVIOInterruptCB interrupt{nullptr, nullptr};
  AVFormatContext* out = nullptr;
  const AVFormatContext* in = nullptr;
  const AVStream* inVideo = nullptr;
  AVRational sourceTimeBase{1, 25};
  AVRational frameRate{25, 1};
  int64_t inputOffset = 0;

  const AVCodec* codec = nullptr;
  AVCodecContext* enc = nullptr;
  AVStream* video = nullptr;
  AVPixelFormat encFormat = AV_PIX_FMT_NONE;
  ColourTarget target;
  FrameConverter converter;
  int64_t lastVideoPts = AV_NOPTS_VALUE;
  int64_t framesSent = 0, packetsWritten = 0;

  struct Route {
    AVStream* stream = nullptr;  // null: not in the output
    std::unique_ptr<AudioTranscoder> transcoder;
    bool attachedPicture = false;
  };
  std::vector<Route> routes;     // by input stream index
  std::vector<int64_t> lastDts;  // by output stream index
  std::vector<PacketPtr> early;  // packets that came before the header could be written
  bool headerWritten = false;
  std::vector<std::string> lines;
  PacketPtr packet = allocPacket();

  ~State() {
    avcodec_free_context(&enc);
    routes.clear();
    if (out) {
      if (out->pb && !(out->oformat->flags & AVFMT_NOFILE)) avio_closep(&out->pb);
      avformat_free_context(out);
    }
  }

  void planStreams();
  void openVideo(const AVFrame* first);
  void writeHeader();
  void route(PacketPtr packet);
  void mux(AVPacket* packet, AVStream* stream, AVRational from);
  void drainVideo();
};

void OutputFile::State::planStreams() {
  // WebM writes no attachments, though it takes the stream.
  const bool matroska = std::strcmp(out->oformat->name, "matroska") == 0;
  routes.resize(in ? in->nb_streams : 0);
  for (unsigned i = 0; in && i < in->nb_streams; ++i) {
    const AVStream* s = in->streams[i];
    if (s == inVideo) continue;
    const AVCodecParameters* par = s->codecpar;
    const std::string what = std::string(mediaName(par->codec_type)) + " stream " +
                             std::to_string(i) + " (" + codecText(par->codec_id) + ")";
    const char* leftOutBy = par->codec_type == AVMEDIA_TYPE_AUDIO && choices.noAudio ? "--no-audio"
                            : par->codec_type == AVMEDIA_TYPE_SUBTITLE && choices.noSubtitles
                                ? "--no-subtitles"
                            : par->codec_type == AVMEDIA_TYPE_DATA && choices.noData ? "--no-data"
                                                                                     : nullptr;
    if (leftOutBy) {
      lines.push_back(what + ": left out (" + leftOutBy + ")");
      continue;
    }
    bool copy = canHold(out->oformat, s, name);
    if (par->codec_type == AVMEDIA_TYPE_ATTACHMENT) copy = matroska;
    if (par->codec_type == AVMEDIA_TYPE_UNKNOWN) copy = false;
    Route& r = routes[i];
    if (copy) {
      r.stream = avformat_new_stream(out, nullptr);
      if (!r.stream) throw std::bad_alloc();
      check(avcodec_parameters_copy(r.stream->codecpar, par), name, "");
      r.stream->codecpar->codec_tag = 0;
      r.stream->time_base = s->time_base;
      r.stream->disposition = s->disposition;
      r.stream->sample_aspect_ratio = s->sample_aspect_ratio;
      r.stream->avg_frame_rate = s->avg_frame_rate;
      r.stream->r_frame_rate = s->r_frame_rate;
      copyTags(&r.stream->metadata, s->metadata);
      r.attachedPicture = s->disposition & AV_DISPOSITION_ATTACHED_PIC;
      lines.push_back(what + ": copied");
      continue;
    }
    const std::string reason = std::string("the ") + out->oformat->name + " format cannot hold it";
    const AVCodec* encoder =
        par->codec_type == AVMEDIA_TYPE_AUDIO && out->oformat->audio_codec != AV_CODEC_ID_NONE
            ? avcodec_find_encoder(out->oformat->audio_codec)
            : nullptr;
    if (!encoder) {
      lines.push_back(what + ": left out: " + reason);
      if (!choices.quiet) notice(name, what + " is left out: " + reason);
      continue;
    }
    try {
      r.transcoder = std::make_unique<AudioTranscoder>(s, encoder, out, name);
    } catch (const ToolError& e) {
      lines.push_back(what + ": left out: " + reason + ", and " + e.what());
      if (!choices.quiet) notice(name, what + " is left out: " + reason + ", and " + e.what());
      continue;
    }
    r.stream = avformat_new_stream(out, nullptr);
    if (!r.stream) throw std::bad_alloc();
    check(avcodec_parameters_from_context(r.stream->codecpar, r.transcoder->encoder()), name, "");
    r.stream->time_base = r.transcoder->encoder()->time_base;
    r.stream->disposition = s->disposition;
    copyTags(&r.stream->metadata, s->metadata);
    lines.push_back(what + ": re-encoded as " + encoder->name + " (" + reason + ")");
    if (!choices.quiet) notice(name, what + " is re-encoded as " + encoder->name + ": " + reason);
  }
}

OutputFile::OutputFile(const std::string& path, const std::string& name,
                       const OutputChoices& choices, const VideoSource& source, NoticeFn notice,
                       AVIOInterruptCB interrupt)
    : state_(new State) {
  silenceLibraries();
  State& s = *state_;
  s.path = path;
  s.name = name;
  s.choices = choices;
  s.notice = std::move(notice);
  s.interrupt = interrupt;
  s.in = source.container();
  s.inVideo = source.videoStream();
  s.sourceTimeBase = source.timeBase();
  s.frameRate = source.frameRate();
  s.inputOffset = source.timestampOffset();

  // FFmpeg takes .vob for SVCD's packets; a VOB is a DVD's.
  avformat_alloc_output_context2(&s.out, nullptr,
                                 av_match_ext(name.c_str(), "vob") ? "vob" : nullptr, name.c_str());
  if (!s.out) {
    throw ToolError(name,
                    "cannot tell the output format from the file name (try .mkv, .avi or .mp4)");
  }
  s.out->interrupt_callback = interrupt;
  const bool matroska = std::strcmp(s.out->oformat->name, "matroska") == 0;
  if (!choices.codec.empty()) {
    s.codec = avcodec_find_encoder_by_name(choices.codec.c_str());
    if (!s.codec) throw ToolError(name, "no encoder named '" + choices.codec + "'");
    if (s.codec->type != AVMEDIA_TYPE_VIDEO) {
      throw ToolError(name, "'" + choices.codec + "' is not a video encoder");
    }
  } else {
    AVCodecID id = matroska ? AV_CODEC_ID_FFV1 : s.out->oformat->video_codec;
    // MPEG program streams default to MPEG-1, made for 352x288 at 1.15
    // Mbit/s; MPEG-2 is what they hold at PAL's size, on DVDs.
    if (id == AV_CODEC_ID_MPEG1VIDEO &&
        avformat_query_codec(s.out->oformat, AV_CODEC_ID_MPEG2VIDEO, FF_COMPLIANCE_NORMAL) != 0) {
      id = AV_CODEC_ID_MPEG2VIDEO;
    }
    if (id == AV_CODEC_ID_NONE) throw ToolError(name, "this output format holds no video");
    s.codec = avcodec_find_encoder(id);
    if (!s.codec) throw ToolError(name, "no video encoder for this output format");
  }
  if (avformat_query_codec(s.out->oformat, s.codec->id, FF_COMPLIANCE_NORMAL) == 0) {
    throw ToolError(name, std::string("the ") + s.out->oformat->name + " format cannot hold " +
                              codecText(s.codec->id) + " video");
  }
  // The video is the first stream; its parameters come with the first frame.
  s.video = avformat_new_stream(s.out, nullptr);
  if (!s.video) throw std::bad_alloc();
  s.planStreams();
  s.lastDts.assign(s.out->nb_streams, AV_NOPTS_VALUE);
  if (s.in) {
    copyTags(&s.out->metadata, s.in->metadata);
    // Chapters, on the output's time line.
    for (unsigned i = 0; i < s.in->nb_chapters; ++i) {
      const AVChapter* c = s.in->chapters[i];
      const int64_t shift = av_rescale_q(s.inputOffset, AV_TIME_BASE_Q, c->time_base);
      AVChapter* copy = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
      if (!copy) throw std::bad_alloc();
      copy->id = c->id;
      copy->time_base = c->time_base;
      copy->start = std::max<int64_t>(0, c->start + shift);
      copy->end = std::max<int64_t>(copy->start, c->end + shift);
      av_dict_copy(&copy->metadata, c->metadata, 0);
      if (av_dynarray_add_nofree(&s.out->chapters, reinterpret_cast<int*>(&s.out->nb_chapters),
                                 copy) < 0) {
        av_dict_free(&copy->metadata);
        av_free(copy);
        throw std::bad_alloc();
      }
    }
  }
}

OutputFile::~OutputFile() = default;

std::vector<bool> OutputFile::copiedStreams() const {
  std::vector<bool> streams(state_->routes.size());
  for (size_t i = 0; i < streams.size(); ++i) streams[i] = state_->routes[i].stream != nullptr;
  return streams;
}

void OutputFile::State::openVideo(const AVFrame* first) {
  const auto format = static_cast<AVPixelFormat>(first->format);
  encFormat = format;
  // Players expect 4:2:0 from lossy codecs: RGB, which is converted for
  // most of them anyway, becomes 4:2:0 unless the user asks for lossless
  // coding or a profile with more chroma (YUV keeps its own subsampling
  // unless a profile asks for less). Encoders that take only RGB
  // (libx264rgb) keep it.
  const AVCodecDescriptor* kind = avcodec_descriptor_get(codec->id);
  int least = profileSubsampling(codec, choices.encoderOptions);
  if (least < 0 && isRgb(format) && kind && (kind->props & AV_CODEC_PROP_LOSSY) &&
      !asksLossless(choices.encoderOptions)) {
    least = 2;
  }
  const AVPixelFormat* encoderFormats = encoderPixelFormats(codec);
  std::vector<AVPixelFormat> takes;
  for (const AVPixelFormat* f = encoderFormats; f && *f != AV_PIX_FMT_NONE; ++f) {
    if (least <= 0 || isGrayFormat(format) ||
        (!isRgb(*f) && !isGrayFormat(*f) && chromaSubsampling(*f) >= least)) {
      takes.push_back(*f);
    }
  }
  takes.push_back(AV_PIX_FMT_NONE);
  // Narrowed: the encoder takes the frames as they are, but not as chosen.
  const bool narrowed =
      takes.size() > 1 && !formatIn(takes.data(), format) && formatIn(encoderFormats, format);
  if (takes.size() == 1) {
    takes.clear();
    for (const AVPixelFormat* f = encoderFormats; f && *f != AV_PIX_FMT_NONE; ++f) {
      takes.push_back(*f);
    }
    takes.push_back(AV_PIX_FMT_NONE);
  }
  bool converted = false;
  if (encoderFormats && !formatIn(takes.data(), format)) {
    encFormat = avcodec_find_best_pix_fmt_of_list(takes.data(), format, hasAlpha(format), nullptr);
    converted = true;
  }
  const std::string to =
      std::string(" frames: they are converted to ") +
      (encFormat == AV_PIX_FMT_NONE ? "another format" : av_get_pix_fmt_name(encFormat));
  const std::string why =
      !narrowed ? std::string(codec->name) + " cannot take " + av_get_pix_fmt_name(format) + to
      : profileSubsampling(codec, choices.encoderOptions) >= 0
          ? std::string("the ") + codec->name + " profile asked for cannot take " +
                av_get_pix_fmt_name(format) + to
          : std::string(codec->name) + " takes " + av_get_pix_fmt_name(format) +
                " frames, but players expect 4:2:0: they are converted to " +
                av_get_pix_fmt_name(encFormat);
  AVColorSpace matrix = first->colorspace;
  AVColorRange range = first->color_range;
  if (converted && isGrayFormat(format) && isGrayFormat(encFormat)) {
    // Gray to gray: only the depth changes; range and tags stay.
    target.fullRange = isFullRange(first);
    if (!choices.quiet) notice(name, why);
  } else if (converted) {
    const bool rgbIn = effectiveMatrix(first) == AVCOL_SPC_RGB;
    target.matrix = isRgb(encFormat) ? AVCOL_SPC_RGB
                    : rgbIn          ? (first->height > 576 || first->width > 1024 ? AVCOL_SPC_BT709
                                                                                   : AVCOL_SPC_SMPTE170M)
                                     : effectiveMatrix(first);
    target.fullRange = isRgb(encFormat) || (!isRgb(format) && isFullRange(first));
    matrix = target.matrix;
    range = target.fullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    if (!choices.quiet) notice(name, why);
  }
  AVRational sar = first->sample_aspect_ratio;
  if (sar.num <= 0 && in && inVideo) {
    sar = av_guess_sample_aspect_ratio(const_cast<AVFormatContext*>(in),
                                       const_cast<AVStream*>(inVideo), nullptr);
  }
  if (sar.num <= 0 || sar.den <= 0) sar = AVRational{0, 1};

  // FFV1 keeps any time base, so the source's timing exactly; other encoders
  // count in frames.
  const AVRational timeBase = codec->id == AV_CODEC_ID_FFV1 ? sourceTimeBase : av_inv_q(frameRate);
  bool userSlices = false;
  const bool userRate = choosesRate(choices.encoderOptions);
  std::string x265Params;
  for (const auto& [key, value] : choices.encoderOptions) {
    userSlices |= key == "slices";
    if (key == "x265-params") x265Params = value;
  }
  const bool tryingSlices = codec->id == AV_CODEC_ID_FFV1 && !userSlices;
  const std::vector<int> sliceCounts =
      tryingSlices ? ffv1SliceCounts(encFormat, first->width, first->height) : std::vector<int>{};
  const size_t attempts = tryingSlices ? sliceCounts.size() : 1;
  for (size_t attempt = 0; attempt < attempts; ++attempt) {
    avcodec_free_context(&enc);
    enc = avcodec_alloc_context3(codec);
    if (!enc) throw std::bad_alloc();
    enc->width = first->width;
    enc->height = first->height;
    enc->pix_fmt = encFormat;
    enc->time_base = timeBase;
    enc->framerate = frameRate;
    enc->sample_aspect_ratio = sar;
    enc->color_primaries = first->color_primaries;
    enc->color_trc = first->color_trc;
    enc->colorspace = matrix;
    enc->color_range = range;
    enc->chroma_sample_location =
        isSubsampled(encFormat) ? first->chroma_location : AVCHROMA_LOC_UNSPECIFIED;
    enc->field_order = AV_FIELD_PROGRESSIVE;
    enc->thread_count = 0;
    if (out->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* defaults = nullptr;
    if (codec->id == AV_CODEC_ID_FFV1) {
      const int slices = tryingSlices ? sliceCounts[attempt] : 1;
      av_dict_set(&defaults, "level", slices < 0 ? "1" : "3", 0);
      if (slices >= 0) av_dict_set(&defaults, "slicecrc", "1", 0);
      if (tryingSlices && slices >= 0) av_dict_set_int(&defaults, "slices", slices, 0);
    }
    if (choices.quiet && std::strcmp(codec->name, "libx265") == 0) {
      // x265 prints its banner itself, past FFmpeg's log.
      av_dict_set(&defaults, "x265-params",
                  ("log-level=error" + (x265Params.empty() ? "" : ":" + x265Params)).c_str(), 0);
    }
    if (choices.quiet && std::strcmp(codec->name, "libsvtav1") == 0) ::setenv("SVT_LOG", "1", 0);
    if (!userRate) setQualityDefaults(codec, enc, &defaults);
    setSpeedDefaults(codec, &defaults);
    for (const auto& [key, value] : choices.encoderOptions) {
      if (av_dict_get(defaults, key.c_str(), nullptr, 0)) {
        if (key == "x265-params") continue;  // merged above
        av_dict_set(&defaults, key.c_str(), nullptr, 0);
      }
      if (key == "qscale") {
        // ffmpeg's -q:v: a fixed quantiser (or quality, for Theora).
        char* end = nullptr;
        const double q = std::strtod(value.c_str(), &end);
        if (end == value.c_str() || *end || !(q > 0 && q <= 1000)) {
          av_dict_free(&defaults);
          throw ToolError(name, std::string("encoder ") + codec->name +
                                    ": option 'qscale' cannot be '" + value + "'");
        }
        enc->flags |= AV_CODEC_FLAG_QSCALE;
        enc->global_quality = static_cast<int>(q * FF_QP2LAMBDA + 0.5);
        continue;
      }
      const int set = av_opt_set(enc, key.c_str(), value.c_str(), AV_OPT_SEARCH_CHILDREN);
      if (set == AVERROR_OPTION_NOT_FOUND) {
        av_dict_free(&defaults);
        throw ToolError(name,
                        std::string("encoder ") + codec->name + " has no option '" + key + "'");
      }
      if (set < 0) {
        av_dict_free(&defaults);
        throw ToolError(name, std::string("encoder ") + codec->name + ": option '" + key +
                                  "' cannot be '" + value + "' (" + errorText(set) + ")");
      }
    }
    const int opened = avcodec_open2(enc, codec, &defaults);
    const AVDictionaryEntry* unused = av_dict_get(defaults, "", nullptr, AV_DICT_IGNORE_SUFFIX);
    const std::string unusedKey = unused ? unused->key : "";
    av_dict_free(&defaults);
    if (opened >= 0) {
      if (!unusedKey.empty()) {
        throw ToolError(
            name, std::string("encoder ") + codec->name + " has no option '" + unusedKey + "'");
      }
      break;
    }
    // Out of memory is no reason to try another slice count.
    if (attempt + 1 == attempts || opened == AVERROR(ENOMEM) || opened == AVERROR(EAGAIN)) {
      // Most encoders code subsampled chroma in whole pairs of lines and
      // columns, and say only that they failed.
      const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(encFormat);
      const bool oddForChroma =
          d && ((d->log2_chroma_w && first->width % 2) || (d->log2_chroma_h && first->height % 2));
      const std::string hint =
          oddForChroma && opened != AVERROR(ENOMEM) && opened != AVERROR(EAGAIN)
              ? " (an odd size with subsampled chroma, which many encoders cannot code: write "
                ".mkv, lossless in the frames' own format)"
              : "";
      throw ToolError(name, std::string("cannot open encoder ") + codec->name + " for " +
                                std::to_string(first->width) + "x" + std::to_string(first->height) +
                                " " + av_get_pix_fmt_name(encFormat) +
                                (choices.encoderOptions.empty() ? "" : " with the options given") +
                                ": " + openErrorText(opened) + hint);
    }
  }

  check(avcodec_parameters_from_context(video->codecpar, enc), name, "");
  video->time_base = enc->time_base;
  video->avg_frame_rate = frameRate;
  video->r_frame_rate = frameRate;
  video->sample_aspect_ratio = sar;
  if (inVideo) {
    copyTags(&video->metadata, inVideo->metadata);
    video->disposition = inVideo->disposition;
  }
  writeHeader();
}

void OutputFile::State::writeHeader() {
  if (!(out->oformat->flags & AVFMT_NOFILE)) {
    // A local file, whatever its name looks like ("a:b/c" is no protocol).
    check(avio_open2(&out->pb, ("file:" + path).c_str(), AVIO_FLAG_WRITE, &interrupt, nullptr),
          name, "");
  }
  check(avformat_write_header(out, nullptr), name, "cannot write header: ");
  headerWritten = true;
  for (size_t i = 0; i < routes.size(); ++i) {
    const Route& r = routes[i];
    if (!r.attachedPicture || !r.stream || in->streams[i]->attached_pic.size <= 0) continue;
    PacketPtr picture = allocPacket();
    check(av_packet_ref(picture.get(), &in->streams[i]->attached_pic), name, "");
    mux(picture.get(), r.stream, in->streams[i]->time_base);
  }
  std::vector<PacketPtr> early;
  early.swap(this->early);
  for (PacketPtr& p : early) route(std::move(p));
}

void OutputFile::State::mux(AVPacket* p, AVStream* stream, AVRational from) {
  av_packet_rescale_ts(p, from, stream->time_base);
  p->stream_index = stream->index;
  p->pos = -1;
  // Decoding timestamps must increase (strictly, for most formats): a step
  // back is bumped forward, as FFmpeg does.
  int64_t& last = lastDts[stream->index];
  if (p->dts != AV_NOPTS_VALUE && last != AV_NOPTS_VALUE &&
      !(out->oformat->flags & AVFMT_NOTIMESTAMPS)) {
    const int64_t least = last + ((out->oformat->flags & AVFMT_TS_NONSTRICT) ? 0 : 1);
    if (p->dts < least) {
      if (p->pts != AV_NOPTS_VALUE && p->pts >= p->dts) p->pts = std::max(p->pts, least);
      p->dts = least;
    }
  }
  if (p->dts != AV_NOPTS_VALUE) last = p->dts;
  const int written = av_interleaved_write_frame(out, p);
  if (written == AVERROR_EXIT) throw ToolError("", "interrupted");
  check(written, name, "cannot write: ");
}

void OutputFile::State::route(PacketPtr p) {
  const int index = p->stream_index;
  if (index < 0 || static_cast<size_t>(index) >= routes.size() || !routes[index].stream) return;
  if (!headerWritten) {
    early.push_back(std::move(p));
    return;
  }
  Route& r = routes[index];
  if (r.transcoder) {
    r.transcoder->push(p.get(), [&](AVPacket* encoded, const AVCodecContext* encoder) {
      mux(encoded, r.stream, encoder->time_base);
    });
    return;
  }
  mux(p.get(), r.stream, in->streams[index]->time_base);
}

void OutputFile::State::drainVideo() {
  for (;;) {
    const int got = avcodec_receive_packet(enc, packet.get());
    if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return;
    check(got, name, "cannot encode: ");
    ++packetsWritten;
    mux(packet.get(), video, enc->time_base);
    av_packet_unref(packet.get());
  }
}

void OutputFile::writeVideo(FramePtr frame, int64_t pts) {
  State& s = *state_;
  if (!s.enc) s.openVideo(frame.get());
  if (frame->format != s.encFormat || frame->width != s.enc->width ||
      frame->height != s.enc->height) {
    frame = s.converter.convert(frame.get(), s.encFormat, s.enc->width, s.enc->height, s.target,
                                s.name);
  }
  int64_t outPts =
      av_rescale_q_rnd(pts, s.sourceTimeBase, s.enc->time_base,
                       static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
  if (s.lastVideoPts != AV_NOPTS_VALUE && outPts <= s.lastVideoPts) outPts = s.lastVideoPts + 1;
  s.lastVideoPts = outPts;
  frame->pts = outPts;
  // The encoder decides its own frame types, and the output is progressive.
  frame->pict_type = AV_PICTURE_TYPE_NONE;
  markProgressive(frame.get());
  frame->repeat_pict = 0;
  // FFmpeg's own encoders take a fixed quantiser from each frame.
  frame->quality = (s.enc->flags & AV_CODEC_FLAG_QSCALE) ? s.enc->global_quality : 0;
  check(avcodec_send_frame(s.enc, frame.get()), s.name, "cannot encode: ");
  ++s.framesSent;
  s.drainVideo();
}

void OutputFile::writePacket(PacketPtr packet) {
  state_->route(std::move(packet));
}

void OutputFile::finish() {
  State& s = *state_;
  if (!s.enc) throw ToolError(s.name, "no video frames to write");
  check(avcodec_send_frame(s.enc, nullptr), s.name, "cannot encode: ");
  s.drainVideo();
  if (s.packetsWritten < s.framesSent && !s.choices.quiet) {
    s.notice(s.name, std::string("the encoder ") + s.codec->name + " left out " +
                         std::to_string(s.framesSent - s.packetsWritten) + " of " +
                         std::to_string(s.framesSent) + " frames");
  }
  for (State::Route& r : s.routes) {
    if (!r.transcoder) continue;
    r.transcoder->flush([&](AVPacket* encoded, const AVCodecContext* encoder) {
      s.mux(encoded, r.stream, encoder->time_base);
    });
  }
  check(av_write_trailer(s.out), s.name, "cannot write: ");
  if (!(s.out->oformat->flags & AVFMT_NOFILE))
    check(avio_closep(&s.out->pb), s.name, "cannot write: ");
}

const std::string& OutputFile::name() const {
  return state_->name;
}

std::string OutputFile::codecName() const {
  return state_->codec->name;
}

std::string OutputFile::pixelFormat() const {
  const char* n = av_get_pix_fmt_name(state_->encFormat);
  return n ? n : "";
}

const std::vector<std::string>& OutputFile::streamLines() const {
  return state_->lines;
}

}  // namespace kelbrin::tool
