/*
 * Gives the tool's stages one interface to FFmpeg: version differences are settled by the
 * preprocessor, allocations come back as owning pointers, and negative return codes become
 * exceptions or text. It also replaces the libraries' log output with a callback that prints
 * nothing and counts decoder errors. That counting needs two steps: silenceLibraries installs the
 * callback, and countLoggedErrors ties a counter to a decoder through its opaque field.
 */
#include "tools/kelbrin/media/av_types.h"

#include <cstdarg>
#include <cstring>
#include <new>

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace kelbrin::tool {

int64_t frameDuration(const AVFrame* frame) {
#if LIBAVUTIL_VERSION_MAJOR >= 58
  return frame->duration;
#else
  return frame->pkt_duration;
#endif
}

void markProgressive(AVFrame* frame) {
#ifdef AV_FRAME_FLAG_INTERLACED
  // Only these two bits are cleared; the frame's other flags stay as they are.
  frame->flags &= ~(AV_FRAME_FLAG_INTERLACED | AV_FRAME_FLAG_TOP_FIELD_FIRST);
#else
  frame->interlaced_frame = 0;
  frame->top_field_first = 0;
#endif
}

bool taggedInterlaced(const AVFrame* frame) {
#ifdef AV_FRAME_FLAG_INTERLACED
  return (frame->flags & AV_FRAME_FLAG_INTERLACED) != 0;
#else
  return frame->interlaced_frame != 0;
#endif
}

bool taggedTopFieldFirst(const AVFrame* frame) {
#ifdef AV_FRAME_FLAG_INTERLACED
  return (frame->flags & AV_FRAME_FLAG_TOP_FIELD_FIRST) != 0;
#else
  return frame->top_field_first != 0;
#endif
}

bool chromaPosition(AVChromaLocation location, int& x, int& y) {
#if LIBAVCODEC_VERSION_MAJOR >= 61
  // x and y hold a position only when the result is true.
  return av_chroma_location_enum_to_pos(&x, &y, location) == 0;
#else
  return avcodec_enum_to_chroma_pos(&x, &y, location) == 0;
#endif
}

#if LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(61, 13, 100)
namespace {
const void* supported(const AVCodec* codec, AVCodecConfig what) {
  const void* list = nullptr;
  int count = 0;
  // A failed query and an encoder without limits both give null, which callers read as no
  // restriction. The count is dropped because the lists carry their own end marker, and the list
  // belongs to the library, so nobody frees it.
  if (avcodec_get_supported_config(nullptr, codec, what, 0, &list, &count) < 0) return nullptr;
  return list;
}
}  // namespace

const AVPixelFormat* encoderPixelFormats(const AVCodec* codec) {
  // The list comes back untyped, so the cast here and in the next three functions has to match the
  // configuration asked for.
  return static_cast<const AVPixelFormat*>(supported(codec, AV_CODEC_CONFIG_PIX_FORMAT));
}
const AVSampleFormat* encoderSampleFormats(const AVCodec* codec) {
  return static_cast<const AVSampleFormat*>(supported(codec, AV_CODEC_CONFIG_SAMPLE_FORMAT));
}
const int* encoderSampleRates(const AVCodec* codec) {
  return static_cast<const int*>(supported(codec, AV_CODEC_CONFIG_SAMPLE_RATE));
}
const AVChannelLayout* encoderChannelLayouts(const AVCodec* codec) {
  return static_cast<const AVChannelLayout*>(supported(codec, AV_CODEC_CONFIG_CHANNEL_LAYOUT));
}
#else
const AVPixelFormat* encoderPixelFormats(const AVCodec* codec) {
  return codec->pix_fmts;
}
const AVSampleFormat* encoderSampleFormats(const AVCodec* codec) {
  return codec->sample_fmts;
}
const int* encoderSampleRates(const AVCodec* codec) {
  return codec->supported_samplerates;
}
const AVChannelLayout* encoderChannelLayouts(const AVCodec* codec) {
  return codec->ch_layouts;
}
#endif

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
  // Reference-counted data is shared, not copied, so either frame must be made writable before its
  // samples are changed.
  FramePtr copy(av_frame_clone(frame));
  if (!copy) throw std::bad_alloc();
  return copy;
}

namespace {

// Called from any of the libraries' threads.
void logHook(void* object, int level, const char*, va_list) {
  // FFmpeg's levels fall as severity rises, so anything above AV_LOG_ERROR is a warning or less.
  if (!object || level > AV_LOG_ERROR) return;
  // Objects that log begin with a pointer to their AVClass. Comparing it shows that this one is a
  // codec context before the cast below relies on that.
  if (*static_cast<const AVClass* const*>(object) != avcodec_get_class()) return;
  const AVCodecContext* context = static_cast<const AVCodecContext*>(object);
  if (!context->opaque || !context->codec || !av_codec_is_decoder(context->codec)) return;
  LoggedErrors* errors = static_cast<LoggedErrors*>(context->opaque);
  // The tag tells a LoggedErrors from other data kept in opaque. Relaxed order is enough, as the
  // count publishes no other data between threads.
  if (errors->tag == LoggedErrors::kTag) errors->count.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

void silenceLibraries() {
  // The level binds FFmpeg's default callback; logHook does not consult it and so still sees
  // errors to count.
  av_log_set_level(AV_LOG_QUIET);
  av_log_set_callback(logHook);
}

void countLoggedErrors(AVCodecContext* decoder, LoggedErrors* errors) {
  decoder->opaque = errors;
}

std::string localFileUrl(const std::string& path) {
  return "file:" + path;
}

bool isMatroska(const AVOutputFormat* format) {
  return std::strcmp(format->name, "matroska") == 0;
}

std::string codecText(AVCodecID id) {
  const char* name = avcodec_get_name(id);
  return name ? name : "unknown codec";
}

std::string errorText(int code) {
  if (code == AVERROR(ENOMEM)) return "out of memory";
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  // For a code it does not know, av_strerror still writes a generic text, so its result is not
  // needed.
  av_strerror(code, text, sizeof text);
  return text;
}

std::string openErrorText(int code) {
  return code == AVERROR(EAGAIN) ? "out of memory (no thread could be started)" : errorText(code);
}

void check(int code, const std::string& subject, const std::string& what) {
  // Named for the stage that ran out by whoever catches it.
  if (code == AVERROR(ENOMEM)) throw std::bad_alloc();
  // Zero and positive codes pass, so calls that return a count, such as swr_convert, can be
  // checked too.
  if (code < 0) throw ToolError(subject, what + errorText(code));
}

}  // namespace kelbrin::tool
