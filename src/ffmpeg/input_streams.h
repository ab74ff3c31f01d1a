// Reads the list of the input's streams that FFmpeg writes at the start of
// its log, under "Input #0, ...":
//   Stream #0:0[0x1](und): Video: h264 ...
//   Stream #0:1(eng): Audio: aac ...
#ifndef QS_FFMPEG_INPUT_STREAMS_H_
#define QS_FFMPEG_INPUT_STREAMS_H_

#include <string_view>

namespace qs {

// True when the log lists at least one stream of the input and none of them
// is an audio stream: FFmpeg then had nothing to run the audio filter on.
// A log without such a list (FFmpeg could not open the input, or a log in
// another form) gives false.
[[nodiscard]] bool input_lists_no_audio(std::string_view log_text);

}  // namespace qs

#endif  // QS_FFMPEG_INPUT_STREAMS_H_
