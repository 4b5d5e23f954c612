#include "tools/kelbrin/media/stream_copy.h"

extern "C" {
#include <libavutil/avstring.h>
}

namespace kelbrin::tool {

namespace {

// Tags that describe the old file's encoding, not the new one's.
bool isStaleTag(const char* key) {
  static const char* const stale[] = {"encoder",
                                      "DURATION",
                                      "BPS",
                                      "NUMBER_OF_FRAMES",
                                      "NUMBER_OF_BYTES",
                                      "_STATISTICS_WRITING_APP",
                                      "_STATISTICS_WRITING_DATE_UTC",
                                      "_STATISTICS_TAGS"};
  for (const char* s : stale) {
    if (av_strcasecmp(key, s) == 0) return true;
  }
  return false;
}

}  // namespace

void copyTags(AVDictionary** to, const AVDictionary* from) {
  const AVDictionaryEntry* e = nullptr;
  while ((e = av_dict_get(from, "", e, AV_DICT_IGNORE_SUFFIX))) {
    if (!isStaleTag(e->key)) av_dict_set(to, e->key, e->value, 0);
  }
}

bool canHold(const AVOutputFormat* format, const AVStream* in, const std::string& name) {
  const AVCodecParameters* par = in->codecpar;
  if (par->codec_id == AV_CODEC_ID_NONE) return false;
  // Other formats write a header for codecs they have no tag for (AVI with a
  // zero tag), so what they say they cannot hold is final. Matroska says no
  // to codecs it stores well through its VfW and ACM compatibility modes:
  // there the header decides.
  if (!isMatroska(format) &&
      avformat_query_codec(format, par->codec_id, FF_COMPLIANCE_NORMAL) == 0) {
    return false;
  }
  AVFormatContext* trial = nullptr;
  if (avformat_alloc_output_context2(&trial, format, nullptr, name.c_str()) < 0) return false;
  bool holds = false;
  AVStream* s = avformat_new_stream(trial, nullptr);
  if (s && avcodec_parameters_copy(s->codecpar, par) >= 0 && avio_open_dyn_buf(&trial->pb) >= 0) {
    s->codecpar->codec_tag = 0;
    s->time_base = in->time_base;
    // Matroska checks its codecs only when the header is written.
    holds = avformat_write_header(trial, nullptr) >= 0 && av_write_trailer(trial) >= 0;
  }
  if (trial->pb) {
    uint8_t* buffer = nullptr;
    avio_close_dyn_buf(trial->pb, &buffer);
    av_free(buffer);
    trial->pb = nullptr;
  }
  avformat_free_context(trial);
  return holds;
}

}  // namespace kelbrin::tool
