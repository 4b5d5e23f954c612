/*
 * Decodes one audio stream and encodes it again in a sample format, rate and channel layout that
 * the encoder takes. The constructor opens both codecs and the sample queue; the resampler waits
 * for the first decoded frame. Packets given to push run through the whole chain: decoded frames
 * are resampled into the queue, cut into frames of the encoder's size, and the encoded packets go
 * to the caller's callback. The queue and a running timestamp carry over between calls, so flush
 * has to come once, after the last push, to bring out what is left.
 */
#include "tools/kelbrin/media/audio_transcoder.h"

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstdlib>
#include <new>

namespace kelbrin::tool {

namespace {

// A transcoder that cannot be opened leaves its stream out; one that runs
// out of memory fails the run (std::bad_alloc).
void checkOpened(int code, const std::string& subject, const std::string& what) {
  // When a codec is opened, EAGAIN means that no thread could be started, so it counts as memory
  // running out; check alone would make it a ToolError.
  if (code == AVERROR(ENOMEM) || code == AVERROR(EAGAIN)) throw std::bad_alloc();
  check(code, subject, what);
}

}  // namespace

AudioTranscoder::AudioTranscoder(const AVStream* in, const AVCodec* encoder,
                                 const AVFormatContext* out, const std::string& subject)
    : subject_(subject), inTimeBase_(in->time_base) {
  try {
    open(in, encoder, out);
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so what open had already
    // allocated is freed here.
    release();
    throw;
  }
}

AudioTranscoder::~AudioTranscoder() {
  release();
}

void AudioTranscoder::open(const AVStream* in, const AVCodec* encoder, const AVFormatContext* out) {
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
  // The encoder's first format is the fallback; the loop below prefers the decoder's own where it
  // is listed, which spares a change of sample format.
  enc_->sample_fmt = sampleFormats ? sampleFormats[0] : dec_->sample_fmt;
  for (const AVSampleFormat* f = sampleFormats; f && *f != AV_SAMPLE_FMT_NONE; ++f) {
    if (*f == dec_->sample_fmt) enc_->sample_fmt = *f;
  }
  int rate = dec_->sample_rate > 0 ? dec_->sample_rate : 48000;
  if (const int* rates = encoderSampleRates(encoder)) {
    int best = rates[0];
    // The list ends with 0. The nearest rate wins, the earlier one on a tie: 96000 Hz against
    // 44100, 48000 and 32000 becomes 48000.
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
    // A layout of unspecified order gives only a channel count, so the usual layout for that count
    // stands in, or stereo when even the count is missing.
    av_channel_layout_default(&layout,
                              dec_->ch_layout.nb_channels > 0 ? dec_->ch_layout.nb_channels : 2);
  }
  if (const AVChannelLayout* layouts = encoderChannelLayouts(encoder)) {
    // The source's layout; else one of as many channels; else the most
    // channels up to the source's (5.1 into MP2 is down-mixed to stereo,
    // not to its first layout, mono); else the fewest above.
    const int channels = layout.nb_channels;
    const AVChannelLayout* best = nullptr;
    int bestRank = -1;
    for (const AVChannelLayout* l = layouts; l->nb_channels; ++l) {
      // For a 5.1 source (6 channels), 5.1 itself ranks 768, another layout of 6 channels 512,
      // stereo 258, mono 257 and 7.1 only 248.
      const int rank = av_channel_layout_compare(l, &layout) == 0 ? 3 * 256
                       : l->nb_channels == channels               ? 2 * 256
                       : l->nb_channels < channels                ? 256 + l->nb_channels
                                                                  : 256 - l->nb_channels;
      if (rank > bestRank) {
        best = l;
        bestRank = rank;
      }
    }
    if (best && av_channel_layout_compare(best, &layout) != 0) {
      char from[64] = "", to[64] = "";
      av_channel_layout_describe(&layout, from, sizeof from);
      av_channel_layout_describe(best, to, sizeof to);
      if (best->nb_channels < channels) {
        channelChange_ =
            "its " + std::to_string(channels) + " channels (" + from + ") down-mixed to " + to;
      } else if (best->nb_channels > channels) {
        channelChange_ = std::string("its ") + from + " channels up-mixed to " + to;
      } else {
        channelChange_ = std::string("its channels (") + from + ") laid out as " + to;
      }
      // best points into the encoder's list, not at layout, so it outlives this call.
      av_channel_layout_uninit(&layout);
      av_channel_layout_copy(&layout, best);
    }
  }
  av_channel_layout_copy(&enc_->ch_layout, &layout);
  av_channel_layout_uninit(&layout);
  // One tick is one sample, which lets drainFifo advance the timestamp by sample counts.
  enc_->time_base = AVRational{1, enc_->sample_rate};
  // The flag has to be set before avcodec_open2, where the encoder prepares its headers.
  if (out->oformat->flags & AVFMT_GLOBALHEADER) enc_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  checkOpened(avcodec_open2(enc_, encoder, nullptr), subject,
              std::string("cannot open audio encoder ") + encoder->name + ": ");
  // 4096 samples is only the starting size: av_audio_fifo_write enlarges the queue when needed.
  fifo_ = av_audio_fifo_alloc(enc_->sample_fmt, enc_->ch_layout.nb_channels, 4096);
  if (!fifo_) throw std::bad_alloc();
}

void AudioTranscoder::release() {
  av_audio_fifo_free(fifo_);
  // av_audio_fifo_free takes the pointer by value, while the calls below null theirs themselves.
  fifo_ = nullptr;
  swr_free(&swr_);
  avcodec_free_context(&dec_);
  avcodec_free_context(&enc_);
}

void AudioTranscoder::push(const AVPacket* packet, const Write& write) {
  // A packet the decoder refuses is left out, as FFmpeg does.
  if (avcodec_send_packet(dec_, packet) < 0 && packet) return;
  receiveFrames(write);
}

void AudioTranscoder::flush(const Write& write) {
  avcodec_send_packet(dec_, nullptr);
  receiveFrames(write);
  // The stages are emptied in the order the samples pass them, as each may still feed the next.
  // Without a decoded frame there is no resampler to empty.
  if (swr_) convert(nullptr, 0);
  drainFifo(true, write);
  avcodec_send_frame(enc_, nullptr);
  receivePackets(write);
}

void AudioTranscoder::receiveFrames(const Write& write) {
  FramePtr frame = allocFrame();
  while (avcodec_receive_frame(dec_, frame.get()) == 0) {
    if (nextPts_ == AV_NOPTS_VALUE) {
      // Only the first frame's timestamp is read; later ones follow from the samples sent. A start
      // of 500 in a 1/1000 time base becomes 24000 at 48000 Hz.
      const int64_t pts = frame->best_effort_timestamp;
      nextPts_ = pts == AV_NOPTS_VALUE ? 0 : av_rescale_q(pts, inTimeBase_, enc_->time_base);
    }
    if (!swr_) openResampler(frame.get());
    convert(const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
    av_frame_unref(frame.get());
    drainFifo(false, write);
  }
}

void AudioTranscoder::openResampler(const AVFrame* frame) {
  AVChannelLayout in{};
  if (frame->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC) {
    av_channel_layout_copy(&in, &frame->ch_layout);
  } else {
    av_channel_layout_default(&in, frame->ch_layout.nb_channels);
  }
  const int made = swr_alloc_set_opts2(&swr_, &enc_->ch_layout, enc_->sample_fmt, enc_->sample_rate,
                                       &in, static_cast<AVSampleFormat>(frame->format),
                                       frame->sample_rate, 0, nullptr);
  // Freed before the checks, which may throw.
  av_channel_layout_uninit(&in);
  check(made, subject_, "cannot convert the audio: ");
  check(swr_init(swr_), subject_, "cannot convert the audio: ");
}

void AudioTranscoder::convert(const uint8_t** samples, int count) {
  // An upper bound that includes samples the resampler still holds; swr_convert then tells how
  // many it really made. Null samples with a count of 0 draw out that held remainder.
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
    check(av_audio_fifo_write(fifo_, reinterpret_cast<void**>(out->extended_data), made), subject_,
          "");
  }
}

void AudioTranscoder::drainFifo(bool last, const Write& write) {
  // Encoders without a fixed frame size get 1024 samples at a time. With a fixed 1024 and 2500
  // samples queued, two frames go out and 452 samples wait for more input, or leave as the final
  // frame when last is set.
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
      // Silence fills the whole frame first, then the read overwrites its start: 452 samples left
      // for a frame of 1024 are followed by 572 silent ones.
      av_samples_set_silence(frame->extended_data, 0, size, enc_->ch_layout.nb_channels,
                             enc_->sample_fmt);
    }
    av_audio_fifo_read(fifo_, reinterpret_cast<void**>(frame->extended_data), count);
    frame->pts = nextPts_;
    // A padded frame counts at its full size, silence included.
    nextPts_ += frame->nb_samples;
    check(avcodec_send_frame(enc_, frame.get()), subject_, "cannot encode audio: ");
    receivePackets(write);
  }
}

void AudioTranscoder::receivePackets(const Write& write) {
  PacketPtr packet = allocPacket();
  for (;;) {
    const int got = avcodec_receive_packet(enc_, packet.get());
    // Both codes are negative and would make check throw, yet they only mean that the encoder
    // wants more input or has been emptied.
    if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return;
    check(got, subject_, "cannot encode audio: ");
    // The packet is lent for the call: it is unreferenced right after and used again, so a
    // callback that keeps the data needs its own reference. Its timestamps are in the encoder's
    // time base.
    write(packet.get(), enc_);
    av_packet_unref(packet.get());
  }
}

}  // namespace kelbrin::tool
