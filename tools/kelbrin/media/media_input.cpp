#include "tools/kelbrin/media/media_input.h"

#include <sys/stat.h>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cstring>

#include "tools/kelbrin/base/file_names.h"

#include "tools/kelbrin/media/pixel_formats.h"
#include "tools/kelbrin/media/thread_budget.h"

namespace kelbrin::tool {

namespace {

// A jump this large in a format whose timestamps may restart (MPEG-TS) is a
// discontinuity; so is any step back of more than a tenth of a second.
constexpr int64_t kJump = 10 * int64_t{AV_TIME_BASE};
constexpr int64_t kStepBack = AV_TIME_BASE / 10;
// A gap longer than this is a pause in the source, not frames the decoder lost.
constexpr int64_t kLongestLoss = 10 * int64_t{AV_TIME_BASE};
// A decoder that refuses this many frames in a row without making one is
// not going to recover.
constexpr int kMaxConsecutiveErrors = 1000;
constexpr int64_t kChangeNotices = 5;
// A DVD's VOBs are one stream cut into files: joined, they are read whole.
constexpr const char* kJoinVobs =
    "; a DVD's VOBs join as they are: cat VTS_01_*.VOB | kelbrin - ...";

// Protocols that reach no local file: a pipe, and network streams (and the
// encryption HLS wraps their segments in). Anything the input opens,
// playlists' segments included, must be one of these; a local file opens
// only files.
constexpr const char* kStreamProtocols =
    "pipe,http,https,tcp,tls,udp,udplite,rtp,rtmp,rtmps,rtmpt,rtmpts,rtmpe,rtmpte,rtsp,srt,"
    "ftp,sftp,mmsh,mmst,httpproxy,crypto";

bool isStreamProtocol(const std::string& protocol) {
  const std::string list = std::string(",") + kStreamProtocols + ",";
  return protocol != "crypto" && list.find("," + protocol + ",") != std::string::npos;
}

// Demuxers that read other files the input names: those files would not be
// checked against what the run writes, which could replace one of them.
bool readsOtherFiles(const char* demuxer) {
  for (const char* name : {"concat", "hls", "dash", "imf", "webm_dash_manifest"}) {
    if (std::strcmp(demuxer, name) == 0) return true;
  }
  return false;
}

std::string pictureText(AVPixelFormat format, int w, int h) {
  const char* name = av_get_pix_fmt_name(format);
  return std::to_string(w) + "x" + std::to_string(h) + " " + (name ? name : "?");
}

}  // namespace

struct InputFile::StreamClock {
  bool seen = false;
  int64_t offset = 0;                // what this stream's timestamps get
  int64_t nextDts = AV_NOPTS_VALUE;  // expected next DTS, after the offset
  int64_t lastDts = AV_NOPTS_VALUE;
};

InputFile::InputFile(const std::string& path, NoticeFn notice, AVIOInterruptCB interrupt,
                     bool standardInput)
    : path_(path),
      standardInput_(standardInput),
      notice_(std::move(notice)),
      packet_(allocPacket()) {
  try {
    open(interrupt);
  } catch (...) {
    // No destructor runs for a constructor that throws.
    avcodec_free_context(&decoder_);
    avformat_close_input(&format_);
    throw;
  }
}

void InputFile::open(AVIOInterruptCB interrupt) {
  const std::string& path = path_;
  silenceLibraries();
  format_ = avformat_alloc_context();
  if (!format_) throw std::bad_alloc();
  format_->interrupt_callback = interrupt;
  // A file that exists is opened as a file, whatever its name looks like
  // ("a:b/c.mkv" is no protocol), and may open only files; a stream may open
  // no local file at all. Protocols that read other data (concat:, cache:,
  // subfile: ...) are not taken: what they read could be what the run
  // replaces.
  const std::string local = localFileName(path);
  struct stat st {};
  const bool isFile = !standardInput_ && ::stat(local.c_str(), &st) == 0;
  const char* protocol = standardInput_ ? "pipe"
                         : isFile       ? "file"
                                        : avio_find_protocol_name(path.c_str());
  if (protocol && std::strcmp(protocol, "file") != 0 && !isStreamProtocol(protocol)) {
    throw ToolError(path, std::string("the ") + protocol +
                              " protocol is not read: what it reads through is not checked "
                              "against the files the run writes; give the file itself" +
                              (std::strcmp(protocol, "concat") == 0 ? kJoinVobs : ""));
  }
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist",
              protocol && std::strcmp(protocol, "file") == 0 ? "file" : kStreamProtocols, 0);
  const std::string url = standardInput_ ? "pipe:0" : isFile ? localFileUrl(local) : path;
  // On failure avformat_open_input frees the context.
  const int opened = avformat_open_input(&format_, url.c_str(), nullptr, &options);
  av_dict_free(&options);
  if (opened == AVERROR_EXIT) throw ToolError("", "interrupted");
  check(opened, path, "");
  if (isFile && readsOtherFiles(format_->iformat->name)) {
    throw ToolError(path,
                    std::string("a ") + format_->iformat->name +
                        " list names other files, which are not checked against the "
                        "files the run writes: join them into one file first (ffmpeg -f "
                        "concat -safe 0 -i LIST -c copy joined.mkv)" +
                        (std::strcmp(format_->iformat->name, "concat") == 0 ? kJoinVobs : ""));
  }
  const int info = avformat_find_stream_info(format_, nullptr);
  if (info == AVERROR_EXIT) throw ToolError("", "interrupted");
  check(info, path, "cannot read stream info: ");
  for (unsigned i = 0; i < format_->nb_streams && !stream_; ++i) {
    AVStream* candidate = format_->streams[i];
    if (candidate->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
        !(candidate->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
      stream_ = candidate;
    }
  }
  if (!stream_) throw ToolError(path, "no video stream");
  deliverPackets({});

  const AVCodec* codec = avcodec_find_decoder(stream_->codecpar->codec_id);
  if (!codec) throw ToolError(path, "no decoder for its video stream");
  decoder_ = avcodec_alloc_context3(codec);
  if (!decoder_) throw std::bad_alloc();
  check(avcodec_parameters_to_context(decoder_, stream_->codecpar), path, "");
  decoder_->pkt_timebase = stream_->time_base;
  decoder_->thread_count = codecThreads();
  countLoggedErrors(decoder_, &loggedErrors_);
  const int decoderOpened = avcodec_open2(decoder_, codec, nullptr);
  if (decoderOpened < 0) {
    throw ToolError(path, "cannot open decoder: " + openErrorText(decoderOpened));
  }
  if (decoder_->width <= 0 || decoder_->height <= 0) {
    throw ToolError(path, "video stream has no picture size");
  }

  discontinuous_ = format_->iformat->flags & AVFMT_TS_DISCONT;
  if (format_->start_time != AV_NOPTS_VALUE) initialOffset_ = -format_->start_time;
  offset_ = initialOffset_;
  clocks_.resize(format_->nb_streams);
}

InputFile::~InputFile() {
  avcodec_free_context(&decoder_);
  avformat_close_input(&format_);
}

void InputFile::deliverPackets(const std::vector<bool>& streams) {
  delivered_.assign(format_->nb_streams, false);
  for (unsigned i = 0; i < format_->nb_streams; ++i) {
    AVStream* s = format_->streams[i];
    delivered_[i] = s != stream_ && i < streams.size() && streams[i];
    s->discard = s == stream_ || delivered_[i] ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  }
}

AVRational InputFile::timeBase() const {
  return stream_->time_base;
}

AVRational InputFile::frameRate() const {
  AVRational rate = av_guess_frame_rate(format_, stream_, nullptr);
  if (rate.num <= 0 || rate.den <= 0) rate = AVRational{25, 1};
  return rate;
}

int64_t InputFile::frameCountHint() const {
  if (stream_->nb_frames > 0) return stream_->nb_frames;
  const AVRational period = av_inv_q(frameRate());
  if (stream_->duration > 0) return av_rescale_q(stream_->duration, stream_->time_base, period);
  if (format_->duration > 0) return av_rescale_q(format_->duration, AV_TIME_BASE_Q, period);
  return 0;
}

const AVFormatContext* InputFile::container() const {
  return format_;
}

const AVStream* InputFile::videoStream() const {
  return stream_;
}

bool InputFile::next(MediaItem& item) {
  while (ready_.empty()) {
    if (finished_ && holding_) {
      releaseHeld(0);
      continue;
    }
    if (finished_) return false;
    if (!decoded()) readPacket();
  }
  item = std::move(ready_.front());
  ready_.pop_front();
  return true;
}

bool InputFile::decoded() {
  FramePtr frame = allocFrame();
  const int got = avcodec_receive_frame(decoder_, frame.get());
  if (got == 0) {
    consecutiveErrors_ = 0;
    takeFrame(std::move(frame));
    return true;
  }
  if (got == AVERROR(EAGAIN)) return false;
  if (got == AVERROR_EOF) {
    finished_ = true;
    return true;
  }
  if (got == AVERROR(ENOMEM)) check(got, path_, "cannot decode: ");
  // A frame the decoder could not make, as FFmpeg goes on without it; the
  // next frame's timestamp tells that it is missing.
  ++report_.decodeErrors;
  errorsSeen_ = loggedErrors_.count.load();
  if (++consecutiveErrors_ > kMaxConsecutiveErrors) check(got, path_, "cannot decode: ");
  return true;
}

void InputFile::flushDecoder() {
  const int flushed = avcodec_send_packet(decoder_, nullptr);
  if (flushed >= 0 || flushed == AVERROR_EOF) {
    flushing_ = false;
  } else if (flushed == AVERROR(ENOMEM)) {
    check(flushed, path_, "cannot decode: ");
  } else if (flushed != AVERROR(EAGAIN)) {
    // An error of an earlier packet, which a decoder working on several
    // frames at once reports late: counted, and the end sent again, so that
    // the frames still inside it come out.
    ++report_.decodeErrors;
    errorsSeen_ = loggedErrors_.count.load();
    if (++consecutiveErrors_ > kMaxConsecutiveErrors) {
      flushing_ = false;
      finished_ = true;
    }
  }
}

void InputFile::readPacket() {
  if (drained_) {
    if (flushing_) {
      flushDecoder();
    } else {
      finished_ = true;  // the decoder was flushed and has nothing left
    }
    return;
  }
  const int read = av_read_frame(format_, packet_.get());
  if (read < 0) {
    if (read == AVERROR_EXIT) throw ToolError("", "interrupted");
    if (read != AVERROR_EOF) {
      notice_(path_, "cannot read on (" + errorText(read) + "); the rest of the file is left out");
    }
    drained_ = true;
    flushing_ = true;
    flushDecoder();
    return;
  }
  const int index = packet_->stream_index;
  const bool video = index == stream_->index;
  if (index < 0 || static_cast<size_t>(index) >= delivered_.size() ||
      (!video && !delivered_[index])) {
    av_packet_unref(packet_.get());
    return;
  }
  mendTimestamps(packet_.get());
  if (!video) {
    MediaItem item;
    item.kind = MediaItem::Kind::kPacket;
    item.packet = allocPacket();
    av_packet_move_ref(item.packet.get(), packet_.get());
    ready_.push_back(std::move(item));
    return;
  }
  const int sent = avcodec_send_packet(decoder_, packet_.get());
  av_packet_unref(packet_.get());
  if (sent == AVERROR(ENOMEM)) check(sent, path_, "cannot decode: ");
  // A damaged packet loses its frame; the decoder goes on, as FFmpeg's does.
  if (sent < 0) {
    ++report_.decodeErrors;
    errorsSeen_ = loggedErrors_.count.load();
  }
}

void InputFile::mendTimestamps(AVPacket* packet) {
  const AVStream* s = format_->streams[packet->stream_index];
  StreamClock& clock = clocks_[packet->stream_index];
  if (!clock.seen) {
    clock.seen = true;
    clock.offset = offset_;
  }
  if (packet->dts == AV_NOPTS_VALUE) {
    if (packet->pts != AV_NOPTS_VALUE) {
      packet->pts += av_rescale_q(clock.offset, AV_TIME_BASE_Q, s->time_base);
    }
    return;
  }
  const int64_t raw = av_rescale_q(packet->dts, s->time_base, AV_TIME_BASE_Q);
  auto broken = [&](int64_t dts) {
    if (clock.nextDts == AV_NOPTS_VALUE) return false;
    const int64_t delta = dts - clock.nextDts;
    return delta < -kJump || delta > kJump || dts + kStepBack < clock.lastDts;
  };
  if (discontinuous_ && broken(raw + clock.offset)) {
    if (offset_ != clock.offset && !broken(raw + offset_)) {
      // Another stream met the discontinuity first.
      clock.offset = offset_;
    } else {
      // Continue where this stream left off, and so do all the others.
      offset_ = clock.nextDts - raw;
      clock.offset = offset_;
    }
  }
  const int64_t shift = av_rescale_q(clock.offset, AV_TIME_BASE_Q, s->time_base);
  packet->dts += shift;
  if (packet->pts != AV_NOPTS_VALUE) packet->pts += shift;

  const int64_t dts = raw + clock.offset;
  int64_t duration = av_rescale_q(packet->duration, s->time_base, AV_TIME_BASE_Q);
  if (duration <= 0 && s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
    duration = av_rescale_q(1, av_inv_q(frameRate()), AV_TIME_BASE_Q);
  } else if (duration <= 0 && s->codecpar->codec_type == AVMEDIA_TYPE_AUDIO &&
             s->codecpar->sample_rate > 0) {
    duration = av_rescale(s->codecpar->frame_size, AV_TIME_BASE, s->codecpar->sample_rate);
  }
  clock.lastDts = clock.lastDts == AV_NOPTS_VALUE ? dts : std::max(clock.lastDts, dts);
  clock.nextDts = dts + std::max<int64_t>(duration, 0);
}

void InputFile::countDamage(const AVFrame* frame) {
  // Damage the decoder concealed shows as a mark on the frame, or only as
  // errors it logged without refusing anything (since the last frame: near
  // this one, as a decoder working on several frames at once logs for the
  // one it is working on). Each count alone is the least there was.
  const int64_t logged = loggedErrors_.count.load();
  if (logged > errorsSeen_) ++framesAfterLoggedErrors_;
  errorsSeen_ = logged;
  if (frame->decode_error_flags != 0 || (frame->flags & AV_FRAME_FLAG_CORRUPT)) ++markedFrames_;
  report_.damagedFrames = std::max(markedFrames_, framesAfterLoggedErrors_);
}

bool InputFile::placeInTime(const AVFrame* frame, int64_t& pts, Held& next) {
  const AVRational tb = stream_->time_base;
  const int64_t nominal = std::max<int64_t>(1, av_rescale_q(1, av_inv_q(frameRate()), tb));
  const int64_t step = std::max(lastDuration_, nominal);
  pts = frame->best_effort_timestamp;
  if (pts == AV_NOPTS_VALUE) pts = lastPts_ == AV_NOPTS_VALUE ? 0 : lastPts_ + step;
  if (lastPts_ != AV_NOPTS_VALUE && pts <= lastPts_) {
    if (!discontinuous_) {
      // A time already passed, after mending: in a file with an index (a
      // damaged one gives such frames) it is no new frame of the video.
      ++report_.repeatedFrames;
      return false;
    }
    // Where streams are joined (MPEG-TS, MPEG-PS), reordered frames about a
    // join can step back a frame or two: they follow the one before.
    pts = lastPts_ + 1;
  }
  // How many frame durations the gap from the last frame spans: 1 in step,
  // more where frames are missing, or where the frame rate changes.
  next.previousPts = lastPts_;
  if (lastPts_ != AV_NOPTS_VALUE) {
    next.gap = pts - lastPts_;
    next.spanned = (next.gap + step / 2) / step;
  }
  releaseHeld(next.spanned);
  lastPts_ = pts;
  lastDuration_ = std::max<int64_t>(frameDuration(frame), 0);
  return true;
}

bool InputFile::notePicture(const AVFrame* frame) {
  const auto format = static_cast<AVPixelFormat>(frame->format);
  bool afterChange = false;
  if (!haveFirst_) {
    haveFirst_ = true;
    format_out_ = nearestComposable(format);
    w_ = frame->width;
    h_ = frame->height;
    matrix_ = effectiveMatrix(frame);
    fullRange_ = isFullRange(frame);
    if (format_out_ != format) {
      notice_(path_, std::string(av_get_pix_fmt_name(format)) + " frames are converted to " +
                         av_get_pix_fmt_name(format_out_) + " to be worked on");
    }
  } else if (format != nativeFormat_ || frame->width != nativeW_ || frame->height != nativeH_) {
    afterChange = true;
    ++report_.changes;
    // A change met before (two recordings taking turns) is not told again.
    const std::string pair = pictureText(nativeFormat_, nativeW_, nativeH_) + " " +
                             pictureText(format, frame->width, frame->height);
    const bool told =
        std::find(toldChanges_.begin(), toldChanges_.end(), pair) != toldChanges_.end();
    if (!told && static_cast<int64_t>(toldChanges_.size()) < kChangeNotices) {
      toldChanges_.push_back(pair);
      const bool resized = frame->width != w_ || frame->height != h_;
      const bool reformatted = format != format_out_;
      const std::string change = "frame " + std::to_string(framesOut_) +
                                 ": the picture changes from " +
                                 pictureText(nativeFormat_, nativeW_, nativeH_) + " to " +
                                 pictureText(format, frame->width, frame->height);
      const char* what = resized && reformatted ? "scaled and converted"
                         : resized              ? "scaled"
                                                : "converted";
      notice_(path_, resized || reformatted ? change + "; it is " + what + " to the first, " +
                                                  pictureText(format_out_, w_, h_)
                                            : change + ", the first's again");
    }
  }
  nativeFormat_ = format;
  nativeW_ = frame->width;
  nativeH_ = frame->height;
  return afterChange;
}

FramePtr InputFile::workingFrame(FramePtr frame) {
  const auto format = static_cast<AVPixelFormat>(frame->format);
  if (frame->width == w_ && frame->height == h_ && format_out_ == littleEndianTwin(format)) {
    frame = byteSwapped(frame.get(), format_out_, swapPool_, path_);
  } else if (frame->width == w_ && frame->height == h_ && format_out_ == exactExpansionOf(format)) {
    frame = expandedExactly(frame.get(), format_out_, swapPool_, path_);
  } else if (format != format_out_ || frame->width != w_ || frame->height != h_) {
    frame = converter_.convert(frame.get(), format_out_, w_, h_, ColourTarget{matrix_, fullRange_},
                               path_);
  }
  return frame;
}

void InputFile::takeFrame(FramePtr frame) {
  clearUnknownColourTags(frame.get());
  countDamage(frame.get());
  int64_t pts = 0;
  Held next;
  if (!placeInTime(frame.get(), pts, next)) return;
  next.item.afterChange = notePicture(frame.get());
  next.item.frame = workingFrame(std::move(frame));
  next.item.pts = pts;
  held_ = std::move(next);
  holding_ = true;
}

void InputFile::releaseHeld(int64_t nextSpanned) {
  if (!holding_) return;
  holding_ = false;
  Held& held = held_;
  // Frames missing before the held one: as many as its gap holds frame
  // durations, less itself. A gap of several is a loss only where the
  // frames on either side keep the step (or there are none): where the
  // gaps stay long, the frame rate changed and nothing was lost.
  const int64_t longest = av_rescale_q(kLongestLoss, AV_TIME_BASE_Q, stream_->time_base);
  if (held.spanned >= 2 && held.gap <= longest && previousSpanned_ <= 1 && nextSpanned <= 1) {
    for (int64_t i = 1; i < held.spanned; ++i) {
      MediaItem lost;
      lost.pts = held.previousPts + held.gap * i / held.spanned;
      ready_.push_back(std::move(lost));
      ++framesOut_;
    }
  }
  previousSpanned_ = held.spanned;
  ready_.push_back(std::move(held.item));
  ++framesOut_;
}

}  // namespace kelbrin::tool
