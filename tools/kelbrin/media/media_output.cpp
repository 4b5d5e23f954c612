/*
 * Writes the output: the video is encoded from decoded frames, the other input streams are copied
 * as packets, re-encoded if they are audio the container cannot hold, or left out. The constructor
 * settles the container, the encoder and the fate of the input streams. The first writeVideo call
 * opens the encoder from its frame, then the file, and writes the header; packets that arrive
 * earlier wait in a queue. Encoded video and routed packets meet in mux, which converts their
 * times and keeps decoding times in order per stream. finish empties the encoders and writes the
 * trailer, so it comes after the last frame and packet.
 */
#include "tools/kelbrin/media/media_output.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "tools/kelbrin/media/audio_transcoder.h"
#include "tools/kelbrin/media/encoder_choice.h"
#include "tools/kelbrin/media/pixel_formats.h"
#include "tools/kelbrin/media/stream_copy.h"
#include "tools/kelbrin/media/video_encoder.h"

namespace kelbrin::tool {

namespace {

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

// Names are compared whole. That works for output formats, which carry a single name each, unlike
// input formats, whose name may be a comma-separated list.
bool formatNamed(const AVOutputFormat* format, std::initializer_list<const char*> names) {
  for (const char* n : names) {
    if (std::strcmp(format->name, n) == 0) return true;
  }
  return false;
}

// Whether a format writes chapters, and the file's own tags (its title):
// MPEG streams, AVI and Ogg drop them without a word.
bool holdsChapters(const AVOutputFormat* format) {
  return isMatroska(format) || formatNamed(format, {"webm", "mp4", "mov", "ipod", "3gp", "3g2",
                                                    "psp", "ismv", "f4v", "nut", "ffmetadata"});
}
// Listed the other way round from holdsChapters: a format not named here counts as holding tags,
// so nothing is announced for it, while one missing from the chapter list counts as losing them.
bool holdsFileTags(const AVOutputFormat* format) {
  return !formatNamed(format, {"mpeg", "vob", "dvd", "svcd", "vcd", "mpegts", "ogg", "ogv"});
}

// Whether the colour tags (primaries, transfer, matrix) reach the file: in
// the container (Matroska, MP4) or in the encoder's own stream.
bool holdsColour(const AVOutputFormat* format, const AVCodec* codec) {
  if (isMatroska(format) || formatNamed(format, {"webm", "mp4", "mov", "ipod", "3gp", "3g2"})) {
    return true;
  }
  // Reached when the container is not known to carry the tags, so the encoder's own stream has to.
  // FFV1 in AVI, for example, matches neither list and gives false.
  for (const char* writes : {"mpeg2video", "mpeg1video", "libx264", "libx264rgb", "libx265",
                             "libvpx-vp9", "libaom-av1", "libsvtav1", "librav1e"}) {
    if (std::strcmp(codec->name, writes) == 0) return true;
  }
  return false;
}

}  // namespace

struct OutputFile::State {
  std::string path, name;
  OutputChoices choices;
  NoticeFn notice;
  AVIOInterruptCB interrupt{nullptr, nullptr};
  AVFormatContext* out = nullptr;
  // Borrowed from the source, like inVideo, and not freed here. Routing a packet reads its
  // stream's time base through this pointer, so the source's container must stay open until the
  // last packet is written. Null when the source has no container.
  const AVFormatContext* in = nullptr;
  const AVStream* inVideo = nullptr;
  AVRational sourceTimeBase{1, 25};
  AVRational frameRate{25, 1};
  int64_t inputOffset = 0;

  const AVCodec* codec = nullptr;
  // Null until the first frame arrives; writeVideo and finish test it to tell whether any video
  // has come.
  AVCodecContext* enc = nullptr;
  AVStream* video = nullptr;
  AVPixelFormat encFormat = AV_PIX_FMT_NONE;
  AVFieldOrder fieldOrder = AV_FIELD_PROGRESSIVE;  // the video stream's tag
  ColourTarget target;
  FrameConverter converter;
  int64_t lastVideoPts = AV_NOPTS_VALUE;
  // The first frame's time below one tick of an encoder that counts in
  // frames (source time base): the frames are counted from it, and it is
  // added back to every packet, so the video keeps its offset to the other
  // streams where the container's time base can hold it.
  int64_t subTick = AV_NOPTS_VALUE;
  // Compared in finish, once the encoder is empty, to find frames it left out.
  int64_t framesSent = 0, packetsWritten = 0;

