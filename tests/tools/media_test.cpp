// The tool on real media files, made here with the ffmpeg program: what it
// keeps of a file (pixels, streams, tags, timing) and how it meets files
// that change or are damaged. Files are read back with FFmpeg's libraries.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/stats_csv.h"
#include "tools/kelbrin/media/av_types.h"
#include "tools/kelbrin/media/pixel_formats.h"
#include "tools/media_check.h"
#include "tools/tool_support.h"

namespace kelbrin::test {
namespace {

namespace fs = std::filesystem;

struct StatsRow {
  std::string sourceComb, state;
};

std::vector<StatsRow> statsRows(const std::string& csv) {
  std::vector<StatsRow> rows;
  for (const std::vector<std::string>& fields : parseStatsCsv(csv).rows) {
    if (fields.size() > kStateColumn) {
      rows.push_back({fields[kSourceCombColumn], fields[kStateColumn]});
    }
  }
  return rows;
}

void concatenate(const std::string& a, const std::string& b, const std::string& out) {
  std::ofstream o(out, std::ios::binary);
  o << readFile(a) << readFile(b);
}

// A copy of `in` whose video packets `which` are damaged: a run of their
// bytes inverted a third of the way in, or (wipe) all of them zeroed.
void damagePackets(const std::string& in, const std::string& out, const std::vector<int>& which,
                   bool wipe) {
  std::string bytes = readFile(in);
  AVFormatContext* format = nullptr;
  ASSERT_GE(avformat_open_input(&format, in.c_str(), nullptr, nullptr), 0);
  AVPacket* packet = av_packet_alloc();
  for (int n = 0; av_read_frame(format, packet) >= 0; ++n) {
    if (std::find(which.begin(), which.end(), n) != which.end()) {
      ASSERT_GE(packet->pos, 0);
      const size_t from = static_cast<size_t>(packet->pos) + (wipe ? 0 : packet->size / 3);
      const size_t count = wipe ? static_cast<size_t>(packet->size) : 40;
      for (size_t i = from; i < from + count && i < bytes.size(); ++i) {
        bytes[i] = wipe ? 0 : static_cast<char>(~bytes[i]);
      }
    }
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  avformat_close_input(&format);
  std::ofstream(out, std::ios::binary) << bytes;
}

class Media : public ToolTest {
 protected:
  // Checks the output of a run on `source` frame by frame against the
  // source's decoded frames: a Normal frame is its source frame, a Shifted
  // one (after frame 0) the composition of its source frame with the one
  // before, so every row is a source row, bit for bit.
  void expectComposedFromSource(const std::string& source, const std::string& output,
                                const std::string& statsFile, bool mostlyShifted = true) {
    const std::vector<Picture> in = decodeVideo(path(source));
    const std::vector<Picture> out = decodeVideo(path(output));
    const std::vector<StatsRow> stats = statsRows(readFile(dir_ / statsFile));
    ASSERT_EQ(out.size(), in.size());
    ASSERT_EQ(stats.size(), in.size());
    size_t shifted = 0;
    for (size_t k = 0; k < out.size(); ++k) {
      if (stats[k].state == "Normal") {
        EXPECT_TRUE(samePicture(out[k], in[k])) << "frame " << k << " is not its source frame";
      } else if (k > 0) {
        ++shifted;
        EXPECT_TRUE(composedOf(out[k], in[k], in[k - 1])) << "frame " << k << " is not composed";
      }
    }
    if (mostlyShifted) {
      EXPECT_GT(shifted, out.size() / 2) << "the clip should be field-shifted";
    }
    std::string why;
    EXPECT_TRUE(everyRowFromSource(out, in, &why)) << why;
  }
};

// A damaged stream's tags can hold numbers no enumerator names: they are
// cleared before anything reads them, and known tags are kept.
TEST(ColourTags, UnknownValuesBecomeUnspecified) {
  tool::FramePtr frame = tool::allocFrame();
  const int unknown = 179;
  std::memcpy(&frame->colorspace, &unknown, sizeof unknown);
  std::memcpy(&frame->color_trc, &unknown, sizeof unknown);
  std::memcpy(&frame->chroma_location, &unknown, sizeof unknown);
  const int negative = -5;
  std::memcpy(&frame->color_range, &negative, sizeof negative);
  frame->color_primaries = AVCOL_PRI_BT709;
  tool::clearUnknownColourTags(frame.get());
  EXPECT_EQ(frame->colorspace, AVCOL_SPC_UNSPECIFIED);
  EXPECT_EQ(frame->color_trc, AVCOL_TRC_UNSPECIFIED);
  EXPECT_EQ(frame->chroma_location, AVCHROMA_LOC_UNSPECIFIED);
  EXPECT_EQ(frame->color_range, AVCOL_RANGE_UNSPECIFIED);
  EXPECT_EQ(frame->color_primaries, AVCOL_PRI_BT709);
}

// A film-like clip whose fields are shifted, so that the tool composes.
const char* kShiftedClip = "testsrc2=s=320x240:r=25:d=1,phase=b";

TEST_F(Media, KeepsThePixelFormat) {
  NEEDS_FFMPEG();
  struct Case {
    const char* format;
    const char* output;
    const char* codec;      // chosen with -c:v where it is not the format's own
    const char* outFormat;  // in the file
    bool lossless;          // every row checked against the source
  };
  for (const Case& c : std::vector<Case>{
           {"yuv420p", "out.mkv", "ffv1", "yuv420p", true},
           {"yuv420p,crop=320:239:0:0", "out.mkv", "ffv1", "yuv420p", true},  // odd height
           {"yuv420p", "out.mp4", "h264", "yuv420p", false},
           {"yuv422p10le", "out.mkv", "ffv1", "yuv422p10le", true},
           {"yuv444p12le", "out.mkv", "ffv1", "yuv444p12le", true},
           {"yuva420p", "out.mkv", "ffv1", "yuva420p", true},
           {"gray", "out.mkv", "ffv1", "gray", true},
           {"gray16le", "out.mkv", "ffv1", "gray16le", true},
           {"gbrp10le", "out.mkv", "ffv1", "gbrp10le", true},
           {"gbrp", "out.nut", "rawvideo", "gbrp", true},
           {"bgr0", "out.mkv", "ffv1", "bgr0", true},
           {"nv12", "out.nut", "rawvideo", "nv12", true},
           {"yuyv422", "out.nut", "rawvideo", "yuyv422", true},
           {"rgb48le", "out.nut", "rawvideo", "rgb48le", true},
       }) {
    SCOPED_TRACE(std::string(c.format) + " to " + c.output);
    ASSERT_TRUE(ffmpeg("-f lavfi -i " + std::string(kShiftedClip) + ",format=" + c.format +
                       " -c:v rawvideo src.nut"));
    const ToolResult r = run(std::string("src.nut -o ") + c.output + " --stats s.csv -c:v " +
                             (std::string(c.codec) == "h264" ? "libx264" : c.codec));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const FileFacts facts = probe(path(c.output));
    ASSERT_EQ(facts.count(AVMEDIA_TYPE_VIDEO), 1);
    EXPECT_EQ(facts.first(AVMEDIA_TYPE_VIDEO)->codec, c.codec);
    EXPECT_EQ(facts.first(AVMEDIA_TYPE_VIDEO)->pixelFormat, c.outFormat);
    // NUT does not record the field order.
    if (std::string(c.codec) != "rawvideo") {
      EXPECT_EQ(facts.first(AVMEDIA_TYPE_VIDEO)->fieldOrder, AV_FIELD_PROGRESSIVE);
    }
    if (c.lossless) expectComposedFromSource("src.nut", c.output, "s.csv");
  }
}

// --show-state paints the top picture row (the last stored row) in the
// output's own format: BT.601 red or green in limited-range YUV, their
// luma in full-range gray. In 4:2:0 the first chroma row goes with it.
TEST_F(Media, PaintsTheStateRowInTheFramesOwnFormat) {
  NEEDS_FFMPEG();
  struct Case {
    const char* format;
    std::vector<std::pair<int, int>> shiftedNormal;  // per plane: the sample for each state
  };
  for (const Case& c :
       std::vector<Case>{{"yuv420p", {{81, 145}, {90, 54}, {240, 34}}}, {"gray", {{76, 150}}}}) {
    SCOPED_TRACE(c.format);
    ASSERT_TRUE(ffmpeg("-f lavfi -i " + std::string(kShiftedClip) + ",format=" + c.format +
                       " -c:v rawvideo src.nut"));
    ASSERT_EQ(run("src.nut -o plain.mkv --decide plugin").status, 0);
    ASSERT_EQ(run("src.nut -o painted.mkv --show-state --stats s.csv --decide plugin").status, 0);
    const std::vector<Picture> plain = decodeVideo(path("plain.mkv"));
    const std::vector<Picture> painted = decodeVideo(path("painted.mkv"));
    const std::vector<StatsRow> stats = statsRows(readFile(dir_ / "s.csv"));
    ASSERT_EQ(painted.size(), plain.size());
    ASSERT_EQ(stats.size(), plain.size());
    for (size_t k = 0; k < painted.size(); ++k) {
      ASSERT_EQ(painted[k].rows.size(), c.shiftedNormal.size());
      for (size_t p = 0; p < painted[k].rows.size(); ++p) {
        const auto [shifted, normal] = c.shiftedNormal[p];
        const char want = static_cast<char>(stats[k].state == "Shifted" ? shifted : normal);
        const std::string& top = painted[k].rows[p][0];
        EXPECT_EQ(top, std::string(top.size(), want)) << "frame " << k << ", plane " << p;
        for (size_t r = 1; r < painted[k].rows[p].size(); ++r) {
          EXPECT_EQ(painted[k].rows[p][r], plain[k].rows[p][r]) << "frame " << k << ", row " << r;
        }
      }
    }
  }
}

// Encoder options pass to the encoder; one it does not know, or a value it
// does not take, is refused before any frame, naming the encoder.
TEST_F(Media, PassesEncoderOptionsAndRefusesUnknownOnes) {
  NEEDS_FFMPEG();
  ASSERT_TRUE(ffmpeg("-f lavfi -i testsrc2=s=320x240:r=25:d=0.4 -c:v ffv1 src.mkv"));
  struct Case {
    const char* args;
    const char* error;  // empty: the run succeeds
  };
  for (const Case& c : std::vector<Case>{
           {"-o out.mp4 --encoder-option crf=30 --encoder-option preset=veryfast", ""},
           {"-o out.mkv -c:v ffv1 --encoder-option slices=4", ""},
           {"-o out.mp4 --encoder-option nonesuch=1",
            "kelbrin: out.mp4: encoder libx264 has no option 'nonesuch'\n"},
           {"-o out.mp4 --encoder-option crf=abc",
            "kelbrin: out.mp4: encoder libx264: option 'crf' cannot be 'abc' (Invalid argument)\n"},
           {"-o out.mkv -c:v nonesuch", "kelbrin: out.mkv: no encoder named 'nonesuch'\n"},
           {"-o out.mkv -c:v x264",
            "kelbrin: out.mkv: no encoder named 'x264'; did you mean libx264?\n"},
           {"-o out.mkv -c:v vp9",
            "kelbrin: out.mkv: no encoder named 'vp9'; did you mean libvpx-vp9?\n"},
           {"-o out.mkv -c:v aac", "kelbrin: out.mkv: 'aac' is not a video encoder\n"},
       }) {
    SCOPED_TRACE(c.args);
    const ToolResult r = run(std::string("src.mkv -q ") + c.args);
    EXPECT_EQ(r.status != 0, *c.error != '\0');
    EXPECT_EQ(r.err, c.error);
    if (!*c.error) {
      EXPECT_EQ(decodeVideo(path(std::string(c.args).substr(3, 7))).size(), 10u);
    }
  }
  EXPECT_EQ(files(), (std::vector<std::string>{"out.mkv", "out.mp4", "src.mkv"}));

  // An encoder that cannot code the picture's size is explained, not only
  // reported as failing.
  ASSERT_TRUE(ffmpeg(
      "-f lavfi -i testsrc2=s=64x48:r=25:d=0.2 -vf format=yuv444p,crop=64:47:0:0,format=yuv420p "
      "-c:v ffv1 odd.mkv"));
  const ToolResult odd = run("odd.mkv -q -o odd.mp4");
  EXPECT_EQ(odd.status, 1);
  EXPECT_NE(odd.err.find("cannot open encoder libx264 for 64x47 yuv420p: "), std::string::npos)
      << odd.err;
  EXPECT_NE(odd.err.find("(an odd size with subsampled chroma, which many encoders cannot code: "
                         "write .mkv, lossless in the frames' own format)\n"),
            std::string::npos)
      << odd.err;
  ASSERT_EQ(run("odd.mkv -q -o odd.mkv2.mkv").status, 0);
}

// Options that would make the encoder read or write files of its own, which
// no check of the run sees, are refused before any frame, and so are a pixel
// format or size of the user's: nothing is written, the input stays whole.
TEST_F(Media, RefusesEncoderOptionsThatNameFilesOrThePicture) {
  NEEDS_FFMPEG();
  ASSERT_TRUE(ffmpeg("-f lavfi -i testsrc2=s=64x48:r=25:d=0.2 -c:v ffv1 in.mkv"));
  const std::string clip = readFile(dir_ / "in.mkv");
  struct Case {
    const char* args;
    const char* error;  // the start of the one line
  };
  const char* const fileError = "kelbrin: o.mp4: encoder option '";
  for (const Case& c : std::vector<Case>{
           {"-o o.mp4 -n --encoder-option x264-params=pass=1:stats=in.mkv", fileError},
           {"-o o.mp4 --encoder-option x264-params=crf=20:stats=in.mkv", fileError},
           {"-o o.mp4 --encoder-option stats=in.mkv", fileError},
           {"-o o.mp4 --encoder-option passlogfile=in.mkv", fileError},
           {"-o o.mp4 --encoder-option x264opts=dump-yuv=in.mkv", fileError},
           {"-o o.mp4 --encoder-option x264-params=dump_yuv=in.mkv", fileError},
           {"-o o.mp4 --encoder-option flags=+pass1", fileError},
           {"-o o.mp4 -c:v libx265 --encoder-option x265-params=csv=in.mkv", fileError},
           {"-o o.mp4 -c:v libx265 --encoder-option x265-params=analysis-save=in.mkv", fileError},
           {"-o o.mkv --encoder-option pixel_format=yuv444p16le",
            "kelbrin: o.mkv: encoder option 'pixel_format=yuv444p16le' is not taken: "},
           {"-o o.mkv --encoder-option pix_fmt=yuv422p",
            "kelbrin: o.mkv: encoder option 'pix_fmt=yuv422p' is not taken: "},
           {"-o o.mkv --encoder-option video_size=32x32",
            "kelbrin: o.mkv: encoder option 'video_size=32x32' is not taken: "},
       }) {
    SCOPED_TRACE(c.args);
    const ToolResult r = runAsIs(std::string("in.mkv -q ") + c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind(c.error, 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(files(), std::vector<std::string>{"in.mkv"});
    EXPECT_EQ(readFile(dir_ / "in.mkv"), clip);
  }
}

// Formats whose samples are not whole bytes or words are converted once, with
// a notice; so are frames an encoder cannot take.
TEST_F(Media, ConvertsWhatCannotBeKeptAndSaysSo) {
  NEEDS_FFMPEG();
  struct Case {
    const char* format;
    const char* output;
    const char* notice;
  };
  for (const Case& c : std::vector<Case>{
           {"pal8", "out.mkv", "pal8 frames are converted to"},
           {"rgb565le", "out.mkv", "rgb565le frames are converted to"},
           {"yuv422p", "out.avi",
            "mpeg4 cannot take yuv422p frames: they are converted to yuv420p"},
       }) {
    SCOPED_TRACE(c.format);
    ASSERT_TRUE(ffmpeg("-f lavfi -i " + std::string(kShiftedClip) + ",format=" + c.format +
                       " -c:v rawvideo src.nut"));
    const ToolResult r = run(std::string("src.nut -o ") + c.output);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(c.notice), std::string::npos) << r.err;
    EXPECT_EQ(decodeVideo(path(c.output)).size(), 25u);
    EXPECT_EQ(run(std::string("src.nut -q -o q") + c.output).err, "");
  }
}

// The decision sees the RGB frames VirtualDub would hand the module: YUV
// decoded as Rec. 601 limited range, whatever the stream's tags say. Made
// from RGB that way, the comb sums stay within a fraction of a percent of
// those of the RGB original, and every decision is the same.
TEST_F(Media, DecidesOnAPictureDecodedAsVirtualDubDecodesIt) {
  NEEDS_FFMPEG();
  ASSERT_TRUE(
      ffmpeg("-f lavfi -i testsrc2=s=320x240:r=25:d=1,phase=b,format=bgr0 -c:v rawvideo "
             "rgb.nut"));
  ASSERT_EQ(run("rgb.nut --stats rgb.csv --decide plugin").status, 0);
  const std::vector<StatsRow> truth = statsRows(readFile(dir_ / "rgb.csv"));
  ASSERT_EQ(truth.size(), 25u);
  std::vector<std::string> first;
  for (const char* tags : {"-colorspace bt470bg -color_range tv",
                           "-colorspace bt709 -color_primaries bt709 -color_trc bt709 "
                           "-color_range pc"}) {
    SCOPED_TRACE(tags);
    ASSERT_TRUE(ffmpeg(std::string("-i rgb.nut -vf scale=out_color_matrix=bt601:out_range=tv,"
                                   "format=yuv444p ") +
                       tags + " -c:v ffv1 yuv.mkv"));
    ASSERT_EQ(run("yuv.mkv --stats yuv.csv --decide plugin").status, 0);
    const std::vector<StatsRow> rows = statsRows(readFile(dir_ / "yuv.csv"));
    ASSERT_EQ(rows.size(), truth.size());
    std::vector<std::string> sums;
    for (size_t k = 0; k < rows.size(); ++k) {
      const double want = std::stod(truth[k].sourceComb);
      EXPECT_NEAR(std::stod(rows[k].sourceComb), want, want * 0.01) << "frame " << k;
      EXPECT_EQ(rows[k].state, truth[k].state) << "frame " << k;
      sums.push_back(rows[k].sourceComb);
    }
    if (first.empty()) first = sums;
    EXPECT_EQ(sums, first) << "the tags changed what was measured";
  }
}

// Formats the core does not take are measured as the nearest one it does,
// holding the same samples: the same comb sums frame by frame.
TEST_F(Media, PluginModeMeasuresOtherFormatsAsTheirPlanarTwins) {
  NEEDS_FFMPEG();
  const struct {
    const char* format;
    const char* twin;
  } cases[] = {{"nv12", "yuv420p"},
               {"yuyv422", "yuv422p"},
               {"yuva444p10le", "yuv444p10le"},
               {"rgb24", "bgr0"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    std::vector<std::vector<StatsRow>> sums;
    for (const char* format : {c.twin, c.format}) {
      ASSERT_TRUE(ffmpeg("-f lavfi -i " + std::string(kShiftedClip) + ",format=" + c.twin +
                         ",format=" + format + " -c:v rawvideo in.nut"));
      ASSERT_EQ(run("in.nut --stats in.csv --decide plugin").status, 0);
      sums.push_back(statsRows(readFile(dir_ / "in.csv")));
    }
    ASSERT_EQ(sums[0].size(), 25u);
    ASSERT_EQ(sums[1].size(), 25u);
    for (size_t k = 0; k < 25; ++k) {
      EXPECT_EQ(sums[1][k].sourceComb, sums[0][k].sourceComb) << "frame " << k;
      EXPECT_EQ(sums[1][k].state, sums[0][k].state) << "frame " << k;
    }
  }
}

// Audio, subtitles, chapters, tags, the aspect ratio and the colour tags of
// the source are kept; the audio stays in step with the video.
TEST_F(Media, KeepsEveryOtherPartOfTheFile) {
  NEEDS_FFMPEG();
  std::ofstream(dir_ / "subs.srt") << "1\n00:00:00,200 --> 00:00:00,800\nFirst line\n\n"
                                      "2\n00:00:01,000 --> 00:00:01,500\nSecond line\n";
  std::ofstream(dir_ / "meta.txt")
      << ";FFMETADATA1\ntitle=Kelbrin test\n"
         "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1000\ntitle=One\n"
         "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1000\nEND=2000\ntitle=Two\n";
  // Newer ffmpeg takes the tags from the frames (setparams, which has chroma
  // siting only there), older from the options.
  const auto source = [&](const std::string& chroma) {
    return ffmpeg(
        "-f lavfi -i testsrc2=s=320x240:r=25:d=2,setsar=64/45,format=yuv420p,setparams="
        "color_primaries=bt709:color_trc=bt709:colorspace=bt709:range=tv" +
        chroma +
        " -f lavfi -i sine=d=2 -i subs.srt -i meta.txt -map 0:v -map 1:a -map 2:s "
        "-map_metadata 3 -map_chapters 3 -metadata:s:a:0 language=fra -c:v ffv1 "
        "-color_primaries bt709 -color_trc bt709 -colorspace bt709 -color_range tv "
        "-chroma_sample_location topleft -c:a aac -c:s srt src.mkv");
  };
  ASSERT_TRUE(source(":chroma_location=topleft") || source(""));
  const FileFacts in = probe(path("src.mkv"));
  ASSERT_EQ(in.streams.size(), 3u);
  const StreamFacts& inVideo = *in.first(AVMEDIA_TYPE_VIDEO);
  const StreamFacts& inAudio = *in.first(AVMEDIA_TYPE_AUDIO);

  struct Case {
    const char* args;
    const char* output;
    bool audio, subtitles;
    const char* notice;  // on stderr
  };
  for (const Case& c : std::vector<Case>{
           {"", "out.mkv", true, true, ""},
           {"", "out.mp4", true, false,
            "kelbrin: out.mp4: subtitles stream 2 (subrip) is left out: the mp4 format cannot "
            "hold it\n"},
           {"-an", "out.mkv", false, true, ""},
           {"-sn", "out.mkv", true, false, ""},
           {"-an --no-subtitles", "out.mkv", false, false, ""},
       }) {
    SCOPED_TRACE(std::string(c.output) + " " + c.args);
    const ToolResult r = run(std::string("src.mkv -o ") + c.output + " " + c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, c.notice);
    const FileFacts out = probe(path(c.output));
    const StreamFacts* video = out.first(AVMEDIA_TYPE_VIDEO);
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->pixelFormat, "yuv420p");
    EXPECT_EQ(av_cmp_q(video->sar, AVRational{64, 45}), 0)
        << video->sar.num << ":" << video->sar.den;
    EXPECT_EQ(video->primaries, inVideo.primaries);
    EXPECT_EQ(video->transfer, inVideo.transfer);
    EXPECT_EQ(video->matrix, inVideo.matrix);
    EXPECT_EQ(video->range, inVideo.range);
    EXPECT_EQ(video->chroma, AVCHROMA_LOC_TOPLEFT);
    EXPECT_EQ(video->fieldOrder, AV_FIELD_PROGRESSIVE);
    EXPECT_EQ(video->packets, 50);
    EXPECT_EQ(out.tags.count("title") ? out.tags.at("title") : "", "Kelbrin test");
    EXPECT_EQ(out.chapterTitles, (std::vector<std::string>{"One", "Two"}));
    ASSERT_EQ(out.chapterStarts.size(), 2u);
    // To within a frame, as the streams: FFmpeg 7's MP4 muxer starts the first
    // chapter at 0 where the others moved with the streams.
    EXPECT_NEAR(out.chapterStarts[1] - out.chapterStarts[0], 1.0, 0.04);

    const StreamFacts* audio = out.first(AVMEDIA_TYPE_AUDIO);
    ASSERT_EQ(audio != nullptr, c.audio);
    if (audio) {
      EXPECT_EQ(audio->codec, "aac");
      EXPECT_EQ(audio->packets, inAudio.packets);
      EXPECT_EQ(audio->tags.count("language") ? audio->tags.at("language") : "", "fra");
      // In step: the same distance from the video's start as in the source,
      // to within a frame, and as long.
      EXPECT_NEAR(audio->start - video->start, inAudio.start - inVideo.start, 0.04);
      EXPECT_NEAR(audio->duration(), inAudio.duration(), 0.001);
      EXPECT_NEAR(video->duration(), inVideo.duration(), 0.04);
    }
    EXPECT_EQ(out.count(AVMEDIA_TYPE_SUBTITLE), c.subtitles ? 1 : 0);
    if (c.subtitles) {
      EXPECT_EQ(out.first(AVMEDIA_TYPE_SUBTITLE)->packets, 2);
    }
  }
}

// A DVD-like source: interlaced MPEG-2 in 4:2:0 with AC-3 audio, anamorphic
// PAL, in a VOB; its fields shifted as a faulty film transfer's are.
TEST_F(Media, KeepsADvdLikeFile) {
  NEEDS_FFMPEG();
  ASSERT_TRUE(
      ffmpeg("-f lavfi -i testsrc2=s=720x576:r=25:d=2,phase=b,setparams=color_primaries=bt470bg:"
             "color_trc=bt470bg:colorspace=bt470bg -f lavfi -i sine=d=2 -target pal-dvd "
             "-flags +ilme+ildct -top 1 -aspect 16:9 -color_primaries bt470bg -color_trc gamma28 "
             "-colorspace bt470bg dvd.vob"));
  const ToolResult r = run("dvd.vob -o out.mkv --stats s.csv -q");
  ASSERT_EQ(r.status, 0) << r.err;
  const FileFacts in = probe(path("dvd.vob"));
  const FileFacts out = probe(path("out.mkv"));
  const StreamFacts* inVideo = in.first(AVMEDIA_TYPE_VIDEO);
  const StreamFacts* video = out.first(AVMEDIA_TYPE_VIDEO);
  ASSERT_TRUE(inVideo && video);
  EXPECT_EQ(inVideo->fieldOrder, AV_FIELD_TT);
  EXPECT_EQ(video->pixelFormat, "yuv420p");
  EXPECT_EQ(av_cmp_q(video->sar, AVRational{64, 45}), 0);
  EXPECT_EQ(video->primaries, AVCOL_PRI_BT470BG);
  EXPECT_EQ(video->transfer, AVCOL_TRC_GAMMA28);
  EXPECT_EQ(video->matrix, AVCOL_SPC_BT470BG);
  EXPECT_EQ(video->range, inVideo->range);
  EXPECT_EQ(video->chroma, inVideo->chroma);
  EXPECT_EQ(video->fieldOrder, AV_FIELD_PROGRESSIVE);
  const StreamFacts* inAudio = in.first(AVMEDIA_TYPE_AUDIO);
  const StreamFacts* audio = out.first(AVMEDIA_TYPE_AUDIO);
  ASSERT_TRUE(inAudio && audio);
  EXPECT_EQ(audio->codec, "ac3");
  EXPECT_EQ(audio->packets, inAudio->packets);
  EXPECT_NEAR(audio->duration(), inAudio->duration(), 0.04);
  EXPECT_NEAR(audio->start - video->start, inAudio->start - inVideo->start, 0.04);
  expectComposedFromSource("dvd.vob", "out.mkv", "s.csv");
}

// Chapters, the title and colour tags that a format drops on its own are
// named in a notice; where they are kept, nothing is said.
TEST_F(Media, SaysWhatAFormatDropsOfTheFile) {
  NEEDS_FFMPEG();
  std::ofstream(dir_ / "meta.txt")
      << ";FFMETADATA1\ntitle=My Film\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=200\n"
         "title=One\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=200\nEND=400\ntitle=Two\n";
  ASSERT_TRUE(
      ffmpeg("-f lavfi -i testsrc2=s=64x48:r=25:d=0.4 -i meta.txt -map 0 -map_metadata 1 "
             "-map_chapters 1 -c:v ffv1 -color_primaries bt709 -color_trc bt709 -colorspace bt709 "
             "in.mkv"));
  const std::string chapters = "the 2 chapters are left out: the ";
  const std::string title = "the title and the file's other tags are left out: the ";
  const std::string colour = "the colour tags (primaries, transfer, matrix) are left out: the ";
  struct Case {
    const char* output;
    std::vector<std::string> said, unsaid;
  };
  for (const Case& c : std::vector<Case>{
           {"o.avi", {chapters + "avi format", colour + "avi format and mpeg4"}, {title}},
           {"o.mpg", {chapters + "mpeg format", title + "mpeg format"}, {colour}},
           {"o.vob", {chapters + "vob format", title + "vob format"}, {colour}},
           {"o.mp4", {}, {chapters, title, colour}},
           {"o.mkv", {}, {chapters, title, colour}},
       }) {
    SCOPED_TRACE(c.output);
    const ToolResult r = run(std::string("in.mkv -o ") + c.output);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::string& s : c.said) {
      EXPECT_NE(r.err.find("kelbrin: " + std::string(c.output) + ": " + s), std::string::npos)
          << r.err;
    }
    for (const std::string& s : c.unsaid) EXPECT_EQ(r.err.find(s), std::string::npos) << r.err;
  }
}

// Audio that starts 10 ms before the video, as on a DVD, still does in every
// container whose time base holds it, also where the encoder counts frames.
TEST_F(Media, KeepsTheOffsetBetweenStreams) {
  NEEDS_FFMPEG();
  ASSERT_TRUE(ffmpeg(
      "-itsoffset 0.01 -f lavfi -i testsrc2=s=352x288:r=25:d=0.4 -f lavfi -i sine=d=0.4:r=48000 "
      "-c:v mpeg2video -c:a mp2 -f dvd in.mpg"));
  const FileFacts in = probe(path("in.mpg"));
  ASSERT_TRUE(in.first(AVMEDIA_TYPE_VIDEO) && in.first(AVMEDIA_TYPE_AUDIO));
  const double offset = in.first(AVMEDIA_TYPE_VIDEO)->start - in.first(AVMEDIA_TYPE_AUDIO)->start;
  ASSERT_NEAR(offset, 0.010, 0.001);
  for (const char* output : {"o.mpg", "o.vob", "o.ts", "o.mp4", "o.mkv"}) {
    SCOPED_TRACE(output);
    const ToolResult r = run(std::string("in.mpg -q -o ") + output);
    ASSERT_EQ(r.status, 0) << r.err;
    const FileFacts out = probe(path(output));
    ASSERT_TRUE(out.first(AVMEDIA_TYPE_VIDEO) && out.first(AVMEDIA_TYPE_AUDIO));
    EXPECT_NEAR(out.first(AVMEDIA_TYPE_VIDEO)->start - out.first(AVMEDIA_TYPE_AUDIO)->start, offset,
                0.001);
  }
}

// Every lossy container's own encoder, from a DVD-like source (with the
// DVD's navigation packets) and one with AAC audio: each run succeeds with
// audio the container takes, leaves out what it cannot hold with a notice,
// and looks nearly as the lossless output of the same source.
TEST_F(Media, LossyOutputsAreWorthKeeping) {
  NEEDS_FFMPEG();
  ASSERT_TRUE(
      ffmpeg("-f lavfi -i testsrc2=s=720x576:r=25:d=1,phase=b -f lavfi -i sine=d=1 -target pal-dvd "
             "-flags +ilme+ildct -top 1 -aspect 16:9 dvd.vob"));
  ASSERT_TRUE(
      ffmpeg("-f lavfi -i testsrc2=s=720x576:r=25:d=1,phase=b -f lavfi -i sine=d=1 "
             "-c:v mpeg2video -q:v 2 -c:a aac aac.mkv"));
  ASSERT_EQ(probe(path("dvd.vob")).count(AVMEDIA_TYPE_DATA), 1) << "no navigation packets";
  for (const char* source : {"dvd.vob", "aac.mkv"}) {
    const ToolResult r = run(std::string(source) + " -q -o " + source + ".mkv");
    ASSERT_EQ(r.status, 0) << r.err;
  }
  const std::string nav = "data stream 0 (dvd_nav_packet) is left out: the ";
  struct Case {
    const char* source;
    const char* output;
    const char* args;
    const char* video;
    const char* audio;   // empty: none
    bool data;           // the navigation packets are kept
    std::string notice;  // in stderr
  };
  for (const Case& c : std::vector<Case>{
           {"dvd.vob", "out.avi", "", "mpeg4", "ac3", false, nav + "avi format cannot hold it"},
           {"dvd.vob", "out.mpg", "", "mpeg2video", "ac3", false,
            nav + "mpeg format cannot hold it"},
           {"dvd.vob", "out.vob", "", "mpeg2video", "ac3", false,
            nav + "vob format cannot hold it"},
           {"dvd.vob", "out.ts", "", "mpeg2video", "ac3", true, ""},
           {"dvd.vob", "out.m2ts", "", "mpeg2video", "ac3", false,
            nav + "mpegts format cannot hold it"},
           {"dvd.vob", "out.m2ts", "-an", "mpeg2video", "", false,
            nav + "mpegts format cannot hold it"},
           {"dvd.vob", "out.mpg", "-an", "mpeg2video", "", false,
            nav + "mpeg format cannot hold it"},
           {"dvd.vob", "out.mp4", "", "h264", "ac3", false, nav + "mp4 format cannot hold it"},
           {"dvd.vob", "out.webm", "", "vp9", "opus", false, nav + "webm format cannot hold it"},
           {"aac.mkv", "out.mpg", "", "mpeg2video", "mp2", false,
            "audio stream 1 (aac) is re-encoded as mp2: the mpeg format cannot hold it"},
           {"aac.mkv", "out.vob", "", "mpeg2video", "mp2", false,
            "audio stream 1 (aac) is re-encoded as mp2: the vob format cannot hold it"},
       }) {
    SCOPED_TRACE(std::string(c.source) + " to " + c.output + " " + c.args);
    const ToolResult r = run(std::string(c.source) + " -o " + c.output + " " + c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(c.notice), std::string::npos) << r.err;
    const FileFacts in = probe(path(c.source));
    const FileFacts out = probe(path(c.output));
    ASSERT_NE(out.first(AVMEDIA_TYPE_VIDEO), nullptr);
    EXPECT_EQ(out.first(AVMEDIA_TYPE_VIDEO)->codec, c.video);
    EXPECT_EQ(out.first(AVMEDIA_TYPE_VIDEO)->pixelFormat, "yuv420p");
    const StreamFacts* audio = out.first(AVMEDIA_TYPE_AUDIO);
    ASSERT_EQ(audio != nullptr, *c.audio != '\0');
    if (audio) {
      EXPECT_EQ(audio->codec, c.audio);
      EXPECT_NEAR(audio->duration(), in.first(AVMEDIA_TYPE_AUDIO)->duration(), 0.1);
    }
    EXPECT_EQ(out.count(AVMEDIA_TYPE_DATA), c.data ? 1 : 0);
    const std::vector<Picture> lossless = decodeVideo(path(std::string(c.source) + ".mkv"));
    const std::vector<Picture> lossy = decodeVideo(path(c.output));
    ASSERT_EQ(lossy.size(), lossless.size());
    EXPECT_GE(lumaPsnr(lossy, lossless), 38.0);
  }
}

// Lossy encoders get 4:2:0 from RGB, as players expect, unless lossless
// coding, a profile with more chroma or an RGB encoder is asked for; YUV
// keeps its subsampling unless a profile asks for less.
TEST_F(Media, LossyVideoFromRgbIsFourTwoZeroUnlessAskedOtherwise) {
  NEEDS_FFMPEG();
  struct Case {
    const char* format;  // empty: the built-in sample (--demo)
    const char* output;
    const char* args;
    const char* outFormat;
    const char* notice;  // in stderr
  };
  for (const Case& c : std::vector<Case>{
           {"bgr0", "out.mp4", "", "yuv420p",
            "libx264 cannot take bgr0 frames: they are converted to yuv420p"},
           {"", "out.mp4", "", "yuv420p", ""},
           {"bgr0", "out.mp4", "--encoder-option profile=high444", "yuv444p", ""},
           {"bgr0", "out.mp4", "--encoder-option qp=0", "yuv444p", ""},
           {"bgr0", "out.mkv", "-c:v libx264rgb", "gbrp", ""},  // as its decoder gives it
           {"gbrp", "out.webm", "", "yuv420p",
            "libvpx-vp9 takes gbrp frames, but players expect 4:2:0: they are converted to "
            "yuv420p"},
           {"gbrp", "out.mkv", "-c:v libvpx-vp9 --encoder-option lossless=1", "gbrp", ""},
           // In files made for players, 8-bit 4:2:0 unless a profile asks for more.
           {"yuv422p", "out.mp4", "", "yuv420p",
            "libx264 takes yuv422p frames, but players expect 4:2:0: they are converted to "
            "yuv420p (8-bit 4:2:0, what players of this format play; a profile keeps more, e.g. "
            "--encoder-option profile=high422)"},
           {"yuv422p10le", "out.mp4", "", "yuv420p", "converted to yuv420p (8-bit 4:2:0"},
           {"yuv420p10le", "out.webm", "", "yuv420p", "converted to yuv420p (8-bit 4:2:0"},
           // Gray keeps its full range: the decoder calls that yuvj420p.
           {"gray", "out.mp4", "", "yuvj420p", "converted to yuv420p (8-bit 4:2:0"},
           {"yuv422p", "out.mp4", "--encoder-option profile=high", "yuv420p",
            "the libx264 profile asked for cannot take yuv422p frames: they are converted to "
            "yuv420p"},
           {"yuv422p10le", "out.mp4", "--encoder-option profile=high", "yuv420p",
            "the libx264 profile asked for cannot take yuv422p10le frames: they are converted "
            "to yuv420p"},
           {"yuv422p10le", "out.mp4", "--encoder-option profile=high422", "yuv422p10le", ""},
           {"yuv422p10le", "out.mp4", "--encoder-option profile=high10", "yuv420p10le", ""},
           {"yuv422p10le", "out.mp4", "-c:v libx265 --encoder-option profile=main10", "yuv420p10le",
            ""},
           {"yuv422p10le", "out.webm", "--encoder-option profile=2", "yuv420p10le", ""},
           // Elsewhere the frames keep their own subsampling and depth.
           {"yuv422p10le", "out.mkv", "-c:v libx264", "yuv422p10le", ""},
           {"yuv422p", "out.mov", "", "yuv422p", ""},
       }) {
    SCOPED_TRACE(std::string(c.format) + " to " + c.output + " " + c.args);
    std::string input = "--demo";
    if (*c.format) {
      ASSERT_TRUE(ffmpeg("-f lavfi -i testsrc2=s=320x240:r=25:d=0.4,format=" +
                         std::string(c.format) + " -c:v rawvideo src.nut"));
      input = "src.nut";
    }
    // libx265 itself leaks a block at exit, which is not the tool's to free.
    const std::string suppressions = dir_.string() + "-lsan.supp";
    std::ofstream(suppressions) << "leak:libx265\n";
    const ToolResult r =
        run(input + " -o " + c.output + " " + c.args,
            "LSAN_OPTIONS=print_suppressions=0:suppressions=" + quoted(suppressions));
    fs::remove(suppressions);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(c.notice), std::string::npos) << r.err;
    const FileFacts out = probe(path(c.output));
    ASSERT_NE(out.first(AVMEDIA_TYPE_VIDEO), nullptr);
    EXPECT_EQ(out.first(AVMEDIA_TYPE_VIDEO)->pixelFormat, c.outFormat);
  }
}

// x264 writes its settings into the stream: the default CRF 18, and what
// the user asks for instead. A fixed quantiser the user gives (as ffmpeg's
// -q:v) replaces the default one.
TEST_F(Media, QualityDefaultsGiveWayToTheUsersChoice) {
  NEEDS_FFMPEG();
  ASSERT_TRUE(ffmpeg("-f lavfi -i testsrc2=s=320x240:r=25:d=0.4 -c:v ffv1 src.mkv"));
  struct Case {
    const char* args;
    const char* setting;  // in x264's settings
  };
  for (const Case& c : std::vector<Case>{
           {"", "rc=crf"},
           {"", " crf=18.0 "},
           {"--encoder-option crf=30", " crf=30.0 "},
           {"--encoder-option b=300k", "rc=abr"},
       }) {
    SCOPED_TRACE(c.args);
    const ToolResult r = run(std::string("src.mkv -q -o out.mp4 ") + c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(readFile(dir_ / "out.mp4").find(c.setting), std::string::npos);
  }
  ASSERT_EQ(run("src.mkv -q -o fine.avi").status, 0);
  ASSERT_EQ(run("src.mkv -q -o coarse.avi --encoder-option qscale=12").status, 0);
  const std::vector<Picture> truth = decodeVideo(path("src.mkv"));
  const double fine = lumaPsnr(decodeVideo(path("fine.avi")), truth);
  const double coarse = lumaPsnr(decodeVideo(path("coarse.avi")), truth);
  EXPECT_GT(fine, coarse + 3) << fine << " " << coarse;
  EXPECT_LT(fs::file_size(dir_ / "coarse.avi"), fs::file_size(dir_ / "fine.avi"));
  EXPECT_EQ(run("src.mkv -q -o bad.avi --encoder-option qscale=fine").err,
            "kelbrin: bad.avi: encoder mpeg4: option 'qscale' cannot be 'fine'\n");
}

// A packet the decoder can conceal damage in is decoded as FFmpeg decodes
// it: every frame comes out, and the summary counts the damaged one, also
// where the decoder only says so in its log (FFV1's slice checksums).
TEST_F(Media, ConcealsADamagedPacket) {
  NEEDS_FFMPEG();
  for (const std::string args : {"-c:v mpeg4 -g 100 -bf 0 clean.avi",
                                 "-c:v ffv1 -level 3 -slicecrc 1 -slices 4 clean.mkv"}) {
    SCOPED_TRACE(args);
    const std::string clean = args.substr(args.find("clean"));
    const std::string damaged = "damaged" + clean.substr(5);
    ASSERT_TRUE(ffmpeg("-f lavfi -i testsrc2=s=320x240:r=25:d=0.6 " + args));
    damagePackets(path(clean), path(damaged), {7}, false);
    const ToolResult r = run(damaged + " -o out.mkv");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("15 frames in"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("damage: 1 frame decoded with errors"), std::string::npos) << r.out;
    EXPECT_EQ(decodeVideo(path("out.mkv")).size(), 15u);
  }
}

// A decoder that works on several frames at once reports a damaged packet
// near the end late, when it is told the packets have ended: the frames
// still inside it come out all the same, and the damage is counted.
TEST_F(Media, DrainsTheDecoderAfterALateError) {
  NEEDS_FFMPEG();
  ASSERT_TRUE(
      ffmpeg("-f lavfi -i testsrc=s=320x240:r=25 -frames:v 100 -c:v libx264 -bf 2 -g 25 "
             "clean.mp4"));
  const std::string clean = readFile(dir_ / "clean.mp4");
  AVFormatContext* format = nullptr;
  ASSERT_GE(avformat_open_input(&format, path("clean.mp4").c_str(), nullptr, nullptr), 0);
  std::vector<int64_t> positions;
  AVPacket* packet = av_packet_alloc();
  while (av_read_frame(format, packet) >= 0) {
    positions.push_back(packet->pos);
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  avformat_close_input(&format);
  ASSERT_EQ(positions.size(), 100u);
  // Each of the last packets in turn with its first NAL unit's length broken.
  for (size_t n = 75; n < positions.size(); ++n) {
    std::string bytes = clean;
    bytes.replace(static_cast<size_t>(positions[n]), 4, "\x7f\xff\xff\xff");
    std::ofstream(dir_ / "broken.mp4", std::ios::binary) << bytes;
    const ToolResult r = run("broken.mp4 --stats s.csv");
    ASSERT_EQ(r.status, 0) << r.err;
    // The last frame lost cannot be told from the end of the video.
    EXPECT_GE(statsRows(readFile(dir_ / "s.csv")).size(), 99u) << "packet " << n;
    EXPECT_NE(r.out.find("damage: "), std::string::npos) << "packet " << n << ": " << r.out;
  }
}

// A damaged index can give frames times already passed: they are not new
// frames of the video, and the summary says how many were left out.
TEST_F(Media, FramesAtATimeAlreadyPassedAreLeftOut) {
  NEEDS_FFMPEG();
  ASSERT_TRUE(
      ffmpeg("-f lavfi -i testsrc=s=160x120:r=25 -frames:v 100 "
             "-vf \"setpts='if(gte(N,95),95/(25*TB),PTS)'\" -fps_mode passthrough "
             "-c:v ffv1 repeated.mkv"));
  const ToolResult r = run("repeated.mkv -o out.mkv");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("96 frames in"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("4 frames at a time already passed left out"), std::string::npos) << r.out;
  EXPECT_EQ(decodeVideo(path("out.mkv")).size(), 96u);
}

// Frames the decoder loses are replaced by the frame before, so that the
// count, the numbers (and Trim lines) and the timing follow the source.
TEST_F(Media, RepeatsLostFramesAndKeepsTheNumbering) {
  NEEDS_FFMPEG();
  ASSERT_TRUE(
      ffmpeg("-f lavfi -i testsrc2=s=320x240:r=25:d=0.6 -c:v mpeg4 -g 100 -bf 0 clean.avi"));
  damagePackets(path("clean.avi"), path("lost.avi"), {5, 9}, true);
  const ToolResult r = run("lost.avi -o out.mkv --stats s.csv --avs r.avs");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("2 frames lost and replaced by the frame before"), std::string::npos)
      << r.out;
  // The script repeats them too: the source filter has only the decoded ones.
  const std::string script = readFile(dir_ / "r.avs");
  EXPECT_NE(script.find("Assert(normal.FrameCount == 13,"), std::string::npos) << script;
  EXPECT_NE(script.find("\n  return c.DuplicateFrame(4).DuplicateFrame(8)\n"), std::string::npos)
      << script;
  const std::vector<Picture> out = decodeVideo(path("out.mkv"));
  const std::vector<Picture> decoded = decodeVideo(path("lost.avi"));
  ASSERT_EQ(decoded.size(), 13u);
  ASSERT_EQ(out.size(), 15u);
  const std::vector<StatsRow> stats = statsRows(readFile(dir_ / "s.csv"));
  ASSERT_EQ(stats.size(), 15u);
  for (size_t k = 0, next = 0; k < out.size(); ++k) {
    EXPECT_NEAR(out[k].time, k * 0.04, 0.002) << "frame " << k;
    const bool lost = k == 5 || k == 9;
    EXPECT_EQ(stats[k].sourceComb.empty(), lost) << "frame " << k;
    if (lost) {
      EXPECT_TRUE(samePicture(out[k], out[k - 1])) << "frame " << k;
      continue;
    }
    if (stats[k].state == "Normal") {
      EXPECT_TRUE(samePicture(out[k], decoded[next])) << "frame " << k;
    }
    ++next;
  }
}

// A change of frame rate, or a clip timed slower than its stream says, loses
// no frame: its long gaps follow each other, where a lost frame's stands
// between two of the usual step. Every frame is output once, at its time.
TEST_F(Media, ARateChangeIsNoLoss) {
  NEEDS_FFMPEG();
  struct Case {
    const char* name;
    const char* source;  // the lavfi graph
    int frames;
  };
  for (const Case& c : std::vector<Case>{
           {"25 then 12.5",
            "testsrc=s=64x48:r=25:d=2[a];testsrc=s=64x48:r=12.5:d=4[b];[a][b]concat=n=2:v=1:a=0",
            100},
           {"12.5 then 25", "testsrc=s=64x48:r=25:d=2,setpts=if(lt(N\\,25)\\,2*N\\,N+25)", 50},
           {"timed at 5 in a 25 stream", "testsrc=s=64x48:r=25:d=2,setpts=5*N", 50},
       }) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(ffmpeg(std::string("-f lavfi -i '") + c.source +
                       "' -fps_mode passthrough -c:v ffv1 vfr.mkv"));
    const ToolResult r = run("vfr.mkv -o out.mkv --stats s.csv");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("damage:"), std::string::npos) << r.out;
    EXPECT_EQ(statsRows(readFile(dir_ / "s.csv")).size(), static_cast<size_t>(c.frames));
    const std::vector<Picture> in = decodeVideo(path("vfr.mkv"));
    const std::vector<Picture> out = decodeVideo(path("out.mkv"));
    ASSERT_EQ(in.size(), static_cast<size_t>(c.frames));
    ASSERT_EQ(out.size(), in.size());
    for (size_t k = 0; k < out.size(); ++k) {
      EXPECT_NEAR(out[k].time, in[k].time - in[0].time, 0.002) << "frame " << k;
    }
  }
}

// Two transport streams joined: the second's timestamps start again below
// the first's. They are mended as FFmpeg mends them, the audio with them.
TEST_F(Media, MendsTimestampsThatGoBackwards) {
  NEEDS_FFMPEG();
  ASSERT_TRUE(
      ffmpeg("-f lavfi -i testsrc2=s=320x240:r=25:d=2 -f lavfi -i sine=d=2 "
             "-c:v mpeg2video -c:a mp2 part.ts"));
  concatenate(path("part.ts"), path("part.ts"), path("joined.ts"));
  const ToolResult r = run("joined.ts -o out.mkv");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::vector<Picture> out = decodeVideo(path("out.mkv"));
  ASSERT_EQ(out.size(), 100u);
  for (size_t k = 1; k < out.size(); ++k) {
    EXPECT_NEAR(out[k].time - out[k - 1].time, 0.04, 0.002) << "frame " << k;
  }
  const FileFacts facts = probe(path("out.mkv"));
  ASSERT_NE(facts.first(AVMEDIA_TYPE_AUDIO), nullptr);
  EXPECT_NEAR(facts.first(AVMEDIA_TYPE_AUDIO)->duration(), 4.0, 0.06);
  EXPECT_NEAR(facts.first(AVMEDIA_TYPE_AUDIO)->start, facts.first(AVMEDIA_TYPE_VIDEO)->start, 0.04);
}

// Two transport streams joined, the second of another picture size: the
// output keeps the first size, later frames scaled to it (never pasted into
// a corner of an old frame), and runs clean under the sanitizers.
TEST_F(Media, KeepsTheFirstPictureSizeWhenItChanges) {
  NEEDS_FFMPEG();
  struct Case {
    const char* first;  // size and pixel format
    const char* second;
    const char* codec;
  };
  for (const Case& c : {Case{"320x240 yuv420p", "720x576 yuv420p", "mpeg2video"},
                        Case{"720x576 yuv420p", "320x240 yuv420p", "mpeg2video"},
                        Case{"320x240 yuv420p", "320x240 yuv444p", "libx264"}}) {
    SCOPED_TRACE(std::string(c.first) + " then " + c.second);
    const std::string first = c.first, second = c.second;
    auto part = [&](const std::string& picture, const std::string& more, const char* name) {
      const size_t space = picture.find(' ');
      return ffmpeg("-f lavfi -i testsrc2=s=" + picture.substr(0, space) +
                    ":r=25:d=2 -f lavfi -i sine=d=2 -pix_fmt " + picture.substr(space + 1) +
                    " -c:v " + c.codec + " -c:a mp2 " + more + name);
    };
    ASSERT_TRUE(part(first, "", "a.ts"));
    ASSERT_TRUE(part(second, "-output_ts_offset 2 ", "b.ts"));
    concatenate(path("a.ts"), path("b.ts"), path("joined.ts"));
    const ToolResult r = run("joined.ts -o out.mkv --stats s.csv");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("the picture changes from " + first + " to " + second), std::string::npos)
        << r.err;
    // The joined file as ffmpeg decodes it, every frame scaled to the first
    // picture's size and format.
    std::string scale = first;
    scale[scale.find('x')] = ':';
    scale.replace(scale.find(' '), 1, ",format=");
    ASSERT_TRUE(ffmpeg("-i joined.ts -vf scale=" + scale +
                       " -fps_mode passthrough -c:v rawvideo truth.nut"));
    const std::vector<Picture> out = decodeVideo(path("out.mkv"));
    const std::vector<Picture> truth = decodeVideo(path("truth.nut"));
    const std::vector<StatsRow> stats = statsRows(readFile(dir_ / "s.csv"));
    ASSERT_EQ(out.size(), truth.size());
    ASSERT_EQ(stats.size(), truth.size());
    for (size_t k = 0; k < out.size(); ++k) {
      ASSERT_EQ(out[k].w, truth[0].w);
      ASSERT_EQ(out[k].h, truth[0].h);
      ASSERT_EQ(out[k].format, truth[0].format);
      if (stats[k].state == "Normal") {
        EXPECT_LT(meanDifference(out[k], truth[k]), 2.0) << "frame " << k;
      }
    }
  }
}

