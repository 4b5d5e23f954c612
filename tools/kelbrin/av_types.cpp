/*
 * Turns FFmpeg's null and negative returns into exceptions and owning pointers. Decoder errors are
 * counted instead of printed: silenceLibraries() installs the log hook, and countLoggedErrors()
 * puts a counter in the decoder's opaque field, where the hook finds it.
 */
#include "tools/kelbrin/av_types.h"

#include <cstdarg>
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

namespace {

// Called from any of the libraries' threads.
void logHook(void* object, int level, const char*, va_list) {
  if (!object || level > AV_LOG_ERROR) return;
  // A logging object begins with a pointer to its AVClass; only a match makes the cast to
  // AVCodecContext below valid.
  if (*static_cast<const AVClass* const*>(object) != avcodec_get_class()) return;
  const AVCodecContext* context = static_cast<const AVCodecContext*>(object);
  if (!context->opaque || !context->codec || !av_codec_is_decoder(context->codec)) return;
  LoggedErrors* errors = static_cast<LoggedErrors*>(context->opaque);
  if (errors->tag == LoggedErrors::kTag) errors->count.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

void silenceLibraries() {
  av_log_set_level(AV_LOG_QUIET);
  av_log_set_callback(logHook);
}

void countLoggedErrors(AVCodecContext* decoder, LoggedErrors* errors) {
  // The decoder only borrows the counter, which must outlive it.
  decoder->opaque = errors;
}

std::string errorText(int code) {
  if (code == AVERROR(ENOMEM)) return "out of memory";
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

std::string openErrorText(int code) {
  return code == AVERROR(EAGAIN) ? "out of memory (no thread could be started)" : errorText(code);
}

void check(int code, const std::string& subject, const std::string& what) {
  // Named for the stage that ran out by whoever catches it.
  if (code == AVERROR(ENOMEM)) throw std::bad_alloc();
  if (code < 0) throw ToolError(subject, what + errorText(code));
}

}  // namespace kelbrin::tool
