#pragma once
// Streams of the input copied as they are: whether the output's container
// holds them, and which of their tags still hold.

#include <string>

#include "tools/kelbrin/media/av_types.h"

namespace kelbrin::tool {

// Whether the format can hold a stream of these parameters: the header of a
// scratch file of that one stream is written in memory, under the output's
// name, as muxers read modes from it (MPEG-TS writes M2TS for .m2ts, where
// it has no place for data streams).
bool canHold(const AVOutputFormat* format, const AVStream* in, const std::string& name);

// The encoder audio is re-encoded with for a format that cannot hold it:
// the format's usual one, or where the format holds lossless PCM (M2TS) and
// the audio is lossless, that. Null when there is none.
const AVCodec* audioEncoderFor(const AVOutputFormat* format, const AVStream* in,
                               const std::string& name);

// `from`'s tags, less those that describe the old file's encoding.
void copyTags(AVDictionary** to, const AVDictionary* from);

}  // namespace kelbrin::tool
