// The speech method's decision, in the names of its figures (namespace
// speech below). The level envelope (kEnvelopeRate values a second of the
// speech band's power) is smoothed over kSmoothingMs and followed by two
// tracks: the noise floor, the lowest level within kFloorRadiusMs on either
// side and at most kWideFloorRiseDb above the lowest within
// kWideFloorRadiusMs, which a pause of half a second always reaches and
// speech between pauses does not lift; and the speech level, the highest within
// kTopRadiusMs. A frame is speech when its level lies more than a margin
// above the floor and within kSpeechRangeDb of the speech level, so a floor
// that sinks to digital silence does not make a breath or a reverberation
// tail speech.
//
// The margin is the recording's own (choose_margin), kLowestMarginDb to
// kHighestMarginDb. The total length of the pauses grows quickly with the
// margin while the noise's own swings still break them, and slowly once they
// are whole; the margin is first where that growth levels off. It then
// rises, to at most kHighestSwingMarginDb, to kSwingMarginDb above the
// swings of the noise: the highest level above the floor within kSwingMs, in
// the quietest kSwingQuantile of such stretches, which lie in pauses; and it
// lies at most kMostOverSwingsDb above that swings' margin (at least
// kLowestMarginDb), since a voice at the noise's own level stands no higher
// over the floor. It never exceeds kMarginShareOfLoud of the height by which
// the loud frames (kLoudQuantile) stand above the floor. Where even those stand
// less than kLeastSeparationDb above it, speech and noise are not told apart
// and there are no pauses, unless the frames above kSparseLoudQuantile stand
// kSparseSeparationDb above it while the median frame lies within
// kSparseQuietDb of it: a voice that fills a small share of the recording.
//
// A click, a tap, an inhale or a crowd's murmur (quiet_runs) does not break
// a pause: a murmur rises over the threshold for at most kMurmurMs, at most
// kMurmurOverDb, while it stays kMurmurBelowDb under the speech level. Every
// pause edge is then moved to where the unsmoothed level crosses the
// threshold, within the smoothing's reach (refined_pauses). A pause after
// speech then begins where the word has faded (kept_word_endings): its
// decay stays speech while it lies above the floor's margin and within
// kEndingRangeDb of the speech level, for at most kEndingMs. An ending still
// going at kEndingMs is held: it stays speech, to at most kHeldEndingMs and
// kHeldEndingRangeDb under the speech level, when it ends by falling to the
// floor (kEndingDropDb within kEndingDropMs), as a voice does when it stops.
// One that goes on falling steadily instead is a decay of the room: where
// the floor lies kRoomDepthDb or more under the speech (near-digital
// silence) and at least kRoomShare of the endings are such decays, the
// recording is reverberant, and its pauses begin where the level crosses
// the threshold, without endings. The shortest pause's length is checked on
// these edges, not on the smoothed level; where the floor's margin lies
// within kHiddenBelowDb of the speech level, so that a word's faint
// consonants lie under it too, a pause must last kHiddenPauseMs
// (without_hidden_sounds).
#ifndef QS_AUTOTUNE_SPEECH_H_
#define QS_AUTOTUNE_SPEECH_H_

#include <cstddef>
#include <span>
#include <vector>

#include "base/envelope_rate.h"
#include "refine/refine.h"

