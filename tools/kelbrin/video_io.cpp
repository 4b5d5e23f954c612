/*
 * Reads and writes video through FFmpeg's libraries, with bgr0 frames as the common form in
 * between. The reader pulls packets from the container, feeds the decoder and converts each
 * picture it returns; the writer converts in the other direction, encodes and hands packets to the
 * container. Each class keeps its library objects in a State whose destructor frees them. A
 * library error becomes a ToolError through check(), except for packets the decoder finds invalid,
 * which are skipped. A writer needs finish() after its last write(), or the encoder's held frames
 * and the trailer are not written.
 */
#include "tools/kelbrin/video_io.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <cstring>

namespace kelbrin::tool {

namespace {

std::string errorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// Errors reach the user as one line of ours; the libraries' own log would
// repeat them in other words.
void silenceLibraries() {
  av_log_set_level(AV_LOG_QUIET);
}

// The libraries report errors as negative codes; zero and positive results pass.
void check(int code, const std::string& subject, const std::string& what) {
  if (code < 0) throw ToolError(subject, what + errorText(code));
}

// Copies `frame` (any size and format) into `out` as bgr0 of w x h; same-format
// frames are copied untouched.
void toBgr0(SwsContext*& sws, const AVFrame* frame, Frame& out, int32_t w, int32_t h) {
  out.resize(w, h);
  const auto format = static_cast<AVPixelFormat>(frame->format);
  if (format == AV_PIX_FMT_BGR0 && frame->width == w && frame->height == h) {
    // Copied row by row because linesize may be larger than the visible row, the rest being
    // padding.
    for (int32_t r = 0; r < h; ++r) {
      std::memcpy(out.topRow(r), frame->data[0] + static_cast<ptrdiff_t>(r) * frame->linesize[0],
                  static_cast<size_t>(w) * sizeof(Pixel));
    }
    return;
  }
  // The cached context is reused while sizes and formats stay the same and is otherwise freed and
  // replaced. The result must therefore be stored back through the reference, or the caller would
  // keep a freed pointer.
  sws = sws_getCachedContext(sws, frame->width, frame->height, format, w, h, AV_PIX_FMT_BGR0,
                             SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr,
                             nullptr);
  if (!sws) throw ToolError("", "cannot convert frames to RGB");
  uint8_t* planes[4] = {reinterpret_cast<uint8_t*>(out.pixels.data()), nullptr, nullptr, nullptr};
  int pitches[4] = {static_cast<int>(w * sizeof(Pixel)), 0, 0, 0};
  sws_scale(sws, frame->data, frame->linesize, 0, frame->height, planes, pitches);
}

}  // namespace

struct VideoReader::State {
  std::string path;
  AVFormatContext* format = nullptr;
  AVCodecContext* decoder = nullptr;
  AVStream* stream = nullptr;
  SwsContext* sws = nullptr;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  bool drained = false;  // the demuxer has no more packets
  // The timestamp for a frame that carries none: one past the frame before it.
  int64_t nextPts = 0;

