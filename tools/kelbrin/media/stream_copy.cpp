#include "tools/kelbrin/media/stream_copy.h"

extern "C" {
#include <libavutil/avstring.h>
}

#include <cstring>
#include <initializer_list>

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

bool named(const AVOutputFormat* format, std::initializer_list<const char*> names) {
  for (const char* n : names) {
    if (std::strcmp(format->name, n) == 0) return true;
  }
  return false;
}

bool isM2ts(const AVOutputFormat* format, const std::string& name) {
  return named(format, {"mpegts"}) && av_match_ext(name.c_str(), "m2ts,mts");
}

// MPEG streams say yes to any codec and write what they cannot carry as
// something else: a transport stream writes private data (bin_data to a
// reader, no player finds audio in it), a program stream takes any audio
// for MPEG audio and any subtitles for DVD subtitles. Their audio and
// subtitles are told here: -1 where the muxer decides, 0 no, 1 yes.
int mpegStreamCarries(const AVOutputFormat* format, const AVCodecParameters* par,
                      const std::string& name) {
  const bool ts = named(format, {"mpegts"});
  const bool ps = named(format, {"mpeg", "vob", "dvd", "svcd", "vcd"});
  if (!ts && !ps) return -1;
  const AVCodecID id = par->codec_id;
  if (par->codec_type == AVMEDIA_TYPE_SUBTITLE) {
    if (ps) return id == AV_CODEC_ID_DVD_SUBTITLE;
    return id == AV_CODEC_ID_DVB_SUBTITLE || id == AV_CODEC_ID_DVB_TELETEXT ||
           (isM2ts(format, name) && id == AV_CODEC_ID_HDMV_PGS_SUBTITLE);
  }
  if (par->codec_type != AVMEDIA_TYPE_AUDIO || ps) return -1;
  for (const AVCodecID carried :
       {AV_CODEC_ID_MP1, AV_CODEC_ID_MP2, AV_CODEC_ID_MP3, AV_CODEC_ID_AAC, AV_CODEC_ID_AAC_LATM,
        AV_CODEC_ID_AC3, AV_CODEC_ID_EAC3, AV_CODEC_ID_DTS, AV_CODEC_ID_TRUEHD, AV_CODEC_ID_OPUS,
        AV_CODEC_ID_S302M}) {
    if (id == carried) return 1;
  }
  return isM2ts(format, name) && id == AV_CODEC_ID_PCM_BLURAY;
}

}  // namespace

const AVCodec* audioEncoderFor(const AVOutputFormat* format, const AVStream* in,
                               const std::string& name) {
  const AVCodecDescriptor* d = avcodec_descriptor_get(in->codecpar->codec_id);
  if (isM2ts(format, name) && d && (d->props & AV_CODEC_PROP_LOSSLESS) &&
      !(d->props & AV_CODEC_PROP_LOSSY)) {
    if (const AVCodec* pcm = avcodec_find_encoder(AV_CODEC_ID_PCM_BLURAY)) return pcm;
  }
  return format->audio_codec != AV_CODEC_ID_NONE ? avcodec_find_encoder(format->audio_codec)
                                                 : nullptr;
}

void copyTags(AVDictionary** to, const AVDictionary* from) {
  const AVDictionaryEntry* e = nullptr;
  while ((e = av_dict_get(from, "", e, AV_DICT_IGNORE_SUFFIX))) {
    if (!isStaleTag(e->key)) av_dict_set(to, e->key, e->value, 0);
  }
}

bool canHold(const AVOutputFormat* format, const AVStream* in, const std::string& name) {
  const AVCodecParameters* par = in->codecpar;
  if (par->codec_id == AV_CODEC_ID_NONE) return false;
  const int carried = mpegStreamCarries(format, par, name);
  if (carried >= 0) return carried == 1;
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