// What repeats is said once: streams that meet one fate share a notice, and
// pictures that take turns (recordings joined again and again) are told at
// their first change each way, the summary counting them all.
TEST_F(Media, SaysWhatRepeatsOnce) {
  NEEDS_FFMPEG();
  std::ofstream(dir_ / "s.srt") << "1\n00:00:00,000 --> 00:00:00,300\nhello\n";
  ASSERT_TRUE(
      ffmpeg("-f lavfi -i testsrc2=s=64x48:r=25:d=0.4 -i s.srt -i s.srt -map 0 -map 1 "
             "-map 2 -c:v ffv1 -c:s subrip subs.mkv"));
  ToolResult r = run("subs.mkv -o out.mp4");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "kelbrin: out.mp4: subtitles streams 1 and 2 (subrip) are left out: the mp4 format "
            "cannot hold them\n");
  EXPECT_NE(r.out.find("  subtitles stream 2 (subrip): left out: the mp4 format cannot hold it\n"),
            std::string::npos)
      << r.out;

  ASSERT_TRUE(ffmpeg("-f lavfi -i testsrc2=s=64x48:r=25:d=0.2 -c:v mpeg2video -f mpegts a.ts"));
  ASSERT_TRUE(ffmpeg("-f lavfi -i testsrc2=s=80x48:r=25:d=0.2 -c:v mpeg2video -f mpegts b.ts"));
  {
    std::ofstream joined(dir_ / "ab.ts", std::ios::binary);
    for (int i = 0; i < 4; ++i) joined << readFile(dir_ / "a.ts") << readFile(dir_ / "b.ts");
  }
  r = run("ab.ts -o ab.mkv");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
  EXPECT_NE(r.err.find("the picture changes from 64x48 yuv420p to 80x48 yuv420p"),
            std::string::npos);
  EXPECT_NE(r.err.find("the picture changes from 80x48 yuv420p to 64x48 yuv420p"),
            std::string::npos);
  EXPECT_NE(r.out.find("picture changes: 7 "), std::string::npos) << r.out;
}

