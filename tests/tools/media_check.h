#pragma once
// What a media file holds, read with FFmpeg's libraries on their own (not
// through the tool's code): its streams' properties and timing, chapters,
// tags, and the decoded video's rows in its own pixel format.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "support/decoded_video.h"

namespace kelbrin::test {

struct StreamFacts {
  AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
  std::string codec;
  std::string pixelFormat;
  AVRational sar{0, 1};
  AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
  AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
  AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
  AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
  AVChromaLocation chroma = AVCHROMA_LOC_UNSPECIFIED;
  AVFieldOrder fieldOrder = AV_FIELD_UNKNOWN;
  int channels = 0;           // audio
  double start = 0, end = 0;  // seconds: earliest pts, latest pts + duration
  int64_t packets = 0;
  std::map<std::string, std::string> tags;
  double duration() const { return end - start; }
};

struct FileFacts {
  bool opened = false;
  std::vector<StreamFacts> streams;
  std::vector<double> chapterStarts;  // seconds
  std::vector<std::string> chapterTitles;
  std::map<std::string, std::string> tags;
  const StreamFacts* first(AVMediaType type) const {
    for (const StreamFacts& s : streams) {
      if (s.type == type) return &s;
    }
    return nullptr;
  }
  int count(AVMediaType type) const {
    return static_cast<int>(std::count_if(streams.begin(), streams.end(),
                                          [&](const StreamFacts& s) { return s.type == type; }));
  }
};

inline std::map<std::string, std::string> tagsOf(const AVDictionary* d) {
  std::map<std::string, std::string> tags;
  const AVDictionaryEntry* e = nullptr;
  while ((e = av_dict_get(d, "", e, AV_DICT_IGNORE_SUFFIX))) tags[e->key] = e->value;
  return tags;
}

inline FileFacts probe(const std::string& path) {
  FileFacts facts;
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return facts;
  if (avformat_find_stream_info(format, nullptr) < 0) {
    avformat_close_input(&format);
    return facts;
  }
  facts.opened = true;
  facts.tags = tagsOf(format->metadata);
  for (unsigned i = 0; i < format->nb_chapters; ++i) {
    const AVChapter* c = format->chapters[i];
    facts.chapterStarts.push_back(c->start * av_q2d(c->time_base));
    const AVDictionaryEntry* title = av_dict_get(c->metadata, "title", nullptr, 0);
    facts.chapterTitles.push_back(title ? title->value : "");
  }
  std::vector<bool> seen(format->nb_streams);
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVStream* s = format->streams[i];
    const AVCodecParameters* p = s->codecpar;
    StreamFacts f;
    f.type = p->codec_type;
    f.codec = avcodec_get_name(p->codec_id);
    if (p->codec_type == AVMEDIA_TYPE_VIDEO) {
      const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(p->format));
      f.pixelFormat = name ? name : "";
    }
    f.sar = s->sample_aspect_ratio.num ? s->sample_aspect_ratio : p->sample_aspect_ratio;
    f.primaries = p->color_primaries;
    f.transfer = p->color_trc;
    f.matrix = p->color_space;
    f.range = p->color_range;
    f.chroma = p->chroma_location;
    f.fieldOrder = p->field_order;
    f.channels = p->ch_layout.nb_channels;
    f.tags = tagsOf(s->metadata);
    facts.streams.push_back(f);
  }
  AVPacket* packet = av_packet_alloc();
  while (av_read_frame(format, packet) >= 0) {
    const AVStream* s = format->streams[packet->stream_index];
    StreamFacts& f = facts.streams[packet->stream_index];
    const int64_t pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    if (pts != AV_NOPTS_VALUE) {
      const double start = pts * av_q2d(s->time_base);
      const double end = (pts + packet->duration) * av_q2d(s->time_base);
      f.start = seen[packet->stream_index] ? std::min(f.start, start) : start;
      f.end = seen[packet->stream_index] ? std::max(f.end, end) : end;
      seen[packet->stream_index] = true;
    }
    ++f.packets;
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  avformat_close_input(&format);
  return facts;
}

// One decoded picture: the bytes of every row of every plane.
struct Picture {
  AVPixelFormat format = AV_PIX_FMT_NONE;
  int w = 0, h = 0;
  double time = 0;                             // seconds
  std::vector<std::vector<std::string>> rows;  // [plane][row]
};

inline Picture pictureOf(const AVFrame* frame, AVRational timeBase) {
  Picture p;
  p.format = static_cast<AVPixelFormat>(frame->format);
  p.w = frame->width;
  p.h = frame->height;
  p.time = frame->best_effort_timestamp * av_q2d(timeBase);
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(p.format);
  for (int plane = 0; plane < av_pix_fmt_count_planes(p.format); ++plane) {
    const int bytes = av_image_get_linesize(p.format, p.w, plane);
    const int rows = plane == 1 || plane == 2 ? AV_CEIL_RSHIFT(p.h, d->log2_chroma_h) : p.h;
    // Padding bytes of packed pixels (the 0 of bgr0) hold no picture and
    // are not kept by every codec: they are compared as zero.
    int step = 0;
    std::vector<bool> used;
    for (int c = 0; c < d->nb_components; ++c) {
      if (d->comp[c].plane == plane) step = d->comp[c].step;
    }
    used.assign(static_cast<size_t>(std::max(step, 1)), step == 0);
    for (int c = 0; c < d->nb_components; ++c) {
      const AVComponentDescriptor& comp = d->comp[c];
      if (comp.plane != plane) continue;
      const int width = (comp.depth + comp.shift + 7) / 8;
      for (int b = comp.offset; b < comp.offset + width && b < step; ++b) used[b] = true;
    }
    std::vector<std::string> lines;
    for (int r = 0; r < rows; ++r) {
      const uint8_t* row = frame->data[plane] + static_cast<ptrdiff_t>(r) * frame->linesize[plane];
      std::string line(reinterpret_cast<const char*>(row), static_cast<size_t>(bytes));
      for (size_t i = 0; i < line.size(); ++i) {
        if (!used[i % used.size()]) line[i] = 0;
      }
      lines.push_back(std::move(line));
    }
    p.rows.push_back(std::move(lines));
  }
  return p;
}

