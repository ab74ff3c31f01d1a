// Reads the dump of the input that FFmpeg writes at the start of its log,
// before it reads any audio: the container format, the duration and start,
// and the streams.
//   Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'talk.mp4':
//     Duration: 00:10:00.02, start: 0.000000, bitrate: 130 kb/s
//     Stream #0:0[0x1](und): Video: h264 ...
//     Stream #0:1[0x2](eng): Audio: aac (LC) ...
// Every run's log has it, the first look's as well as a detection's. Its
// lines end at LF alone (LineEnds::kLineFeed).
#ifndef QS_FFMPEG_INPUT_DUMP_H_
#define QS_FFMPEG_INPUT_DUMP_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qs {

struct InputStream {
  std::string type;   // "Audio", "Video", "Subtitle", "Data", ...
  std::string codec;  // the word after the type: "aac", "pcm_s16le", ...
};

struct InputDump {
  std::optional<std::string> format;  // "wav", "mov,mp4,m4a,3gp,3g2,mj2"
  // The first "Duration:" of the whole log (parse_duration_seconds): the
  // media duration every analysis reports.
  std::optional<double> duration_sec;
  std::optional<double> start_sec;   // the Duration line's "start:"
  std::vector<InputStream> streams;  // in the dump's order
};

[[nodiscard]] InputDump read_input_dump(std::string_view log_text);

// True when the dump lists at least one stream and none of them is audio:
// FFmpeg then had nothing to run the audio filter on. A log without a
// stream list (FFmpeg could not open the input, or a log in another form)
// gives false.
[[nodiscard]] bool lists_no_audio(const InputDump& dump);

// The codecs of the audio streams, in order.
[[nodiscard]] std::vector<std::string_view> audio_codecs(const InputDump& dump);

}  // namespace qs

#endif  // QS_FFMPEG_INPUT_DUMP_H_
