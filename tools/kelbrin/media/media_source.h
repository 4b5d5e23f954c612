#pragma once
// Where the pipeline's frames come from: a file FFmpeg decodes, or the
// built-in sample.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/kelbrin/media/av_types.h"
#include "tools/kelbrin/media/frame_converter.h"

namespace kelbrin::tool {

// A line for the user about something done to the file ("converted ...").
using NoticeFn = std::function<void(const std::string& subject, const std::string& message)>;

// What the decoder made of the video, for the summary.
struct SourceReport {
  int64_t damagedFrames = 0;   // decoded with errors the decoder concealed
  int64_t decodeErrors = 0;    // packets or frames the decoder refused
  int64_t repeatedFrames = 0;  // timestamps already passed (a damaged index): left out
  int64_t changes = 0;         // changes of picture size or pixel format
};

class VideoSource {
 public:
  virtual ~VideoSource() = default;
  // The next frame or packet in input order (frames in presentation order);
  // false at the end. Every video frame has the first frame's size and a
  // composable pixel format.
  virtual bool next(MediaItem& item) = 0;
  virtual AVRational timeBase() const = 0;  // of the video items' pts
  virtual AVRational frameRate() const = 0;
  virtual int64_t frameCountHint() const = 0;  // 0 when unknown
  // The input file's container and video stream; null for the sample.
  virtual const AVFormatContext* container() const { return nullptr; }
  virtual const AVStream* videoStream() const { return nullptr; }
  // Added to every timestamp of the input (AV_TIME_BASE units) so that the
  // output starts at 0.
  virtual int64_t timestampOffset() const { return 0; }
  // Which of the container's streams next() delivers packets of (by index);
  // all others are skipped unread where the container allows.
  virtual void deliverPackets(const std::vector<bool>& streams) { (void)streams; }
  virtual SourceReport report() const { return {}; }
  virtual const std::string& name() const = 0;  // for messages; empty for the sample
};

}  // namespace kelbrin::tool