// A change of size steeper than swscale takes (it crashed, 26 times down in
// width and 34 up in height) ends the run with a message.
TEST_F(Media, ASizeChangeTooSteepToScaleIsAnError) {
  NEEDS_FFMPEG();
  ASSERT_TRUE(ffmpeg("-f lavfi -i testsrc2=s=38x1080:r=25:d=1 -pix_fmt yuv420p -c:v libx264 a.ts"));
  ASSERT_TRUE(
      ffmpeg("-f lavfi -i testsrc2=s=1008x32:r=25:d=1 -pix_fmt yuv420p -c:v libx264 "
             "-output_ts_offset 1 b.ts"));
  concatenate(path("a.ts"), path("b.ts"), path("joined.ts"));
  const ToolResult r = run("joined.ts -o out.mkv");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("cannot scale 1008x32 frames to 38x1080: more than 16 times in a dimension"),
            std::string::npos)
      << r.err;
}

// Big-endian gray becomes the little-endian gray of its depth, exactly
// (gray14, where FFV1 cannot take it, then 16 bits as swscale scales it), and
// keeps its tags: untagged stays untagged.
TEST_F(Media, BigEndianGrayIsKeptExactly) {
  NEEDS_FFMPEG();
  for (const std::string format : {"gray16be", "gray14be", "gray12be", "gray10be", "gray9be"}) {
    SCOPED_TRACE(format);
    const std::string little = format.substr(0, format.size() - 2) + "le";
    ASSERT_TRUE(ffmpeg("-f lavfi -i testsrc2=s=96x64:r=25,format=" + format +
                       " -frames:v 4 -c:v rawvideo gray.nut"));
    const ToolResult r = run("gray.nut -o out.mkv -q");
    ASSERT_EQ(r.status, 0) << r.err;
    const FileFacts facts = probe(path("out.mkv"));
    const StreamFacts* video = facts.first(AVMEDIA_TYPE_VIDEO);
    ASSERT_NE(video, nullptr);
    // FFV1 takes gray14 from FFmpeg 7 on.
    bool ffv1Takes = false;
    for (const AVPixelFormat* f = tool::encoderPixelFormats(avcodec_find_encoder(AV_CODEC_ID_FFV1));
         f && *f != AV_PIX_FMT_NONE; ++f) {
      ffv1Takes |= *f == av_get_pix_fmt(little.c_str());
    }
    EXPECT_EQ(video->pixelFormat, ffv1Takes ? little : "gray16le");
    EXPECT_EQ(video->range, AVCOL_RANGE_UNSPECIFIED);
    EXPECT_EQ(video->matrix, AVCOL_SPC_UNSPECIFIED);
    ASSERT_TRUE(ffmpeg("-i gray.nut -pix_fmt " + little + " -f rawvideo in.raw"));
    ASSERT_TRUE(ffmpeg("-i out.mkv -pix_fmt " + little + " -f rawvideo out.raw"));
    EXPECT_TRUE(readFile(dir_ / "in.raw") == readFile(dir_ / "out.raw"));
  }
}

