#pragma once
// A file FFmpeg reads: the first video stream decoded, the other streams'
// packets handed on for copying, timestamps mended as FFmpeg mends them.

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "tools/kelbrin/media/media_source.h"

namespace kelbrin::tool {

class InputFile : public VideoSource {
 public:
  // Opens `path` and its video decoder. `interrupt` is polled by FFmpeg
  // while it waits for input; non-zero stops the run. `standardInput`: the
  // frames come from standard input, whatever files `path` may name.
  InputFile(const std::string& path, NoticeFn notice, AVIOInterruptCB interrupt = {},
            bool standardInput = false);
  ~InputFile() override;

  bool next(MediaItem& item) override;
  AVRational timeBase() const override;
  AVRational frameRate() const override;
  int64_t frameCountHint() const override;
  const AVFormatContext* container() const override;
  const AVStream* videoStream() const override;
  int64_t timestampOffset() const override { return initialOffset_; }
  void deliverPackets(const std::vector<bool>& streams) override;
  SourceReport report() const override { return report_; }
  const std::string& name() const override { return path_; }

 private:
  struct StreamClock;
  void open(AVIOInterruptCB interrupt);
  void mendTimestamps(AVPacket* packet);
  void readPacket();
  void takeFrame(FramePtr frame);
  bool decoded();
  // The frame before the last is given out once the gap after it is known
  // (0: none, at the end), with the frames lost before it.
  void releaseHeld(int64_t nextSpanned);
  void flushDecoder();  // sends the end of the packets, again after an error

  std::string path_;
  bool standardInput_ = false;
  NoticeFn notice_;
  AVFormatContext* format_ = nullptr;
  AVCodecContext* decoder_ = nullptr;
  AVStream* stream_ = nullptr;
  PacketPtr packet_;
  std::vector<bool> delivered_;
  std::vector<StreamClock> clocks_;
  std::deque<MediaItem> ready_;
  bool drained_ = false;   // the demuxer has no more packets
  bool flushing_ = false;  // the decoder has yet to take the end of the packets
  bool finished_ = false;  // nor the decoder frames
  int consecutiveErrors_ = 0;

  // Timestamp mending (AV_TIME_BASE units): the offset added to every
  // timestamp, moved at each discontinuity of a format that has them.
  int64_t initialOffset_ = 0;
  int64_t offset_ = 0;
  bool discontinuous_ = false;

  // The video as it goes out: the first frame's size and (composable)
  // format; later frames are converted to it.
  bool haveFirst_ = false;
  AVPixelFormat nativeFormat_ = AV_PIX_FMT_NONE;  // of the last decoded frame
  int nativeW_ = 0, nativeH_ = 0;
  AVPixelFormat format_out_ = AV_PIX_FMT_NONE;
  int w_ = 0, h_ = 0;
  AVColorSpace matrix_ = AVCOL_SPC_UNSPECIFIED;
  bool fullRange_ = false;
  FrameConverter converter_;
  FramePool swapPool_;  // frames of big-endian sources, byte-swapped
  int64_t framesOut_ = 0;
  // The last decoded frame, held until the next one tells whether the gap
  // before it lost frames: with that gap, in frame durations (0 for the
  // first frame), and the frame before's timestamp.
  struct Held {
    MediaItem item;
    int64_t gap = 0, spanned = 0;
    int64_t previousPts = AV_NOPTS_VALUE;
  };
  // takeFrame's steps: the damage the frame shows; its time, mended, and the
  // gap before it (false: a time already passed, no new frame); a change of
  // its picture (true: after one); the frame in the working format.
  void countDamage(const AVFrame* frame);
  bool placeInTime(const AVFrame* frame, int64_t& pts, Held& next);
  bool notePicture(const AVFrame* frame);
  FramePtr workingFrame(FramePtr frame);

  Held held_;
  bool holding_ = false;
  int64_t previousSpanned_ = 0;  // the gap before the held frame's
  int64_t lastPts_ = AV_NOPTS_VALUE;
  int64_t lastDuration_ = 0;
  SourceReport report_;
  std::vector<std::string> toldChanges_;  // picture changes noticed, "from to"
  LoggedErrors loggedErrors_;             // by the decoder
  int64_t errorsSeen_ = 0;                // of loggedErrors_, already accounted for
  int64_t framesAfterLoggedErrors_ = 0, markedFrames_ = 0;  // damaged frames, as told
};

}  // namespace kelbrin::tool
