/*
 * Wraps the tool's input and output classes so that a caller can pull decoded pictures as bgr0
 * frames and push such frames into a new file. Reading goes from InputFile through FrameConverter,
 * where needed, into the caller's Frame; writing goes from Frame through bgr0FrameOf and a
 * FramePool to OutputFile. A writer's file is completed by finish(), after the last write().
 */
#include "tools/kelbrin/media/video_io.h"

#include <cstring>

#include "tools/kelbrin/media/media_input.h"
#include "tools/kelbrin/media/media_output.h"

namespace kelbrin::tool {

namespace {

void ignoreNotice(const std::string&, const std::string&) {}

// Timing for a writer that is handed its frames one by one.
class GivenTiming : public VideoSource {
 public:
  GivenTiming(Rational frameRate, Rational timeBase)
      : rate_{frameRate.num, frameRate.den}, timeBase_{timeBase.num, timeBase.den} {}
  // Frames are pushed through VideoWriter::write, so this source supplies only rates and has
  // nothing to pull.
  bool next(MediaItem&) override { return false; }
  AVRational timeBase() const override { return timeBase_; }
  AVRational frameRate() const override { return rate_; }
  int64_t frameCountHint() const override { return 0; }
  const std::string& name() const override { return name_; }

 private:
  AVRational rate_, timeBase_;
  std::string name_;
};

}  // namespace

struct VideoReader::State {
  explicit State(const std::string& path) : input(path, ignoreNotice) {}
  InputFile input;
  FrameConverter converter;
};

VideoReader::VideoReader(const std::string& path) : state_(new State(path)) {}

// Defaulted here rather than in the header, because unique_ptr needs the complete State to delete
// it.
VideoReader::~VideoReader() = default;

bool VideoReader::read(Frame& frame) {
  MediaItem item;
  // Other streams' items, and video items that carry no frame, are passed over until a picture
  // arrives or the input ends.
  do {
    if (!state_->input.next(item)) return false;
  } while (item.kind != MediaItem::Kind::kVideo || !item.frame);
  const AVFrame* source = item.frame.get();
  FramePtr converted;
  if (source->format != AV_PIX_FMT_BGR0) {
    converted = state_->converter.convert(source, AV_PIX_FMT_BGR0, source->width, source->height,
                                          ColourTarget{}, state_->input.name());
    source = converted.get();
  }
  frame.resize(source->width, source->height);
  frame.pts = item.pts;
  // Rows are copied one by one because linesize may include padding beyond the picture's width.
  for (int32_t r = 0; r < frame.h; ++r) {
    std::memcpy(frame.topRow(r), source->data[0] + static_cast<ptrdiff_t>(r) * source->linesize[0],
                static_cast<size_t>(frame.w) * sizeof(Pixel));
  }
  return true;
}

// The size comes from the stream's parameters, whereas read() sizes each Frame from its decoded
// picture.
int32_t VideoReader::width() const {
  return state_->input.videoStream()->codecpar->width;
}

int32_t VideoReader::height() const {
  return state_->input.videoStream()->codecpar->height;
}

Rational VideoReader::frameRate() const {
  const AVRational r = state_->input.frameRate();
  return {r.num, r.den};
}

Rational VideoReader::timeBase() const {
  const AVRational t = state_->input.timeBase();
  return {t.num, t.den};
}

int64_t VideoReader::frameCountHint() const {
  return state_->input.frameCountHint();
}

struct VideoWriter::State {
  State(const std::string& path, const std::string& formatName, Rational frameRate,
        Rational timeBase)
      : timing(frameRate, timeBase),
        output(path, formatName, OutputChoices{}, timing, ignoreNotice) {}
  // Must stay declared before output: members are initialised in declaration order, and output's
  // constructor is handed timing.
  GivenTiming timing;
  OutputFile output;
  FramePool pool;
};

VideoWriter::VideoWriter(const std::string& path, const std::string& formatName, int32_t, int32_t,
                         Rational frameRate, Rational timeBase)
    : state_(new State(path, formatName, frameRate, timeBase)) {}

VideoWriter::~VideoWriter() = default;

void VideoWriter::write(const Frame& frame) {
  state_->output.writeVideo(bgr0FrameOf(frame, state_->pool), frame.pts);
}

void VideoWriter::finish() {
  state_->output.finish();
}

std::string VideoWriter::codecName() const {
  return state_->output.codecName();
}

}  // namespace kelbrin::tool