// Every sample of every frame of a file as a number, by component, with the
// largest value a component takes (floats: 1).
struct Samples {
  std::vector<std::vector<double>> values;  // [component], frame after frame
  std::vector<double> top;
  std::string format;
};

Samples samplesOf(const std::string& file) {
  Samples s;
  forEachDecodedFrame(file, [&](const AVFrame* frame, AVRational) {
    const auto format = static_cast<AVPixelFormat>(frame->format);
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
    s.format = d->name;
    s.values.resize(d->nb_components);
    s.top.resize(d->nb_components);
    for (int c = 0; c < d->nb_components; ++c) {
      const AVComponentDescriptor& comp = d->comp[c];
      const bool floats = d->flags & AV_PIX_FMT_FLAG_FLOAT;
      s.top[c] = floats ? 1.0 : (1 << comp.depth) - 1;
      std::vector<uint16_t> line(frame->width);
      for (int y = 0; y < frame->height; ++y) {
        if (!floats) {
          av_read_image_line2(line.data(), const_cast<const uint8_t**>(frame->data),
                              frame->linesize, d, 0, y, c, frame->width, 0, 2);
          s.values[c].insert(s.values[c].end(), line.begin(), line.end());
          continue;
        }
        const uint8_t* row = frame->data[comp.plane] + y * frame->linesize[comp.plane];
        for (int x = 0; x < frame->width; ++x) {
          uint8_t b[4];
          std::memcpy(b, row + 4 * x, 4);
          if (d->flags & AV_PIX_FMT_FLAG_BE) std::reverse(b, b + 4);
          float f;
          std::memcpy(&f, b, 4);
          s.values[c].push_back(std::clamp(static_cast<double>(f), 0.0, 1.0));
        }
      }
    }
  });
  return s;
}

