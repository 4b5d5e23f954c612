#pragma once
// What the video is encoded with: the encoder a format takes, the quality an
// archive master is made at, and the pixel format and colour the frames are
// given to the encoder in.

#include <string>
#include <utility>
#include <vector>

#include "tools/kelbrin/media/frame_converter.h"

namespace kelbrin::tool {

using EncoderOptions = std::vector<std::pair<std::string, std::string>>;

// The encoder named `codecName`, or where none is named FFV1 for Matroska
// and otherwise the format's own (MPEG-2 where that is MPEG-1). Throws
// ToolError(subject) when there is none or the format cannot hold its video.
const AVCodec* chooseVideoEncoder(const AVOutputFormat* format, const std::string& codecName,
                                  const std::string& subject);

// What is wrong with the user's options for `codec` before anything is
// encoded, as one line; empty when nothing is. Options that name a file the
// encoder would read or write (x264's stats, x265's csv, two-pass logs, ...)
// are refused: such files are not checked against the run's input and
// outputs, and are written past them. So are the frames' own pixel format
// and size, which come from the source.
std::string encoderOptionsProblem(const AVCodec* codec, const EncoderOptions& options);

// The frames as the encoder takes them.
struct EncoderPicture {
  AVPixelFormat format = AV_PIX_FMT_NONE;
  ColourTarget target;                          // for frames converted to `format`
  AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;  // the encoder's tags
  AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
  std::string conversion;  // why frames are converted, for the user; empty: they are not
};

// For frames like `first`: their own format where `codec` takes it and
// players expect it, else the nearest one it takes. `forPlayers`: a format
// made for playing (.mp4, .webm), where a lossy encoder gets 8-bit 4:2:0
// unless a profile or lossless coding asks for more.
EncoderPicture chooseEncoderPicture(const AVCodec* codec, const EncoderOptions& options,
                                    const AVFrame* first, bool forPlayers = false);

// Whether files of `format` are made for players, which expect 8-bit 4:2:0
// from lossy encoders (MP4, WebM).
bool isForPlayers(const AVOutputFormat* format);

// Whether the user's options choose the rate or quality themselves.
bool choosesRate(const EncoderOptions& options);

// The quality an archive master would be made with, set on `enc` or added
// to `options`.
void setQualityDefaults(const AVCodec* codec, AVCodecContext* enc, AVDictionary** options);

// Encoder settings for speed alone, which leave the quality as it is.
void setSpeedDefaults(const AVCodec* codec, AVDictionary** options);

}  // namespace kelbrin::tool
