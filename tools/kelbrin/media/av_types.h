#pragma once
// FFmpeg's frames and packets as the tool's stages hand them on: owned
// references, moved without copying the pixels.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "tools/kelbrin/base/tool_error.h"

namespace kelbrin::tool {

struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

FramePtr allocFrame();
PacketPtr allocPacket();
// A new reference to the same buffers.
FramePtr refFrame(const AVFrame* frame);

// Across the FFmpeg versions the tool builds with (5.1 to 7.1): the same
// facts under their old and new names.
int64_t frameDuration(const AVFrame* frame);  // in the stream's time base; 0: unknown
void markProgressive(AVFrame* frame);
// Whether a frame is tagged interlaced, and with its top field first.
bool taggedInterlaced(const AVFrame* frame);
bool taggedTopFieldFirst(const AVFrame* frame);
// Where chroma samples sit, in 1/256 of a luma sample; false when unknown.
bool chromaPosition(AVChromaLocation location, int& x, int& y);
// What an encoder takes, each list ended as FFmpeg ends it; null: anything.
const AVPixelFormat* encoderPixelFormats(const AVCodec* codec);
const AVSampleFormat* encoderSampleFormats(const AVCodec* codec);
const int* encoderSampleRates(const AVCodec* codec);
const AVChannelLayout* encoderChannelLayouts(const AVCodec* codec);

// The libraries' own log stays silent: errors reach the user as one line of
// ours, naming the file.
void silenceLibraries();

// Errors a decoder logged. Some decoders conceal damage they find (FFV1's
// slice checksums) without marking the frame: their log is the only sign.
struct LoggedErrors {
  uint32_t tag = kTag;
  std::atomic<int64_t> count{0};
  static constexpr uint32_t kTag = 0x4b424c45;
};
// Counts into `errors` what `decoder` (and its threads' copies) log at error
// level or worse from now on. `errors` must outlive the decoder.
void countLoggedErrors(AVCodecContext* decoder, LoggedErrors* errors);

// FFmpeg's name for the local file `path`, whatever the path looks like
// ("a:b/c" is no protocol).
std::string localFileUrl(const std::string& path);

// Matroska proper (not WebM, which shares its muxer but not its codecs).
bool isMatroska(const AVOutputFormat* format);

// FFmpeg's name for a codec ("h264"), for messages.
std::string codecText(AVCodecID id);
// FFmpeg's text for an error code; "out of memory" for ENOMEM.
std::string errorText(int code);
// The same for opening a codec or converter, where EAGAIN means that no
// thread could be started: memory (or the process's threads) ran out.
std::string openErrorText(int code);
// Throws ToolError(subject, what + errorText) for a negative code, and
// std::bad_alloc for ENOMEM.
void check(int code, const std::string& subject, const std::string& what);

// One thing passed from stage to stage, in the input's order.
struct MediaItem {
  enum class Kind {
    kVideo,   // a video frame (or a lost one)
    kPacket,  // a packet of a stream copied or re-encoded as it is
  };
  Kind kind = Kind::kVideo;
  FramePtr frame;            // kVideo: the frame; null when the decoder lost it
  PacketPtr packet;          // kPacket: stream_index is the input stream's index
  int64_t pts = 0;           // kVideo: in the video time base, starting near 0
  bool afterChange = false;  // first frame after a change of size or format
};

}  // namespace kelbrin::tool