// Few bits (rgb444: a 4-bit 0 is 0, 15 is 255) and floats are expanded to the
// nearest value of the format worked in, not through swscale's paths.
TEST_F(Media, ExpandsFewBitsAndFloatsExactly) {
  NEEDS_FFMPEG();
  struct Case {
    const char* source;  // made from testsrc2 in this pixel format
    const char* worked;  // the format of the output
  };
  for (const Case& c : std::vector<Case>{{"rgb444le.nut", "bgr0"},
                                         {"bgr444be.nut", "bgr0"},
                                         {"rgb555le.nut", "bgr0"},
                                         {"bgr565le.nut", "bgr0"},
                                         {"rgb8.nut", "bgr0"},
                                         {"bgr4_byte.nut", "bgr0"},
                                         {"gbrpf32le-%02d.pfm", "gbrp16le"},
                                         {"grayf32le-%02d.pfm", "gray16le"}}) {
    SCOPED_TRACE(c.source);
    const std::string source = c.source;
    const std::string format = source.substr(0, source.find_first_of(".-"));
    ASSERT_TRUE(ffmpeg("-f lavfi -i testsrc2=s=64x48:r=25 -frames:v 3 -pix_fmt " + format +
                       " -c:v " +
                       (source.find(".pfm") != std::string::npos ? "pfm " : "rawvideo ") + source));
    const ToolResult r = run(source + " -q -o out.mkv");
    ASSERT_EQ(r.status, 0) << r.err;
    const Samples in = samplesOf(path(source));
    const Samples out = samplesOf(path("out.mkv"));
    EXPECT_EQ(out.format, c.worked);
    ASSERT_EQ(in.values.size(), std::min<size_t>(out.values.size(), 3));
    for (size_t k = 0; k < in.values.size(); ++k) {
      ASSERT_EQ(in.values[k].size(), out.values[k].size());
      double worst = 0;
      for (size_t i = 0; i < in.values[k].size(); ++i) {
        const double exact = in.values[k][i] / in.top[k] * out.top[k];
        worst = std::max(worst, std::abs(out.values[k][i] - exact));
      }
      EXPECT_LE(worst, 0.5 + 1e-3) << "component " << k;
    }
  }
}

