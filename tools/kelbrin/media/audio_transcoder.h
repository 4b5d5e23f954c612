#pragma once
// Audio decoded and encoded again, for a container that cannot hold the
// input's codec.

#include <functional>
#include <string>

#include "tools/kelbrin/media/av_types.h"

struct SwrContext;
struct AVAudioFifo;

namespace kelbrin::tool {

class AudioTranscoder {
 public:
  using Write = std::function<void(AVPacket*, const AVCodecContext*)>;

  // The decoder of `in` and `encoder`, set up for the format of `out`.
  // Throws ToolError(subject) when either cannot be opened (the stream is
  // then left out), std::bad_alloc when memory runs out.
  AudioTranscoder(const AVStream* in, const AVCodec* encoder, const AVFormatContext* out,
                  const std::string& subject);
  ~AudioTranscoder();
  AudioTranscoder(const AudioTranscoder&) = delete;
  AudioTranscoder& operator=(const AudioTranscoder&) = delete;

  const AVCodecContext* encoder() const { return enc_; }
  // What became of the channels where the encoder cannot take them as they
  // are ("its 6 channels (5.1) down-mixed to stereo"); empty when kept.
  const std::string& channelChange() const { return channelChange_; }

  // A packet of the input stream; what it encodes to goes to `write`.
  void push(const AVPacket* packet, const Write& write);
  // The rest, at the end of the input.
  void flush(const Write& write);

 private:
  void open(const AVStream* in, const AVCodec* encoder, const AVFormatContext* out);
  void release();
  void receiveFrames(const Write& write);
  void openResampler(const AVFrame* frame);
  void convert(const uint8_t** samples, int count);
  void drainFifo(bool last, const Write& write);
  void receivePackets(const Write& write);

  std::string subject_;
  std::string channelChange_;
  AVRational inTimeBase_;
  AVCodecContext* dec_ = nullptr;
  AVCodecContext* enc_ = nullptr;
  SwrContext* swr_ = nullptr;
  AVAudioFifo* fifo_ = nullptr;
  int64_t nextPts_ = AV_NOPTS_VALUE;
};

}  // namespace kelbrin::tool
