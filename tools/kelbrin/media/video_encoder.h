#pragma once
// The video encoder opened with the tool's defaults and the user's options.

#include <string>

#include "tools/kelbrin/media/encoder_choice.h"

namespace kelbrin::tool {

struct VideoEncoderSetup {
  const AVCodec* codec = nullptr;
  EncoderPicture picture;
  AVRational timeBase{1, 25};
  AVRational frameRate{25, 1};
  AVRational sampleAspectRatio{0, 1};
  bool globalHeader = false;                       // the container wants the codec's headers apart
  AVFieldOrder fieldOrder = AV_FIELD_PROGRESSIVE;  // the stream's tag
  EncoderOptions options;                          // the user's
  bool quiet = false;  // encoders that print to stderr themselves are silenced
};

// The encoder for frames like `first` (their size, primaries, transfer and
// chroma siting) in `setup.picture`'s format. FFV1 is tried at each slice
// layout its pictures allow, most parallel first, until one opens. The
// caller frees it. Throws ToolError(subject) when it cannot be opened.
AVCodecContext* openVideoEncoder(const VideoEncoderSetup& setup, const AVFrame* first,
                                 const std::string& subject);

}  // namespace kelbrin::tool