// FFV1 takes pictures of any size: its slices are chosen to fit.
TEST_F(Media, EncodesEveryPictureSizeLosslessly) {
  NEEDS_FFMPEG();
  struct Case {
    int w, h;
    const char* format;
    int frames;
  };
  std::vector<Case> cases = {
      {1, 1, "yuv420p", 3},    {2, 1, "yuv420p", 3},    {1, 2, "yuv420p", 3},
      {3, 3, "yuv420p", 3},    {4, 3, "yuv420p", 3},    {5, 5, "yuv444p", 3},
      {8191, 3, "yuv420p", 2}, {3, 8191, "yuv420p", 2}, {8191, 3, "yuv422p", 2},
      {3, 8191, "yuv422p", 2}, {2, 8190, "yuv420p", 2}, {8192, 8192, "gray", 1}};
  // Pictures a few samples thin in some plane, in every kind of format.
  for (const auto& [w, h] : std::vector<std::pair<int, int>>{
           {1000, 2}, {4096, 2}, {8192, 2}, {2, 4096}, {2, 8190}, {64, 2}, {8192, 4}}) {
    for (const char* format : {"gray", "yuv422p", "yuv444p", "gbrp10le", "bgr0"}) {
      cases.push_back({w, h, format, 2});
    }
  }
  for (const Case& c : cases) {
    const std::string size = std::to_string(c.w) + "x" + std::to_string(c.h);
    SCOPED_TRACE(size + " " + c.format);
    {
      const int bytes = av_image_get_buffer_size(av_get_pix_fmt(c.format), c.w, c.h, 1) * c.frames;
      std::string raw(static_cast<size_t>(bytes), '\0');
      // Samples of 9 to 15 bits in 16-bit words (little-endian) keep their top bits clear.
      const int depth = av_pix_fmt_desc_get(av_get_pix_fmt(c.format))->comp[0].depth;
      const unsigned top = depth > 8 && depth < 16 ? (1u << (depth - 8)) - 1 : 0xff;
      for (size_t i = 0; i < raw.size(); ++i) {
        raw[i] = static_cast<char>(((i * 7919u) >> 3) & (depth > 8 && i % 2 ? top : 0xff));
      }
      std::ofstream(dir_ / "raw.bin", std::ios::binary) << raw;
    }
    ASSERT_TRUE(ffmpeg(std::string("-f rawvideo -pix_fmt ") + c.format + " -s " + size +
                       " -r 25 -i raw.bin -c:v rawvideo src.nut"));
    const ToolResult r = run("src.nut -o out.mkv -q");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<Picture> in = decodeVideo(path("src.nut"));
    const std::vector<Picture> out = decodeVideo(path("out.mkv"));
    ASSERT_EQ(out.size(), static_cast<size_t>(c.frames));
    ASSERT_EQ(in.size(), out.size());
    for (size_t k = 0; k < out.size(); ++k) EXPECT_TRUE(samePicture(out[k], in[k])) << k;
  }
}