  struct Route {
    AVStream* stream = nullptr;  // null: not in the output
    std::unique_ptr<AudioTranscoder> transcoder;
    bool attachedPicture = false;
  };
  // The video's own entry stays empty, since its packets come from the encoder and not from the
  // input.
  std::vector<Route> routes;     // by input stream index
  std::vector<int64_t> lastDts;  // by output stream index
  std::vector<PacketPtr> early;  // packets that came before the header could be written
  bool headerWritten = false;
  std::vector<std::string> lines;
  PacketPtr packet = allocPacket();

  ~State() {
    // The transcoders were built with `out`, so they are destroyed while it still exists.
    avcodec_free_context(&enc);
    routes.clear();
    if (out) {
      // Closes the file when a run ends before finish does. After a complete run avio_closep has
      // already set pb to null, so it is not closed twice.
      if (out->pb && !(out->oformat->flags & AVFMT_NOFILE)) avio_closep(&out->pb);
      avformat_free_context(out);
    }
  }

  void planStreams();
  void openVideo(const AVFrame* first);
  void writeHeader();
  void route(PacketPtr packet);
  // `shift` (in source time base) is added to the packet's times.
  void mux(AVPacket* packet, AVStream* stream, AVRational from, int64_t shift = 0);
  void drainVideo();
};

void OutputFile::State::planStreams() {
  // WebM writes no attachments, though it takes the stream.
  const bool matroska = isMatroska(out->oformat);
  // Without an input container the table is empty, and route drops whatever it is given.
  routes.resize(in ? in->nb_streams : 0);
  // Streams that meet the same fate are named in one notice.
  struct Fate {
    std::string media, codec, what;  // "subtitles", "subrip", "left out"
    std::vector<unsigned> streams;
  };
  std::vector<Fate> fates;
  const std::string cannot = std::string("the ") + out->oformat->name + " format cannot hold";
  // Adds stream `i` to the entry with the same media, codec and outcome, or starts a new one.
  // Entries keep the order in which their first stream was met.
  const auto befall = [&](const AVCodecParameters* par, unsigned i, const std::string& what) {
    const std::string media = mediaName(par->codec_type), codec = codecText(par->codec_id);
    for (Fate& f : fates) {
      if (f.media == media && f.codec == codec && f.what == what) {
        f.streams.push_back(i);
        return;
      }
    }
    fates.push_back({media, codec, what, {i}});
  };
  for (unsigned i = 0; in && i < in->nb_streams; ++i) {
    const AVStream* s = in->streams[i];
    if (s == inVideo) continue;
    const AVCodecParameters* par = s->codecpar;
    const std::string what = std::string(mediaName(par->codec_type)) + " stream " +
                             std::to_string(i) + " (" + codecText(par->codec_id) + ")";
    // Streams the user switched off get a report line but no notice, as the choice was theirs.
    // Attachments and further video streams have no switch here.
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
    // These two lines overrule canHold: attachments go by the container alone, and a stream of
    // unknown type is not copied whatever the answer was.
    if (par->codec_type == AVMEDIA_TYPE_ATTACHMENT) copy = matroska;
    if (par->codec_type == AVMEDIA_TYPE_UNKNOWN) copy = false;
    Route& r = routes[i];
    if (copy) {
      r.stream = avformat_new_stream(out, nullptr);
      if (!r.stream) throw std::bad_alloc();
      check(avcodec_parameters_copy(r.stream->codecpar, par), name, "");
      // The tag belongs to the source container and may mean nothing in this one; zero lets the
      // muxer pick its own.
      r.stream->codecpar->codec_tag = 0;
      // A wish only: the muxer may set another time base when the header is written, which is why
      // mux reads it from the stream for every packet.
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
    const std::string reason = cannot + " it";
    // Audio is the only kind with a second chance by re-encoding; other streams that cannot be
    // copied are left out.
    const AVCodec* encoder =
        par->codec_type == AVMEDIA_TYPE_AUDIO ? audioEncoderFor(out->oformat, s, name) : nullptr;
    if (!encoder) {
      lines.push_back(what + ": left out: " + reason);
      befall(par, i, "left out");
      continue;
    }
    // A transcoder that cannot be set up costs this stream, not the run. The output stream is
    // added only after this succeeds, so a failure leaves no empty stream in the file. The error
    // text may differ from stream to stream, so the notice is given at once and not grouped.
    try {
      r.transcoder = std::make_unique<AudioTranscoder>(s, encoder, out, name);
    } catch (const ToolError& e) {
      lines.push_back(what + ": left out: " + reason + ", and " + e.what());
      if (!choices.quiet) notice(name, what + " is left out: " + reason + ", and " + e.what());
      continue;
    }
    r.stream = avformat_new_stream(out, nullptr);
    if (!r.stream) throw std::bad_alloc();
    // Taken from the encoder and not from the input, as the stream will hold the encoder's
    // packets, timed in its time base.
    check(avcodec_parameters_from_context(r.stream->codecpar, r.transcoder->encoder()), name, "");
    r.stream->time_base = r.transcoder->encoder()->time_base;
    r.stream->disposition = s->disposition;
    copyTags(&r.stream->metadata, s->metadata);
    const std::string& channels = r.transcoder->channelChange();
    const std::string as = std::string(encoder->name) + (channels.empty() ? "" : ", " + channels);
    lines.push_back(what + ": re-encoded as " + as + " (" + reason + ")");
    befall(par, i, "re-encoded as " + as);
  }
  // Quiet silences the notices only; the report lines are already gathered.
  if (choices.quiet) return;
  for (const Fate& f : fates) {
    const size_t n = f.streams.size();
    std::string list;
    for (size_t k = 0; k < n; ++k) {
      // Joins the numbers as in a sentence: streams 2, 3 and 5 give "2, 3 and 5", two streams give
      // "2 and 3", one gives its number alone.
      list += (k == 0 ? "" : k + 1 == n ? " and " : ", ") + std::to_string(f.streams[k]);
    }
    notice(name, f.media + (n == 1 ? " stream " : " streams ") + list + " (" + f.codec + ") " +
                     (n == 1 ? "is " : "are ") + f.what + ": " + cannot +
                     (n == 1 ? " it" : " them"));
  }
}

// Settles what can be known before a frame is seen. The output file is not opened yet, so an
// unknown file extension or a bad encoder option ends the run without touching it.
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
  s.codec = chooseVideoEncoder(s.out->oformat, choices.codec, name);
  const std::string optionsProblem = encoderOptionsProblem(s.codec, choices.encoderOptions);
  if (!optionsProblem.empty()) throw ToolError(name, optionsProblem);
  // The video is the first stream; its parameters come with the first frame.
  s.video = avformat_new_stream(s.out, nullptr);
  // Added before planStreams so that the video has index 0. It stays without parameters until
  // openVideo, and the header must not be written before then.
  if (!s.video) throw std::bad_alloc();
  s.planStreams();
  // Sized once all output streams exist; mux indexes it by output stream without a check, so no
  // stream may be added later.
  s.lastDts.assign(s.out->nb_streams, AV_NOPTS_VALUE);
  if (s.in && !choices.quiet) {
    const std::string cannot =
        std::string(": the ") + s.out->oformat->name + " format cannot hold ";
    if (s.in->nb_chapters > 0 && !holdsChapters(s.out->oformat)) {
      s.notice(name, "the " + std::to_string(s.in->nb_chapters) +
                         (s.in->nb_chapters == 1 ? " chapter is" : " chapters are") + " left out" +
                         cannot + "chapters");
    }
    AVDictionary* tags = nullptr;
    // A scratch copy made the same way as the real one below, so that the count is of the tags
    // that would be carried over.
    copyTags(&tags, s.in->metadata);
    if (av_dict_count(tags) > 0 && !holdsFileTags(s.out->oformat)) {
      const bool title = av_dict_get(tags, "title", nullptr, 0) != nullptr;
      s.notice(name, std::string(title ? "the title and the file's other tags are"
                                       : "the file's tags are") +
                         " left out" + cannot + "them");
    }
    av_dict_free(&tags);
  }
  if (s.in) {
    copyTags(&s.out->metadata, s.in->metadata);
    // Chapters, on the output's time line.
    for (unsigned i = 0; i < s.in->nb_chapters; ++i) {
      const AVChapter* c = s.in->chapters[i];
      // The input's offset is in microseconds and each chapter has its own time base. With an
      // offset of -1400000 and a base of 1/1000 the shift is -1400: a chapter from 1000 to 5000
      // becomes 0 to 3600, its start held at zero. One that ends before zero shrinks to an empty
      // chapter at 0.
      const int64_t shift = av_rescale_q(s.inputOffset, AV_TIME_BASE_Q, c->time_base);
      // Allocated with FFmpeg's allocator because the output context frees its chapters itself.
      AVChapter* copy = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
      if (!copy) throw std::bad_alloc();
      copy->id = c->id;
      copy->time_base = c->time_base;
      copy->start = std::max<int64_t>(0, c->start + shift);
      copy->end = std::max<int64_t>(copy->start, c->end + shift);
      av_dict_copy(&copy->metadata, c->metadata, 0);
      // A failed add leaves the array as it was and the chapter ours, so it is freed by hand
      // before the throw.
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

// Indexed by input stream. True means the packets are wanted, so re-encoded audio counts too; the
// main video's entry is false.
std::vector<bool> OutputFile::copiedStreams() const {
  std::vector<bool> streams(state_->routes.size());
  for (size_t i = 0; i < streams.size(); ++i) streams[i] = state_->routes[i].stream != nullptr;
  return streams;
}

// Waits for the first frame because the pixel format, colour tags, pixel shape and field order are
// taken from it. It ends by writing the header, which needs the opened encoder's parameters.
void OutputFile::State::openVideo(const AVFrame* first) {
  const EncoderPicture picture =
      chooseEncoderPicture(codec, choices.encoderOptions, first, isForPlayers(out->oformat));
  encFormat = picture.format;
  target = picture.target;
  if (!picture.conversion.empty() && !choices.quiet) notice(name, picture.conversion);
  // The matrix does not count when the encoder is given RGB, which has no use for one.
  const bool tagged = first->color_primaries != AVCOL_PRI_UNSPECIFIED ||
                      first->color_trc != AVCOL_TRC_UNSPECIFIED ||
                      (first->colorspace != AVCOL_SPC_UNSPECIFIED && !isRgb(picture.format));
  if (tagged && !holdsColour(out->oformat, codec) && !choices.quiet) {
    notice(name, std::string("the colour tags (primaries, transfer, matrix) are left out: the ") +
                     out->oformat->name + " format and " + codec->name + " cannot hold them");
  }
  AVRational sar = first->sample_aspect_ratio;
  // The frame's own pixel shape comes first, then what the container or stream says; if neither
  // gives a valid one, 0/1 stands for unknown.
  if (sar.num <= 0 && in && inVideo) {
    sar = av_guess_sample_aspect_ratio(const_cast<AVFormatContext*>(in),
                                       const_cast<AVStream*>(inVideo), nullptr);
  }
  if (sar.num <= 0 || sar.den <= 0) sar = AVRational{0, 1};

  VideoEncoderSetup setup;
  setup.codec = codec;
  setup.picture = picture;
  // FFV1 keeps any time base, so the source's timing exactly; other encoders
  // count in frames.
  setup.timeBase = codec->id == AV_CODEC_ID_FFV1 ? sourceTimeBase : av_inv_q(frameRate);
  setup.frameRate = frameRate;
  setup.sampleAspectRatio = sar;
  // Some containers want the codec's headers once, in the stream parameters, and not repeated in
  // the packets; the encoder has to know before it is opened.
  setup.globalHeader = out->oformat->flags & AVFMT_GLOBALHEADER;
  // The stream as a whole is tagged as its first frame: interlaced video left
  // as it came from the start, in the source's order; else progressive.
  if (tool::taggedInterlaced(first)) {
    // The source's order is used only if it names an interlaced one. If it is unknown or
    // progressive although the frame is interlaced, the frame's own flag decides between top first
    // and bottom first.
    const AVFieldOrder source = inVideo ? inVideo->codecpar->field_order : AV_FIELD_UNKNOWN;
    setup.fieldOrder = source != AV_FIELD_UNKNOWN && source != AV_FIELD_PROGRESSIVE ? source
                       : tool::taggedTopFieldFirst(first)                           ? AV_FIELD_TT
                                                                                    : AV_FIELD_BB;
  }
  fieldOrder = setup.fieldOrder;
  setup.options = choices.encoderOptions;
  setup.quiet = choices.quiet;
  enc = openVideoEncoder(setup, first, name);

  // Copied after opening, since the encoder fills in its headers and final settings only then.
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
    // The interrupt callback is passed on so that a blocked open or write can be stopped too.
    check(avio_open2(&out->pb, localFileUrl(path).c_str(), AVIO_FLAG_WRITE, &interrupt, nullptr),
          name, "");
  }
  // The muxer may replace the streams' time bases in this call, so packet times can be converted
  // to them only afterwards.
  check(avformat_write_header(out, nullptr), name, "cannot write header: ");
  // Set before the queued packets are sent on; otherwise route would put them straight back in the
  // queue.
  headerWritten = true;
  for (size_t i = 0; i < routes.size(); ++i) {
    const Route& r = routes[i];
    if (!r.attachedPicture || !r.stream || in->streams[i]->attached_pic.size <= 0) continue;
    PacketPtr picture = allocPacket();
    // A new reference, because mux changes the packet's times and stream index and gives its data
    // away; the source's picture stays as it was.
    check(av_packet_ref(picture.get(), &in->streams[i]->attached_pic), name, "");
    mux(picture.get(), r.stream, in->streams[i]->time_base);
  }
  std::vector<PacketPtr> early;
  early.swap(this->early);
  // Sent in order of arrival, each now taking the normal path through route, transcoder included.
  for (PacketPtr& p : early) route(std::move(p));
}

void OutputFile::State::mux(AVPacket* p, AVStream* stream, AVRational from, int64_t shift) {
  // Times go from `from` to the time base the muxer settled on; missing times stay missing.
  av_packet_rescale_ts(p, from, stream->time_base);
  if (shift != 0) {
    // The shift is converted on its own. A shift of 10 in 1/1000 adds 10 to a stream counted in
    // 1/1000, but rounds to 0 in one counted in 1/25, which cannot hold it.
    const int64_t by = av_rescale_q(shift, sourceTimeBase, stream->time_base);
    if (p->pts != AV_NOPTS_VALUE) p->pts += by;
    if (p->dts != AV_NOPTS_VALUE) p->dts += by;
  }
  p->stream_index = stream->index;
  // The byte position refers to the input file and means nothing in the output.
  p->pos = -1;
  // Decoding timestamps must increase (strictly, for most formats): a step
  // back is bumped forward, as FFmpeg does.
  int64_t& last = lastDts[stream->index];
  if (p->dts != AV_NOPTS_VALUE && last != AV_NOPTS_VALUE &&
      !(out->oformat->flags & AVFMT_NOTIMESTAMPS)) {
    // With a last decoding time of 10, the next must be at least 11, or 10 where the format allows
    // equal times. A packet with both times at 9 moves to 11; one decoded at 9 and shown at 12
    // keeps its 12.
    const int64_t least = last + ((out->oformat->flags & AVFMT_TS_NONSTRICT) ? 0 : 1);
    if (p->dts < least) {
      if (p->pts != AV_NOPTS_VALUE && p->pts >= p->dts) p->pts = std::max(p->pts, least);
      p->dts = least;
    }
  }
  // Records the time after any bump, so a run of late packets keeps climbing. A packet without a
  // decoding time leaves the mark alone.
  if (p->dts != AV_NOPTS_VALUE) last = p->dts;
  // The muxer takes over the packet's data and may hold it back to interleave the streams, so a
  // write error can surface on a later packet.
  const int written = av_interleaved_write_frame(out, p);
  // FFmpeg returns this code when the interrupt callback stopped the write, so it is told apart
  // from a real write failure.
  if (written == AVERROR_EXIT) throw ToolError("", "interrupted");
  check(written, name, "cannot write: ");
}

void OutputFile::State::route(PacketPtr p) {
  const int index = p->stream_index;
  // Packets of streams that are not in the output are dropped quietly, as are indexes beyond the
  // table.
  if (index < 0 || static_cast<size_t>(index) >= routes.size() || !routes[index].stream) return;
  if (!headerWritten) {
    early.push_back(std::move(p));
    return;
  }
  Route& r = routes[index];
  if (r.transcoder) {
    // One input packet may yield no output packet or several, so they come back through the
    // callback, timed in the encoder's time base.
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
    // EAGAIN means the encoder wants more frames first, EOF that it is empty after the final
    // flush. Both end the loop normally, since an encoder may hold frames back and then release
    // several packets.
    if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return;
    check(got, name, "cannot encode: ");
    ++packetsWritten;
    mux(packet.get(), video, enc->time_base, subTick);
    av_packet_unref(packet.get());
  }
}

void OutputFile::writeVideo(FramePtr frame, int64_t pts) {
  State& s = *state_;
  if (!s.enc) s.openVideo(frame.get());
  // The encoder keeps the size and format it was opened with, so any frame that differs is
  // converted to them.
  if (frame->format != s.encFormat || frame->width != s.enc->width ||
      frame->height != s.enc->height) {
    frame = s.converter.convert(frame.get(), s.encFormat, s.enc->width, s.enc->height, s.target,
                                s.name);
  }
  if (s.subTick == AV_NOPTS_VALUE) {
    // Finds the whole tick at or before the first frame. With times in 1/1000, a rate of 25 and a
    // first time of 50, that is tick 1, or 40, which leaves a subTick of 10. The frame is sent as
    // 1, and mux turns it back into 40 + 10 = 50.
    const int64_t tick = av_rescale_q_rnd(pts, s.sourceTimeBase, s.enc->time_base,
                                          static_cast<AVRounding>(AV_ROUND_DOWN));
    s.subTick = pts - av_rescale_q(tick, s.enc->time_base, s.sourceTimeBase);
    if (s.subTick < 0) s.subTick = 0;
  }
  int64_t outPts =
      av_rescale_q_rnd(pts - s.subTick, s.sourceTimeBase, s.enc->time_base,
                       static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
  // Two frames can round to the same tick, but encoders need rising times: after a frame at 7,
  // another 7 goes out as 8.
  if (s.lastVideoPts != AV_NOPTS_VALUE && outPts <= s.lastVideoPts) outPts = s.lastVideoPts + 1;
  s.lastVideoPts = outPts;
  frame->pts = outPts;
  // The encoder decides its own frame types; each frame keeps the field
  // order the filter left it (progressive but where interlaced video was
  // left as it came).
  frame->pict_type = AV_PICTURE_TYPE_NONE;
  // A repeat count from the source would ask for extra display time; here the timestamps alone
  // carry the timing.
  frame->repeat_pict = 0;
  // FFmpeg's own encoders take a fixed quantiser from each frame.
  frame->quality = (s.enc->flags & AV_CODEC_FLAG_QSCALE) ? s.enc->global_quality : 0;
  check(avcodec_send_frame(s.enc, frame.get()), s.name, "cannot encode: ");
  ++s.framesSent;
  // Emptying the encoder after every frame leaves it ready to accept the next one, so the send
  // above need not handle a full encoder.
  s.drainVideo();
}

void OutputFile::writePacket(PacketPtr packet) {
  state_->route(std::move(packet));
}

void OutputFile::finish() {
  State& s = *state_;
  // Without a frame the header was never written, so there is no file to complete.
  if (!s.enc) throw ToolError(s.name, "no video frames to write");
  // A null frame tells the encoder that no more will come, so it releases the packets it still
  // holds.
  check(avcodec_send_frame(s.enc, nullptr), s.name, "cannot encode: ");
  s.drainVideo();
  // Meaningful only after the flush, as before it the gap may be mere delay. With 100 frames sent
  // and 98 packets written, the notice says 2 of 100.
  if (s.packetsWritten < s.framesSent && !s.choices.quiet) {
    s.notice(s.name, std::string("the encoder ") + s.codec->name + " left out " +
                         std::to_string(s.framesSent - s.packetsWritten) + " of " +
                         std::to_string(s.framesSent) + " frames");
  }
  // Transcoders hold back audio as well; it has to be written before the trailer closes the file.
  for (State::Route& r : s.routes) {
    if (!r.transcoder) continue;
    r.transcoder->flush([&](AVPacket* encoded, const AVCodecContext* encoder) {
      s.mux(encoded, r.stream, encoder->time_base);
    });
  }
  check(av_write_trailer(s.out), s.name, "cannot write: ");
  // Buffered data may reach the disk only on closing, so a failure here, such as a full disk, is
  // reported and not lost.
  if (!(s.out->oformat->flags & AVFMT_NOFILE))
    check(avio_closep(&s.out->pb), s.name, "cannot write: ");
}

const std::string& OutputFile::name() const {
  return state_->name;
}

std::string OutputFile::codecName() const {
  return state_->codec->name;
}

// An unknown order counts as not interlaced. Before the first frame the answer is false, as the
// tag starts out progressive.
bool OutputFile::taggedInterlaced() const {
  return state_->fieldOrder != AV_FIELD_PROGRESSIVE && state_->fieldOrder != AV_FIELD_UNKNOWN;
}

bool OutputFile::taggedTopFieldFirst() const {
  return state_->fieldOrder == AV_FIELD_TT || state_->fieldOrder == AV_FIELD_TB;
}

std::string OutputFile::pixelFormat() const {
  // Before the first frame the format is still unset and has no name, so the result is an empty
  // string.
  const char* n = av_get_pix_fmt_name(state_->encFormat);
  return n ? n : "";
}

const std::vector<std::string>& OutputFile::streamLines() const {
  // One line per input stream other than the main video, in input order, complete once the
  // constructor returns.
  return state_->lines;
}

}  // namespace kelbrin::tool