  // `stream` belongs to `format` and is not freed by itself. The free functions accept null
  // pointers, so this also works for a reader that failed halfway through opening.
  ~State() {
    sws_freeContext(sws);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
  }
};

VideoReader::VideoReader(const std::string& path) : state_(new State) {
  State& s = *state_;
  s.path = path;
  silenceLibraries();
  check(avformat_open_input(&s.format, path.c_str(), nullptr, nullptr), path, "");
  check(avformat_find_stream_info(s.format, nullptr), path, "cannot read stream info: ");
  // Takes the first real video stream; cover art is also stored as a video stream and is passed
  // over by its attached-picture flag.
  for (unsigned i = 0; i < s.format->nb_streams && !s.stream; ++i) {
    AVStream* candidate = s.format->streams[i];
    if (candidate->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
        !(candidate->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
      s.stream = candidate;
    }
  }
  if (!s.stream) throw ToolError(path, "no video stream");
  for (unsigned i = 0; i < s.format->nb_streams; ++i) {
    if (s.format->streams[i] != s.stream) s.format->streams[i]->discard = AVDISCARD_ALL;
  }
  const AVCodec* codec = avcodec_find_decoder(s.stream->codecpar->codec_id);
  if (!codec) throw ToolError(path, "no decoder for its video stream");
  s.decoder = avcodec_alloc_context3(codec);
  check(avcodec_parameters_to_context(s.decoder, s.stream->codecpar), path, "");
  // 0 lets the library choose the number of threads.
  s.decoder->thread_count = 0;
  check(avcodec_open2(s.decoder, codec, nullptr), path, "cannot open decoder: ");
  if (s.decoder->width <= 0 || s.decoder->height <= 0) {
    throw ToolError(path, "video stream has no picture size");
  }
}

VideoReader::~VideoReader() = default;

// Asks the decoder first and feeds it one packet only when it answers EAGAIN, since one packet may
// yield no frame or several. False means the decoder has given out its last frame.
bool VideoReader::read(Frame& out) {
  State& s = *state_;
  for (;;) {
    const int got = avcodec_receive_frame(s.decoder, s.frame);
    if (got == 0) {
      const int64_t pts = s.frame->best_effort_timestamp;
      // After a frame at 40, one without a timestamp gets 41.
      out.pts = pts == AV_NOPTS_VALUE ? s.nextPts : pts;
      s.nextPts = out.pts + 1;
      toBgr0(s.sws, s.frame, out, width(), height());
      av_frame_unref(s.frame);
      return true;
    }
    if (got == AVERROR_EOF) return false;
    if (got != AVERROR(EAGAIN)) check(got, s.path, "cannot decode: ");
    if (s.drained) {
      // A null packet starts draining: the decoder then returns the frames it still holds and ends
      // with AVERROR_EOF, so EAGAIN does not bring the loop back here.
      check(avcodec_send_packet(s.decoder, nullptr), s.path, "cannot decode: ");
      continue;
    }
    const int read = av_read_frame(s.format, s.packet);
    if (read == AVERROR_EOF) {
      s.drained = true;
      continue;
    }
    check(read, s.path, "cannot read: ");
    if (s.packet->stream_index == s.stream->index) {
      const int sent = avcodec_send_packet(s.decoder, s.packet);
      // A damaged packet loses its frame; the decoder goes on as FFmpeg does.
      if (sent != AVERROR_INVALIDDATA) check(sent, s.path, "cannot decode: ");
    }
    // Needed for packets of other streams too, as av_read_frame hands over a reference each time.
    av_packet_unref(s.packet);
  }
}

int32_t VideoReader::width() const {
  return state_->decoder->width;
}
int32_t VideoReader::height() const {
  return state_->decoder->height;
}

Rational VideoReader::frameRate() const {
  AVRational rate = av_guess_frame_rate(state_->format, state_->stream, nullptr);
  if (rate.num <= 0 || rate.den <= 0) rate = AVRational{25, 1};
  return {rate.num, rate.den};
}

Rational VideoReader::timeBase() const {
  return {state_->stream->time_base.num, state_->stream->time_base.den};
}

// Tries the container's frame count, then the stream's duration, then the file's, and returns 0
// when none is known. A duration is rescaled to units of one frame: 10000 in 1/1000 s at 25 fps
// gives 250.
int64_t VideoReader::frameCountHint() const {
  const AVStream* stream = state_->stream;
  if (stream->nb_frames > 0) return stream->nb_frames;
  const Rational rate = frameRate();
  if (stream->duration > 0) {
    return av_rescale_q(stream->duration, stream->time_base, AVRational{rate.den, rate.num});
  }
  if (state_->format->duration > 0) {
    return av_rescale_q(state_->format->duration, AV_TIME_BASE_Q, AVRational{rate.den, rate.num});
  }
  return 0;
}

struct VideoWriter::State {
  std::string path;
  AVFormatContext* format = nullptr;
  AVCodecContext* encoder = nullptr;
  AVStream* stream = nullptr;
  SwsContext* sws = nullptr;
  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  AVRational sourceTimeBase{1, 25};

  // An encoder may hold frames back, so one frame sent can yield no packet or several. EAGAIN
  // means it wants more input, AVERROR_EOF that it has been flushed.
  void drain() {
    for (;;) {
      const int got = avcodec_receive_packet(encoder, packet);
      if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return;
      check(got, path, "cannot encode: ");
      // The muxer may choose another time base than the encoder's when the header is written, so
      // timestamps are converted for each packet.
      av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
      packet->stream_index = stream->index;
      // This call takes over the packet's reference and leaves it blank, so it can be received
      // into again without an unref.
      check(av_interleaved_write_frame(format, packet), path, "cannot write: ");
    }
  }

  ~State() {
    sws_freeContext(sws);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&encoder);
    if (format) {
      // Still open only when finish() did not get as far as closing it, because avio_closep sets
      // the pointer to null. avformat_free_context does not close it.
      if (format->pb) avio_closep(&format->pb);
      avformat_free_context(format);
    }
  }
};

VideoWriter::VideoWriter(const std::string& path, const std::string& formatName, int32_t width,
                         int32_t height, Rational frameRate, Rational timeBase)
    : state_(new State) {
  State& s = *state_;
  silenceLibraries();
  // Messages name `formatName`, which also selects the container; the bytes go to `path`, which
  // may be a different name.
  s.path = formatName;
  avformat_alloc_output_context2(&s.format, nullptr, nullptr, formatName.c_str());
  if (!s.format) {
    throw ToolError(formatName,
                    "cannot tell the output format from the file name (try .mkv, .avi or .mp4)");
  }
  // Matroska gets FFV1, which is lossless; another container gets its own default codec.
  const bool matroska = std::strcmp(s.format->oformat->name, "matroska") == 0;
  const AVCodecID codecId = matroska ? AV_CODEC_ID_FFV1 : s.format->oformat->video_codec;
  const AVCodec* codec = avcodec_find_encoder(codecId);
  if (!codec) throw ToolError(formatName, "no video encoder for this output format");

  const AVPixelFormat* formats = codec->pix_fmts;
  // Stays bgr0 when the encoder lists it or lists nothing, which spares a conversion; otherwise
  // the listed format that loses least is taken.
  AVPixelFormat pixelFormat = AV_PIX_FMT_BGR0;
  if (formats) {
    bool bgr0 = false;
    for (const AVPixelFormat* f = formats; *f != AV_PIX_FMT_NONE; ++f)
      bgr0 |= *f == AV_PIX_FMT_BGR0;
    if (!bgr0)
      pixelFormat = avcodec_find_best_pix_fmt_of_list(formats, AV_PIX_FMT_BGR0, 0, nullptr);
  }

  s.sourceTimeBase = AVRational{timeBase.num, timeBase.den};
  const AVRational rate{frameRate.num, frameRate.den};
  // Keep the source's time base where the encoder takes it; some encoders
  // only take the inverse frame rate.
  for (const AVRational tb : {s.sourceTimeBase, av_inv_q(rate)}) {
    // Each attempt starts from a new context, as one that failed to open is not to be reused. In
    // the first round this frees null, which does nothing.
    avcodec_free_context(&s.encoder);
    s.encoder = avcodec_alloc_context3(codec);
    s.encoder->width = width;
    s.encoder->height = height;
    s.encoder->pix_fmt = pixelFormat;
    s.encoder->time_base = tb;
    s.encoder->framerate = rate;
    s.encoder->sample_aspect_ratio = AVRational{1, 1};
    s.encoder->thread_count = 0;
    // Such containers keep the codec's headers once at the front, not in the packets. The encoder
    // has to know before it is opened.
    if (s.format->oformat->flags & AVFMT_GLOBALHEADER) {
      s.encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    AVDictionary* options = nullptr;
    if (codecId == AV_CODEC_ID_FFV1) {
      av_dict_set(&options, "level", "3", 0);
      av_dict_set(&options, "slices", "12", 0);
      av_dict_set(&options, "slicecrc", "1", 0);
    }
    const int opened = avcodec_open2(s.encoder, codec, &options);
    av_dict_free(&options);
    if (opened >= 0) break;
    // Only a failure with the inverse frame rate is final. A source time base of 1/25 at 25 fps
    // already equals it and throws in the first round; 1/1000 goes on to the second.
    if (tb.num == rate.den && tb.den == rate.num) {
      check(opened, formatName, std::string("cannot open encoder ") + codec->name + ": ");
    }
  }

  s.stream = avformat_new_stream(s.format, nullptr);
  if (!s.stream) throw ToolError(formatName, "cannot add a video stream");
  s.stream->time_base = s.encoder->time_base;
  s.stream->avg_frame_rate = rate;
  // Copied after the encoder is opened, because opening fills in the headers the container needs,
  // and before avformat_write_header, which reads them.
  check(avcodec_parameters_from_context(s.stream->codecpar, s.encoder), formatName, "");
  check(avio_open(&s.format->pb, path.c_str(), AVIO_FLAG_WRITE), formatName, "");
  check(avformat_write_header(s.format, nullptr), formatName, "cannot write header: ");

  s.frame->format = pixelFormat;
  s.frame->width = width;
  s.frame->height = height;
  // Allocates from the format and size set just above, so those must come first.
  check(av_frame_get_buffer(s.frame, 0), formatName, "");
}

VideoWriter::~VideoWriter() = default;

void VideoWriter::write(const Frame& frame) {
  State& s = *state_;
  // The encoder may still hold a reference to the previous picture; this gives the frame a buffer
  // of its own, so that picture is not overwritten.
  check(av_frame_make_writable(s.frame), s.path, "");
  const uint8_t* planes[4] = {reinterpret_cast<const uint8_t*>(frame.pixels.data()), nullptr,
                              nullptr, nullptr};
  const int pitches[4] = {static_cast<int>(frame.w * sizeof(Pixel)), 0, 0, 0};
  if (s.frame->format == AV_PIX_FMT_BGR0) {
    av_image_copy_plane(s.frame->data[0], s.frame->linesize[0], planes[0], pitches[0], pitches[0],
                        frame.h);
  } else {
    s.sws = sws_getCachedContext(s.sws, frame.w, frame.h, AV_PIX_FMT_BGR0, s.frame->width,
                                 s.frame->height, static_cast<AVPixelFormat>(s.frame->format),
                                 SWS_BICUBIC | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
    if (!s.sws) throw ToolError(s.path, "cannot convert frames for the encoder");
    sws_scale(s.sws, planes, pitches, 0, frame.h, s.frame->data, s.frame->linesize);
  }
  // A frame at 40 in 1/1000 s becomes 1 when the encoder counts in 1/25 s.
  s.frame->pts = av_rescale_q(frame.pts, s.sourceTimeBase, s.encoder->time_base);
  check(avcodec_send_frame(s.encoder, s.frame), s.path, "cannot encode: ");
  s.drain();
}

// To be called once, after the last frame. The null frame flushes the encoder, the trailer may
// only follow the last packet, and closing comes last, where an error in writing buffered bytes
// can still be reported.
void VideoWriter::finish() {
  State& s = *state_;
  check(avcodec_send_frame(s.encoder, nullptr), s.path, "cannot encode: ");
  s.drain();
  check(av_write_trailer(s.format), s.path, "cannot write: ");
  check(avio_closep(&s.format->pb), s.path, "cannot write: ");
}

std::string VideoWriter::codecName() const {
  return state_->encoder->codec->name;
}

}  // namespace kelbrin::tool