// Every frame of the first video stream, as the decoder makes it.
inline std::vector<Picture> decodeVideo(const std::string& path) {
  std::vector<Picture> pictures;
  forEachDecodedFrame(path, [&](const AVFrame* frame, AVRational timeBase) {
    pictures.push_back(pictureOf(frame, timeBase));
  });
  return pictures;
}

// Whether every row of every plane of every output picture is, bit for
// bit, a row of that plane in some source picture; `why` names the first
// that is not.
inline bool everyRowFromSource(const std::vector<Picture>& out, const std::vector<Picture>& source,
                               std::string* why) {
  std::vector<std::unordered_set<std::string>> known;
  for (const Picture& p : source) {
    known.resize(std::max(known.size(), p.rows.size()));
    for (size_t plane = 0; plane < p.rows.size(); ++plane) {
      known[plane].insert(p.rows[plane].begin(), p.rows[plane].end());
    }
  }
  for (size_t k = 0; k < out.size(); ++k) {
    for (size_t plane = 0; plane < out[k].rows.size(); ++plane) {
      for (size_t r = 0; r < out[k].rows[plane].size(); ++r) {
        if (plane >= known.size() || !known[plane].count(out[k].rows[plane][r])) {
          *why = "frame " + std::to_string(k) + ", plane " + std::to_string(plane) + ", row " +
                 std::to_string(r);
          return false;
        }
      }
    }
  }
  return true;
}

// Whether `out` is the field-shifted composition: in every plane the rows of
// the parity (h - 1) % 2 from `previous`, the others from `current`.
inline bool composedOf(const Picture& out, const Picture& current, const Picture& previous) {
  if (out.rows.size() != current.rows.size() || out.rows.size() != previous.rows.size()) {
    return false;
  }
  const size_t parity = static_cast<size_t>((out.h - 1) % 2);
  for (size_t plane = 0; plane < out.rows.size(); ++plane) {
    if (out.rows[plane].size() != current.rows[plane].size()) return false;
    for (size_t r = 0; r < out.rows[plane].size(); ++r) {
      const Picture& from = r % 2 == parity ? previous : current;
      if (out.rows[plane][r] != from.rows[plane][r]) return false;
    }
  }
  return true;
}

inline bool samePicture(const Picture& a, const Picture& b) {
  return a.format == b.format && a.w == b.w && a.h == b.h && a.rows == b.rows;
}

// Mean absolute difference of the first plane's samples (bytes).
inline double meanDifference(const Picture& a, const Picture& b) {
  if (a.rows.empty() || b.rows.empty() || a.rows[0].size() != b.rows[0].size()) return 1e9;
  double sum = 0;
  size_t n = 0;
  for (size_t r = 0; r < a.rows[0].size(); ++r) {
    const std::string& x = a.rows[0][r];
    const std::string& y = b.rows[0][r];
    for (size_t i = 0; i < std::min(x.size(), y.size()); ++i) {
      sum += std::abs(static_cast<int>(static_cast<uint8_t>(x[i])) -
                      static_cast<int>(static_cast<uint8_t>(y[i])));
      ++n;
    }
  }
  return n ? sum / static_cast<double>(n) : 0;
}

// Y-PSNR in dB of `out` against `reference`, frame by frame in order, from
// the mean squared error over all their 8-bit luma samples (as ffmpeg's
// psnr filter's average); 0 when they do not pair up.
inline double lumaPsnr(const std::vector<Picture>& out, const std::vector<Picture>& reference) {
  if (out.empty() || out.size() != reference.size()) return 0;
  double squares = 0;
  size_t n = 0;
  for (size_t k = 0; k < out.size(); ++k) {
    const Picture& a = out[k];
    const Picture& b = reference[k];
    if (a.rows.empty() || b.rows.empty() || a.rows[0].size() != b.rows[0].size()) return 0;
    for (size_t r = 0; r < a.rows[0].size(); ++r) {
      const std::string& x = a.rows[0][r];
      const std::string& y = b.rows[0][r];
      if (x.size() != y.size()) return 0;
      for (size_t i = 0; i < x.size(); ++i) {
        const int d = static_cast<uint8_t>(x[i]) - static_cast<uint8_t>(y[i]);
        squares += d * d;
        ++n;
      }
    }
  }
  if (squares == 0) return 1e9;
  return 10 * std::log10(255.0 * 255.0 * static_cast<double>(n) / squares);
}

}  // namespace kelbrin::test