namespace qs {

// A level in dB. Hours of audio hold a million frames, and a float's
// hundred-thousandth of a decibel is finer than any decision here needs.
using Level = float;

namespace speech {

// The envelope's frames in `ms` milliseconds (rounded down).
[[nodiscard]] constexpr std::size_t frames(std::size_t ms) {
  return ms * kEnvelopeRate / 1000;
}

// The lowest level: a frame without power, and the figures of a recording
// without frames.
inline constexpr double kLowestDb = -120.0;

// The figures of the decision, in one place. The lengths follow from speech
// itself; the levels and shares were chosen on bench/speech_quality.py:
// recorded read speech of four speakers (the Asterisk prompts) joined by
// pauses of 0.5 to 3 s, in ten conditions (babble, music, reverberation,
// near/far, breaths and clicks, traffic, typing, telephone, MP3, Opus) at
// clean, 20, 10, 5 and 0 dB SNR, measuring the share of the pauses of 0.5 s
// or more found and the speech cut in ms per minute, and the words' endings
// on the same script's whole voices, whose fades count as speech to 38 dB
// under each utterance's loudest frame; bench/speech_quality.md has what
// these figures give there.
//
// Smoothing: a syllable's shortest sound, over which a click of a few ms
// is spread far below a syllable's level.
inline constexpr std::size_t kSmoothingMs = 110;
// The floor: in speech that goes on for longer than kFloorRadiusMs the
// lowest level nearby is a dip between its syllables, which lies less than
// kWideFloorRiseDb above the lowest within kWideFloorRadiusMs.
inline constexpr std::size_t kFloorRadiusMs = 1000;
inline constexpr std::size_t kWideFloorRadiusMs = 2000;
inline constexpr double kWideFloorRiseDb = 6.0;
// The speech level: the loudest within a few words.
inline constexpr std::size_t kTopRadiusMs = 3000;
// How far speech reaches below its own loudest level; a breath, a tail or
// room tone further down is no speech.
inline constexpr double kSpeechRangeDb = 28.0;
// A word's ending: after speech the level may fall further, to
// kEndingRangeDb under the speech level, and still be the word's decay, for
// at most kEndingMs, through dips of at most kEndingHoldMs.
inline constexpr double kEndingRangeDb = 44.0;
inline constexpr std::size_t kEndingMs = 200;
inline constexpr std::size_t kEndingHoldMs = 80;
// A held ending: one still above its threshold after kEndingMs goes on, to
// at most kHeldEndingMs and kHeldEndingRangeDb under the speech level (or
// the floor's line where that is higher), when it ends by a fall of
// kEndingDropDb from the kEndingDropMs before its end to the kEndingDropMs
// after it; a frame that stands above the speech threshold ends it sooner
// (a new sound, such as a breath before the next words). A room's tail
// falls no faster than the room lets it and does not end in such a fall.
inline constexpr std::size_t kHeldEndingMs = 600;
inline constexpr double kHeldEndingRangeDb = 50.0;
inline constexpr double kEndingDropDb = 5.0;
inline constexpr std::size_t kEndingDropMs = 30;
// A reverberant recording: of the endings where the floor's line lies at
// least kRoomDepthDb under the speech level, kRoomShare or more go on
// beyond kEndingMs without such a fall.
inline constexpr double kRoomDepthDb = 50.0;
inline constexpr double kRoomShare = 0.5;
// The ending must stand kEndingAboveFloorDb above the floor's margin: the
// noise's own frames swing that far, and a decay hidden in the noise cannot
// be told from it.
inline constexpr double kEndingAboveFloorDb = 3.0;
// A frame that lies this far under the one before it, at a pause's start,
// holds part of the pause.
inline constexpr float kPartialFrameDb = 1.0F;
// The margin's search, and where its growth counts as levelled off: at most
// kGrowthShare of the pauses' length and kGrowthSecPerMinute a minute of
// recording over kGrowthSteps steps.
inline constexpr double kLowestMarginDb = 3.0;
inline constexpr double kHighestMarginDb = 15.0;
inline constexpr double kMarginStepDb = 0.5;
inline constexpr std::size_t kGrowthSteps = 2;
inline constexpr double kGrowthShare = 0.1;
inline constexpr double kGrowthSecPerMinute = 0.3;
// The loud frames, the margin's cap as a share of their height above the
// floor, and the least height at which speech and noise are told apart.
inline constexpr double kLoudQuantile = 0.8;
inline constexpr double kMarginShareOfLoud = 0.4;
inline constexpr double kLeastSeparationDb = 8.0;
// Where the loud frames do not stand that high, a voice that fills a small
// share of the recording may: the frames above kSparseLoudQuantile.
inline constexpr double kSparseLoudQuantile = 0.97;
inline constexpr double kSparseSeparationDb = 12.0;
// A crowd's peaks stand that high too, but its median frame does not lie
// on the floor: a sparse voice's pauses are most of the recording.
inline constexpr double kSparseQuietDb = 3.0;
// The noise's own swings: the highest level above the floor within every
// stretch of kSwingMs, of which the quietest kSwingQuantile lie in pauses;
// the margin rises kSwingMarginDb above them, to at most
// kHighestSwingMarginDb.
inline constexpr std::size_t kSwingMs = 350;
inline constexpr double kSwingQuantile = 0.08;
inline constexpr double kSwingMarginDb = 1.0;
inline constexpr double kHighestSwingMarginDb = 10.0;
// A voice at the noise's level: it lifts the level by up to 3 dB, its
// syllables by more. A margin that rises further than kMostOverSwingsDb
// above the swings' margin takes such a voice for pause, while the noise's
// own moves (keys, music) have not needed more.
inline constexpr double kMostOverSwingsDb = 2.0;
// A click: a tap or a mouth click is loud for at most kClickMs, with
// kClickRoomMs of quiet on both sides; a syllable lasts longer, or has
// others near it.
inline constexpr std::size_t kClickMs = 60;
inline constexpr std::size_t kClickRoomMs = 250;
// A breath: an inhale lies 20 to 26 dB below the speech it comes before,
// and lasts at most kBreathMs; it may begin soon after the word before it,
// kBreathRoomMs of quiet between them.
inline constexpr std::size_t kBreathMs = 500;
inline constexpr float kBreathBelowDb = 22.0F;
inline constexpr std::size_t kBreathRoomMs = 100;
// Consonants under the noise: where the floor's margin lies within
// kHiddenBelowDb of the speech level, a word's faint sounds (a stop's
// closure and the soft fricatives around it, 18 to 28 dB under its vowels)
// lie below it, and in slow speech a cluster of them lasts as long as the
// shortest pause; there a pause lasts at least kHiddenPauseMs.
inline constexpr double kHiddenBelowDb = 22.0;
inline constexpr std::size_t kHiddenPauseMs = 400;
// A murmur: the voices of a crowd behind the speech rise over the threshold
// for at most kMurmurMs at a time, with kMurmurRoomMs of quiet on both
// sides, and stay kMurmurBelowDb or more under the speech level and at most
// kMurmurOverDb over the threshold; a word as short stands nearer the
// speech, or further over the noise. Only where the floor's margin sets the
// threshold, over the crowd: where the speech range sets it, the floor lies
// far below, and a short sound there is a far voice's word.
inline constexpr std::size_t kMurmurMs = 300;
inline constexpr std::size_t kMurmurRoomMs = 100;
inline constexpr float kMurmurBelowDb = 20.0F;
inline constexpr float kMurmurOverDb = 4.0F;

// The margins of the search: kLowestMarginDb + k kMarginStepDb, k below
// kMarginSteps.
inline constexpr std::size_t kMarginSteps =
    static_cast<std::size_t>((kHighestMarginDb - kLowestMarginDb) /
                             kMarginStepDb) +
    1;
[[nodiscard]] constexpr double margin_at(std::size_t step) {
  return kLowestMarginDb + (static_cast<double>(step) * kMarginStepDb);
}

}  // namespace speech

// Levels in dB (10 log10 of the power, never below speech::kLowestDb), one
// per value.
struct LevelTrack {
  std::vector<Level> raw;       // each value's own
  std::vector<Level> smoothed;  // the power averaged over kSmoothingMs
  std::vector<Level> floor;     // the floor (kFloorRadiusMs, kWide...)
  std::vector<Level> top;       // the highest within kTopRadiusMs
};

// The lowest (or highest) of the values within `radius` on either side of
// each, by the window's part that lies inside the span.
[[nodiscard]] std::vector<Level> running_minimum(std::span<const Level> v,
                                                 std::size_t radius);
[[nodiscard]] std::vector<Level> running_maximum(std::span<const Level> v,
                                                 std::size_t radius);

[[nodiscard]] LevelTrack track_levels(std::span<const float> power);

// The threshold of each frame at `margin_db`: the higher of floor + margin
// and top - kSpeechRangeDb.
[[nodiscard]] std::vector<Level> frame_thresholds(
    const LevelTrack& track, double margin_db,
    double range_db = speech::kSpeechRangeDb);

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
  // A breath: at most `breath` frames of sound after `breath_room` frames of
  // quiet, whose highest level lies `breath_below_db` or more below the
  // highest within the `breath` frames after it. 0: no breaths.
  std::size_t breath = 0;
  std::size_t breath_room = 0;
  float breath_below_db = 0.0F;
  // A murmur: at most `murmur` frames of sound with `murmur_room` quiet
  // frames on both sides, each of whose levels lies `murmur_below_db` or
  // more under its speech level and at most `murmur_over_db` over its
  // threshold, which lies less than `murmur_range_db` under the speech
  // level. 0: no murmurs.
  std::size_t murmur = 0;
  std::size_t murmur_room = 0;
  float murmur_below_db = 0.0F;
  float murmur_over_db = 0.0F;
  float murmur_range_db = 0.0F;
};

