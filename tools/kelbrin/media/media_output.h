#pragma once
// The output file: the video encoded in the frames' own pixel format where
// the encoder takes it, every other stream of the input copied where the
// container holds it, chapters and metadata kept.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tools/kelbrin/media/media_source.h"

namespace kelbrin::tool {

struct OutputChoices {
  std::string codec;  // video encoder by name; empty: FFV1 for Matroska, else the format's own
  std::vector<std::pair<std::string, std::string>> encoderOptions;
  bool noAudio = false;
  bool noSubtitles = false;
  bool noData = false;  // data streams (a DVD's navigation packets, timed metadata)
  bool quiet = false;   // also silences encoders that print to stderr themselves
};

class OutputFile {
 public:
  // Writes to `path` in the format `name` (the user's name for the file,
  // used in messages) implies. The video encoder is opened with the first
  // frame; every ToolError names `name`.
  OutputFile(const std::string& path, const std::string& name, const OutputChoices& choices,
             const VideoSource& source, NoticeFn notice, AVIOInterruptCB interrupt = {});
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // The input streams whose packets writePacket takes, by index.
  std::vector<bool> copiedStreams() const;

  // `frame` has the source's time base in `pts`; its own pts is ignored.
  void writeVideo(FramePtr frame, int64_t pts);
  // A packet of an input stream (stream_index as in the input).
  void writePacket(PacketPtr packet);
  // Flushes the encoders and completes the file.
  void finish();

  const std::string& name() const;  // the user's name for the file
  std::string codecName() const;    // the video encoder's name
  std::string pixelFormat() const;  // the video's pixel format in the file
  // The video stream's field order tag, once its first frame is written.
  bool taggedInterlaced() const;
  bool taggedTopFieldFirst() const;
  // One line per input stream other than the video: what became of it.
  const std::vector<std::string>& streamLines() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kelbrin::tool
