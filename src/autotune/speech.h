// The speech method's decision. The level envelope (100 values a second of
// the speech band's power) is smoothed over 110 ms and followed by two
// tracks: the noise floor, the lowest level within a second on either side
// and at most 6 dB above the lowest within two, which a pause of half a
// second always reaches and speech between pauses does not lift; and the
// speech level, the highest within three seconds. A frame is speech when
// its level lies more than a margin above the floor and within 28 dB of the
// speech level, so a floor that sinks to digital silence does not make a
// breath or a reverberation tail speech.
//
// The margin is the recording's own, 3 to 15 dB. The total length of the
// pauses grows quickly with the margin while the noise's own swings still
// break them, and slowly once they are whole; the margin is first where that
// growth levels off. It then rises, to at most 10 dB, to 1 dB above the
// swings of the noise: the highest level above the floor within 350 ms, in
// the quietest 8 % of such stretches, which lie in pauses. It never exceeds
// 0.4 of the height by which the loud frames (the 80th percentile) stand
// above the floor. Where even those stand less than 8 dB above it, speech
// and noise are not told apart and there are no pauses.
//
// A click, a tap or an inhale (quiet_runs) does not break a pause, and every
// pause edge is then moved to where the unsmoothed level crosses the
// threshold, within the smoothing's reach.
#ifndef QS_AUTOTUNE_SPEECH_H_
#define QS_AUTOTUNE_SPEECH_H_

#include <cstddef>
#include <span>
#include <vector>

#include "refine/refine.h"

namespace qs {

// A level in dB. Hours of audio hold a million frames, and a float's
// hundred-thousandth of a decibel is finer than any decision here needs.
using Level = float;

// Levels in dB (10 log10 of the power, never below -120), one per value.
struct LevelTrack {
  std::vector<Level> raw;       // each value's own
  std::vector<Level> smoothed;  // the power averaged over 110 ms, centred
  std::vector<Level> floor;     // the lowest smoothed level within 1 s
  std::vector<Level> top;       // the highest smoothed level within 3 s
};

// The lowest (or highest) of the values within `radius` on either side of
// each, by the window's part that lies inside the span.
[[nodiscard]] std::vector<Level> running_minimum(std::span<const Level> v,
                                                 std::size_t radius);
[[nodiscard]] std::vector<Level> running_maximum(std::span<const Level> v,
                                                 std::size_t radius);

[[nodiscard]] LevelTrack track_levels(std::span<const float> power);

// The threshold of each frame at `margin_db`: the higher of floor + margin
// and top - 28 dB.
[[nodiscard]] std::vector<Level> frame_thresholds(const LevelTrack& track,
                                                  double margin_db);

// A run of frames [first, end).
struct FrameRun {
  std::size_t first = 0;
  std::size_t end = 0;
  friend bool operator==(const FrameRun&, const FrameRun&) = default;
};

// In frames.
struct RunLengths {
  std::size_t min_quiet = 0;   // the shortest quiet run that counts
  std::size_t click = 0;       // the most loud frames of a click
  std::size_t spread = 0;      // the smoothing's length less one
  std::size_t click_room = 0;  // the quiet a click needs on both sides
  // A breath: at most `breath` frames of sound after a click's room of
  // quiet, whose highest level lies `breath_below_db` or more below the
  // highest within the `breath` frames after it. 0: no breaths.
  std::size_t breath = 0;
  float breath_below_db = 0.0F;
};

// The quiet runs of at least `min_quiet` frames, a frame being quiet when
// its smoothed level (`levels`) is at most its threshold. A loud run that
// has at least `click_room` quiet frames on both sides, is no longer than
// `click` + `spread` and holds at most `click` frames whose own levels
// (`raw`) exceed their thresholds is a click, and counts as quiet: the
// smoothing spreads a click of 3 ms over 110 ms, and a syllable is loud for
// longer than a click, or has other syllables near it. So two clicks less
// than about 0.35 s apart count as sound. A breath (RunLengths) counts as
// quiet too: an inhale just before speech, far below it.
[[nodiscard]] std::vector<FrameRun> quiet_runs(
    std::span<const Level> levels, std::span<const Level> raw,
    std::span<const Level> thresholds, const RunLengths& lengths);

// What the recording gave: the pauses and the figures of the record.
struct SpeechPauses {
  std::vector<TimeRange> pauses;  // in seconds from the start
  bool separated = false;         // false: no pauses were looked for
  double floor_db = -120.0;       // the median floor
  double speech_db = -120.0;      // the 80th percentile smoothed level
  double margin_db = 0.0;
  double threshold_db = -120.0;  // the median threshold
};

// The pauses of at least `min_silence_sec`; the margin is chosen on the
// length the paddings leave of them (`in_padding_sec` before speech,
// `out_padding_sec` after it).
[[nodiscard]] SpeechPauses find_speech_pauses(std::span<const float> power,
                                              double min_silence_sec,
                                              double in_padding_sec,
                                              double out_padding_sec);

}  // namespace qs

#endif  // QS_AUTOTUNE_SPEECH_H_