// The quiet runs of at least `min_quiet` frames, a frame being quiet when
// its smoothed level (`levels`) is at most its threshold. A loud run that
// has at least `click_room` quiet frames on both sides, is no longer than
// `click` + `spread` and holds at most `click` frames whose own levels
// (`raw`) exceed their thresholds is a click, and counts as quiet: the
// smoothing spreads a short click over its whole length, and a syllable is
// loud for longer than a click, or has other syllables near it. So two
// clicks less than about a click's room apart count as sound. A breath
// (RunLengths) counts as quiet too: an inhale just before speech, far below
// it; and so does a murmur, the crowd behind the speech rising briefly over
// the threshold, far under the speech level (`speech_levels`, one per frame;
// empty: no murmurs).
[[nodiscard]] std::vector<FrameRun> quiet_runs(
    std::span<const Level> levels, std::span<const Level> raw,
    std::span<const Level> thresholds, const RunLengths& lengths,
    std::span<const Level> speech_levels = {});

// The margin from what the recording gave: `lengths[k]`, the seconds the
// paddings leave of the pauses at speech::margin_at(k) for every step of the
// search; the recording's `minutes`; `loud_above_db`, the height of the loud
// frames above the floor; and `swings_db`, the noise's own swings. The first
// margin whose length is above 0 and grows by at most kGrowthShare of it
// and kGrowthSecPerMinute a minute over kGrowthSteps steps (else the one of
// the flattest growth relative to its length), at most kMarginShareOfLoud
// of `loud_above_db` (but never below kLowestMarginDb); then raised to
// `swings_db` + kSwingMarginDb, by at most that same cap and
// kHighestSwingMarginDb. The first margin is at most kMostOverSwingsDb
// above the raised one (or above kLowestMarginDb, where that is higher).
[[nodiscard]] double choose_margin(std::span<const double> lengths,
                                   double minutes, double loud_above_db,
                                   double swings_db);

