/*
 * Checks what is read from the head of an FFmpeg log: the input's streams with their types and
 * codecs, and the verdict that none of them is audio. Both tests are tables of logs that go
 * through read_input_dump; one hands the result to lists_no_audio, the other compares the streams
 * in order. The verdict is true only on evidence, which takes at least one stream of known type
 * and no audio stream. A log that is empty, cut short or without an input header gives false.
 */
#include "ffmpeg/input_dump.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qs {
namespace {

// The heads of FFmpeg 5.1 logs for `-hide_banner -nostdin -i X -af
// silencedetect -f null -`, cut after the stream mapping.
constexpr std::string_view kVideoOnly =
    "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'video.mp4':\n"
    "  Metadata:\n"
    "    major_brand     : isom\n"
    "    encoder         : Lavf59.27.100\n"
    "  Duration: 00:00:02.00, start: 0.000000, bitrate: 65 kb/s\n"
    "  Stream #0:0[0x1](und): Video: mpeg4 (Simple Profile) (mp4v / "
    "0x7634706D), yuv420p, 64x48 [SAR 1:1 DAR 4:3], 61 kb/s, 25 fps, 25 tbr, "
    "12800 tbn (default)\n"
    "    Metadata:\n"
    "      handler_name    : VideoHandler\n"
    "Stream mapping:\n"
    "  Stream #0:0 -> #0:0 (mpeg4 (native) -> wrapped_avframe (native))\n"
    "Output #0, null, to 'pipe:':\n"
    "  Stream #0:0(und): Video: wrapped_avframe, yuv420p(progressive), 64x48\n";
// These stream numbers are followed by an id and a language, as in "#0:1[0x2](und)", while those
// of kMp3WithCover have neither, so both forms have to be read.
constexpr std::string_view kVideoWithAudio =
    "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'va.mp4':\n"
    "  Duration: 00:00:02.00, start: 0.000000, bitrate: 142 kb/s\n"
    "  Stream #0:0[0x1](und): Video: mpeg4 (Simple Profile) (mp4v / "
    "0x7634706D), yuv420p, 64x48, 61 kb/s, 25 fps (default)\n"
    "  Stream #0:1[0x2](und): Audio: aac (LC) (mp4a / 0x6134706D), 44100 Hz, "
    "mono, fltp, 69 kb/s (default)\n"
    "Stream mapping:\n";
// FFmpeg lists the cover picture as a video stream of its own. The file still has audio, so the
// presence of a video stream decides nothing.
constexpr std::string_view kMp3WithCover =
    "Input #0, mp3, from 'cover.mp3':\n"
    "  Metadata:\n"
    "    encoder         : Lavf59.27.100\n"
    "  Duration: 00:00:02.04, start: 0.025056, bitrate: 72 kb/s\n"
    "  Stream #0:0: Audio: mp3, 44100 Hz, mono, fltp, 64 kb/s\n"
    "  Stream #0:1: Video: mjpeg (Baseline), yuvj444p(pc, "
    "bt470bg/unknown/unknown), 64x48 [SAR 1:1 DAR 4:3], 90k tbr, 90k tbn "
    "(attached pic)\n"
    "    Metadata:\n"
    "      comment         : Other\n"
    "Stream mapping:\n";
// The first two lines speak of an "Input Stream" before the input's header has come. They belong
// to no stream list, which starts after the "Input #0" line.
constexpr std::string_view kTwoAudioTracks =
    "Guessed Channel Layout for Input Stream #0.0 : mono\n"
    "Guessed Channel Layout for Input Stream #0.1 : mono\n"
    "Input #0, matroska,webm, from 'multi.mkv':\n"
    "  Duration: 00:00:02.00, start: 0.000000, bitrate: 1419 kb/s\n"
    "  Stream #0:0: Audio: pcm_s16le, 44100 Hz, mono, s16, 705 kb/s "
    "(default)\n"
    "  Stream #0:1: Audio: pcm_s16le, 44100 Hz, mono, s16, 705 kb/s\n"
    "Stream mapping:\n";

// Subtitle, data and attachment streams count as streams without audio, so an input made only of
// these gives true.
TEST(InputDump, ListsNoAudioWhenNoStreamIsAudio) {
  struct Case {
    std::string_view name;
    std::string_view log;
    bool want;
  };
  // Several rows fix where a stream line may stand. In a program it is indented by four spaces
  // instead of two, and a warning between two streams does not end the list. In the metadata row
  // "Stream #0:1: Audio" follows a colon and not just the indentation, so it is text and no
  // stream.
  const Case cases[] = {
      {"a video without audio", kVideoOnly, true},
      {"a video with audio", kVideoWithAudio, false},
      {"an MP3 with cover art", kMp3WithCover, false},
      {"two audio tracks", kTwoAudioTracks, false},
      {"subtitles and data only",
       "Input #0, matroska,webm, from 'subs.mkv':\n"
       "  Stream #0:0(eng): Subtitle: subrip (default)\n"
       "  Stream #0:1: Data: bin_data\n"
       "  Stream #0:2: Attachment: ttf\n",
       true},
      {"the streams of a program in a transport stream",
       "Input #0, mpegts, from 'tv.ts':\n"
       "  Program 1 \n"
       "    Stream #0:0[0x100]: Video: h264 (High), yuv420p\n"
       "    Stream #0:1[0x101](deu): Audio: mp2, 48000 Hz, stereo\n"
       "Stream mapping:\n",
       false},
      {"a demuxer's warning between the streams",
       "Input #0, avi, from 'old.avi':\n"
       "  Stream #0:0: Video: mjpeg, yuvj420p, 320x240\n"
       "[avi @ 0x55d0] sample size 0 is not valid\n"
       "  Stream #0:1: Audio: pcm_u8, 8000 Hz, mono\n",
       false},
      // What follows the input's dump belongs to the output.
      {"a stream line after the output header",
       "Input #0, mov, from 'v.mov':\n"
       "  Stream #0:0: Video: prores\n"
       "Output #0, null, to 'pipe:':\n"
       "  Stream #0:1: Audio: pcm_s16le\n",
       true},
      {"a metadata value over two lines that names a stream",
       "Input #0, mov, from 'v.mov':\n"
       "  Metadata:\n"
       "    comment         : first line\n"
       "                    : Stream #0:1: Audio: aac\n"
       "  Stream #0:0: Video: prores\n",
       true},
      // No list, nothing to judge: the run goes on as before.
      {"FFmpeg could not open the input",
       "in.wav: Invalid data found when processing input\n", false},
      {"an input header without streams",
       "Input #0, wav, from 'x':\n"
       "  Duration: 00:00:10.00, bitrate: 1411 kb/s\n"
       "[silencedetect @ 0x1] silence_start: 1.5\n",
       false},
      {"stream lines without an input header", "  Stream #0:0: Video: prores\n",
       false},
      {"an empty log", "", false},
      {"a cut stream line",
       "Input #0, mov, from 'v.mov':\n  Stream #0:0: ", false},
      {"a stream line without its type",
       "Input #0, mov, from 'v.mov':\n  Stream #0:0: none\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    // The reader gets every log as it is, even the empty and the cut one, and has to return a
    // result for each without throwing.
    EXPECT_EQ(lists_no_audio(read_input_dump(c.log)), c.want);
  }
}

// Every stream of the input with its codec, and none of the output's.
TEST(InputDump, ReadsEachStreamWithItsCodec) {
  using Streams = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    std::string_view name;
    std::string_view log;
    Streams want;
  };
  // The codec is the first word after the type, ended by a space, a comma or the end of the line:
  // "aac (LC) (mp4a" gives "aac" and "mp3, 44100 Hz" gives "mp3". kVideoOnly has three lines that
  // start with "Stream #0:0", for the input, the mapping and the output, and only the first gives
  // a pair.
  const Case cases[] = {
      {"a video without audio", kVideoOnly, {{"Video", "mpeg4"}}},
      {"a video with audio",
       kVideoWithAudio,
       {{"Video", "mpeg4"}, {"Audio", "aac"}}},
      {"an MP3 with cover art",
       kMp3WithCover,
       {{"Audio", "mp3"}, {"Video", "mjpeg"}}},
      {"a codec word ending the line",
       "Input #0, ogg, from 'a.ogg':\n  Stream #0:0: Audio: opus\n",
       {{"Audio", "opus"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    Streams got;
    // The loop refers to a member of a temporary result, which keeps the whole result alive until
    // the loop ends.
    for (const InputStream& stream : read_input_dump(c.log).streams)
      got.emplace_back(stream.type, stream.codec);
    // The order counts as well: the MP3 has to give its audio before its cover, as in the log.
    EXPECT_EQ(got, c.want);
  }
}

}  // namespace
}  // namespace qs