// Ogg Theora at its default bit rate drops frames; the tool keeps them all.
// Ogg cannot hold MP2 audio: it is re-encoded to Vorbis, with a notice.
TEST_F(Media, OgvKeepsEveryFrameAndReencodesAudioItCannotHold) {
  NEEDS_FFMPEG();
  ASSERT_TRUE(
      ffmpeg("-f lavfi -i testsrc2=s=720x576:r=25:d=2 -f lavfi -i sine=d=2 -c:v ffv1 "
             "-c:a mp2 src.mkv"));
  const ToolResult r = run("src.mkv -o out.ogv");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "kelbrin: out.ogv: audio stream 1 (mp2) is re-encoded as libvorbis: the ogv format "
            "cannot hold it\n");
  EXPECT_EQ(decodeVideo(path("out.ogv")).size(), 50u);
  const FileFacts facts = probe(path("out.ogv"));
  ASSERT_NE(facts.first(AVMEDIA_TYPE_AUDIO), nullptr);
  EXPECT_EQ(facts.first(AVMEDIA_TYPE_AUDIO)->codec, "vorbis");
  EXPECT_NEAR(facts.first(AVMEDIA_TYPE_AUDIO)->duration(), 2.0, 0.05);
}

// Matroska stores codecs it has no own name for through its VfW and ACM
// modes, as `ffmpeg -c copy` does: they are copied, a second video too.
// WebM takes an attachment stream and writes nothing of it: it is left out.
TEST_F(Media, CopiesWhatTheMuxerHoldsAndLeavesOutWhatItDrops) {
  NEEDS_FFMPEG();
  std::ofstream(dir_ / "note.txt") << "hello\n";
  ASSERT_TRUE(
      ffmpeg("-f lavfi -i testsrc2=s=320x240:r=25:d=1 -f lavfi -i sine=d=1:r=22050 -map 0 -map 0 "
             "-map 1 -map 1 -map 1 -map 1 -c:v:0 mpeg4 -c:v:1 msvideo1 -c:a:0 pcm_mulaw "
             "-c:a:1 adpcm_ima_wav -c:a:2 adpcm_ms -c:a:3 wmav2 src.avi"));
  ToolResult r = run("src.avi -o out.mkv");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("cannot hold"), std::string::npos) << r.err;
  const FileFacts in = probe(path("src.avi"));
  const FileFacts out = probe(path("out.mkv"));
  ASSERT_EQ(out.streams.size(), in.streams.size());
  for (size_t i = 1; i < in.streams.size(); ++i) {
    EXPECT_EQ(out.streams[i].codec, in.streams[i].codec);
    EXPECT_EQ(out.streams[i].packets, in.streams[i].packets) << in.streams[i].codec;
  }

  ASSERT_TRUE(
      ffmpeg("-f lavfi -i testsrc2=s=320x240:r=25:d=1 -c:v ffv1 -attach note.txt "
             "-metadata:s:t mimetype=text/plain att.mkv"));
  r = run("att.mkv -o out.webm");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("attachment stream 1 (none): left out: the webm format cannot hold it"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.err.find("is left out"), std::string::npos) << r.err;
  r = run("att.mkv -o out.mkv");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("attachment stream 1 (none): copied"), std::string::npos) << r.out;
  EXPECT_EQ(probe(path("out.mkv")).count(AVMEDIA_TYPE_ATTACHMENT), 1);
}