// The pauses of the runs in seconds, each edge first moved by at most half
// the smoothing's frames to where the frame's own level (`raw`) crosses its
// threshold: out over quiet frames, in over loud ones. Two pauses that moved
// towards each other over the sound between them stay apart: the later one
// begins where the earlier one ends, and is left out when nothing remains
// of it.
[[nodiscard]] std::vector<TimeRange> refined_pauses(
    std::span<const FrameRun> runs, std::span<const Level> raw,
    std::span<const Level> thresholds);

// The threshold a word's ending falls to: kEndingAboveFloorDb over
// floor + margin, or `range_db` under the speech level where that is
// higher.
[[nodiscard]] std::vector<Level> ending_thresholds(
    const LevelTrack& track, double margin_db,
    double range_db = speech::kEndingRangeDb);

// The lines the words' endings are measured against, one value a frame.
struct EndingLines {
  std::span<const Level> raw;     // each frame's own level
  std::span<const Level> ending;  // ending_thresholds at kEndingRangeDb
  std::span<const Level> held;    // ... at kHeldEndingRangeDb
  std::span<const Level> sound;   // the threshold of speech
  // How far the floor's line (floor + margin + kEndingAboveFloorDb) lies
  // under the speech level.
  std::span<const Level> depth;
};

// The pauses with the words' endings kept: each pause that follows sound
// begins where the sound's own level has fallen to its ending threshold and
// stayed there for more than kEndingHoldMs, at most kEndingMs later than
// before, or where a held ending falls to the floor (as the prose above
// says); in a reverberant recording each begins where it began. Then a
// pause shorter than `min_frames` is left out.
[[nodiscard]] std::vector<TimeRange> kept_word_endings(
    std::span<const TimeRange> pauses, const EndingLines& lines,
    std::size_t min_frames);

// The pauses without those shorter than kHiddenPauseMs in which a frame's
// threshold lies less than kHiddenBelowDb under its speech level (`top`):
// noise that hides a word's faint sounds.
[[nodiscard]] std::vector<TimeRange> without_hidden_sounds(
    std::span<const TimeRange> pauses, std::span<const Level> thresholds,
    std::span<const Level> top);

// What the recording gave: the pauses and the figures of the record.
struct SpeechPauses {
  std::vector<TimeRange> pauses;         // in seconds from the start
  bool separated = false;                // false: no pauses were looked for
  double floor_db = speech::kLowestDb;   // the median floor
  double speech_db = speech::kLowestDb;  // the kLoudQuantile smoothed level
  double margin_db = 0.0;
  double threshold_db = speech::kLowestDb;  // the median threshold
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
