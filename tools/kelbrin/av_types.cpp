#include "tools/kelbrin/av_types.h"

#include <new>

namespace kelbrin::tool {

FramePtr allocFrame() {
  FramePtr frame(av_frame_alloc());
  if (!frame) throw std::bad_alloc();
  return frame;
}

PacketPtr allocPacket() {
  PacketPtr packet(av_packet_alloc());
  if (!packet) throw std::bad_alloc();
  return packet;
}

FramePtr refFrame(const AVFrame* frame) {
  FramePtr copy(av_frame_clone(frame));
  if (!copy) throw std::bad_alloc();
  return copy;
}

void silenceLibraries() {
  av_log_set_level(AV_LOG_QUIET);
}

std::string errorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

void check(int code, const std::string& subject, const std::string& what) {
  if (code < 0) throw ToolError(subject, what + errorText(code));
}

}  // namespace kelbrin::tool