// MPEG streams take any codec and write what they cannot carry as something
// else (private data, MPEG audio, DVD subtitles): such audio is re-encoded,
// down-mixed where the encoder takes fewer channels, and such subtitles are
// left out, each with a notice that says so.
TEST_F(Media, MpegStreamsGetAudioAndSubtitlesTheyCarry) {
  NEEDS_FFMPEG();
  std::ofstream(dir_ / "s.srt") << "1\n00:00:00,000 --> 00:00:00,300\nhello\n";
  ASSERT_TRUE(ffmpeg(
      "-f lavfi -i testsrc=s=64x48:r=25:d=0.4 -f lavfi -i sine=d=0.4 -i s.srt "
      "-f lavfi -i sine=d=0.4,aformat=channel_layouts=5.1 "
      "-f lavfi -i sine=d=0.4,aformat=channel_layouts=2.1 "
      "-f lavfi -i sine=d=0.4,aformat=channel_layouts=7.1 "
      "-map 0 -map 1 -map 1 -map 2 -map 3 -map 4 -map 5 -c:v ffv1 -c:a flac -c:a:0 pcm_s16le "
      "-c:s subrip in.mkv"));
  struct Case {
    const char* output;
    std::vector<std::pair<std::string, int>> audio;  // codec and channels, stream by stream
    std::vector<std::string> notices;
  };
  const std::string downMixed = "is re-encoded as mp2, its ";
  for (const Case& c : std::vector<Case>{
           {"o.ts",
            {{"mp2", 1}, {"mp2", 1}, {"mp2", 2}, {"mp2", 2}, {"mp2", 2}},
            {"audio stream 1 (pcm_s16le) is re-encoded as mp2: the mpegts format cannot hold it",
             "audio stream 4 (flac) " + downMixed + "6 channels (5.1) down-mixed to stereo",
             "subtitles stream 3 (subrip) is left out: the mpegts format cannot hold it"}},
           {"o.m2ts",
            {{"pcm_bluray", 1},
             {"pcm_bluray", 1},
             {"pcm_bluray", 6},
             {"pcm_bluray", 3},
             {"pcm_bluray", 8}},
            {"audio stream 1 (pcm_s16le) is re-encoded as pcm_bluray: ",
             "subtitles stream 3 (subrip) is left out: "}},
           {"o.vob",
            {{"mp2", 1}, {"mp2", 1}, {"mp2", 2}, {"mp2", 2}, {"mp2", 2}},
            {"audio stream 5 (flac) " + downMixed + "3 channels (2.1) down-mixed to stereo",
             "audio stream 6 (flac) " + downMixed + "8 channels (7.1) down-mixed to stereo",
             "subtitles stream 3 (subrip) is left out: the vob format cannot hold it"}},
           {"o.mpg",
            {{"mp2", 1}, {"mp2", 1}, {"mp2", 2}, {"mp2", 2}, {"mp2", 2}},
            {"subtitles stream 3 (subrip) is left out: the mpeg format cannot hold it"}},
       }) {
    SCOPED_TRACE(c.output);
    const ToolResult r = run(std::string("in.mkv -o ") + c.output);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::string& notice : c.notices) {
      EXPECT_NE(r.err.find("kelbrin: " + std::string(c.output) + ": " + notice), std::string::npos)
          << r.err;
    }
    const FileFacts out = probe(path(c.output));
    std::vector<std::pair<std::string, int>> audio;
    for (const StreamFacts& s : out.streams) {
      if (s.type == AVMEDIA_TYPE_AUDIO) audio.emplace_back(s.codec, s.channels);
    }
    EXPECT_EQ(audio, c.audio);
    EXPECT_EQ(out.count(AVMEDIA_TYPE_SUBTITLE), 0);
    EXPECT_EQ(out.count(AVMEDIA_TYPE_DATA), 0);
  }
}

// MP4 takes FLAC only as experimental: it is re-encoded, not a failed run.
// A name that looks like a protocol ("a:b/c") is a local file all the same.
TEST_F(Media, ReencodesWhatAFormatTakesOnlyAsExperimentalAndOpensNamesAsFiles) {
  NEEDS_FFMPEG();
  std::filesystem::create_directory(dir_ / "a:b");
  ASSERT_TRUE(
      ffmpeg("-f lavfi -i testsrc2=s=320x240:r=25:d=1 -f lavfi -i sine=d=1 -c:v ffv1 "
             "-c:a flac file:a:b/src.mkv"));
  const ToolResult r = run("a:b/src.mkv -o a:b/out.mp4");
  ASSERT_EQ(r.status, 0) << r.err;
  const FileFacts facts = probe("file:" + path("a:b/out.mp4"));
  ASSERT_NE(facts.first(AVMEDIA_TYPE_AUDIO), nullptr);
#if LIBAVFORMAT_VERSION_MAJOR >= 61
  // FFmpeg 7 writes FLAC in MP4 as a standard codec: it is copied.
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(facts.first(AVMEDIA_TYPE_AUDIO)->codec, "flac");
#else
  EXPECT_EQ(r.err,
            "kelbrin: a:b/out.mp4: audio stream 1 (flac) is re-encoded as aac: the mp4 format "
            "cannot hold it\n");
  EXPECT_EQ(facts.first(AVMEDIA_TYPE_AUDIO)->codec, "aac");
#endif
}

// --quiet silences encoders that print to stderr themselves.
TEST_F(Media, QuietSilencesEncoderBanners) {
  NEEDS_FFMPEG();
  if (!avcodec_find_encoder_by_name("libx265")) GTEST_SKIP() << "needs libx265";
  ASSERT_TRUE(ffmpeg("-f lavfi -i testsrc2=s=320x240:r=25:d=0.2 -c:v ffv1 src.mkv"));
  // libx265 itself leaks a block at exit, which is not the tool's to free.
  const std::string suppressions = dir_.string() + "-lsan.supp";
  std::ofstream(suppressions) << "leak:libx265\n";
  const ToolResult r =
      run("src.mkv -o out.mkv -c:v libx265 --quiet",
          "LSAN_OPTIONS=print_suppressions=0:suppressions=" + quoted(suppressions));
  fs::remove(suppressions);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(probe(path("out.mkv")).first(AVMEDIA_TYPE_VIDEO)->codec, "hevc");
}

// Real footage: the same checks on the shared clips.
TEST_F(Media, KeepsRealFootage) {
  NEEDS_FFMPEG();
  for (const char* name : {"mdn_flower.webm", "mdn_friday.mp4"}) {
    const fs::path clip = fs::path(KELBRIN_MEDIA_DIR) / name;
    if (!fs::exists(clip)) GTEST_SKIP() << "needs " << clip;
    SCOPED_TRACE(name);
    const ToolResult r = run(quoted(clip.string()) + " -o out.mkv --stats s.csv -q");
    ASSERT_EQ(r.status, 0) << r.err;
    const FileFacts in = probe(clip.string());
    const FileFacts out = probe(path("out.mkv"));
    const StreamFacts* inVideo = in.first(AVMEDIA_TYPE_VIDEO);
    const StreamFacts* video = out.first(AVMEDIA_TYPE_VIDEO);
    ASSERT_TRUE(inVideo && video);
    EXPECT_EQ(video->pixelFormat, inVideo->pixelFormat);
    if (inVideo->sar.num) {
      EXPECT_EQ(av_cmp_q(video->sar, inVideo->sar), 0);
    }
    // Tags the stream leaves open may be filled in from what its decoder says.
    if (inVideo->primaries != AVCOL_PRI_UNSPECIFIED) {
      EXPECT_EQ(video->primaries, inVideo->primaries);
    }
    if (inVideo->transfer != AVCOL_TRC_UNSPECIFIED) {
      EXPECT_EQ(video->transfer, inVideo->transfer);
    }
    if (inVideo->matrix != AVCOL_SPC_UNSPECIFIED) {
      EXPECT_EQ(video->matrix, inVideo->matrix);
    }
    if (inVideo->range != AVCOL_RANGE_UNSPECIFIED) {
      EXPECT_EQ(video->range, inVideo->range);
    }
    const StreamFacts* inAudio = in.first(AVMEDIA_TYPE_AUDIO);
    const StreamFacts* audio = out.first(AVMEDIA_TYPE_AUDIO);
    ASSERT_TRUE(inAudio && audio);
    EXPECT_EQ(audio->codec, inAudio->codec);
    EXPECT_EQ(audio->packets, inAudio->packets);
    EXPECT_NEAR(audio->duration(), inAudio->duration(), 0.04);
    EXPECT_NEAR(audio->start - video->start, inAudio->start - inVideo->start, 0.04);
    expectComposedFromSource(clip.string(), "out.mkv", "s.csv", false);
  }
}

}  // namespace
}  // namespace kelbrin::test
