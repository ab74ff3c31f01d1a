// Reads the logs of the measurement runs: volumedetect's statistics and the
// frame levels ametadata prints.
#ifndef QS_FFMPEG_MEASUREMENT_LOG_H_
#define QS_FFMPEG_MEASUREMENT_LOG_H_

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace qs {

// The level that stands for minus infinity (digital silence).
inline constexpr double kMinusInfinityDb = -91.0;

// Decibels; a member is missing when the log leaves it out.
struct LoudnessStats {
  std::optional<double> max;
  std::optional<double> mean;
};

// Trimmed of white space and lower-cased: "-inf" gives -91.0, any other real
// literal (parse_real_literal) its value, anything else nullopt.
[[nodiscard]] std::optional<double> parse_db_token(
    std::optional<std::string_view> token);

// The first max_volume and mean_volume statistics of a volumedetect log,
// each "label: value dB" anywhere in a line (value -?D+(.D+)? with ASCII
// digits, or -inf / -Inf); reading stops once both are known. A member
// stays nullopt when missing.
[[nodiscard]] LoudnessStats parse_loudness_log(std::string_view log_text);

// The last "n_samples: N" of a volumedetect log: every channel's samples
// the filter saw. The last, because FFmpeg 7 first reports "n_samples: 0"
// for a filter graph it configured and replaced before reading anything;
// the report of the graph that read the input comes at the end. nullopt
// when the log has none, or when that last line holds no digits.
[[nodiscard]] std::optional<std::int64_t> parse_sample_count(
    std::string_view log_text);

// The frame peak levels of a frame level log, in order: the value after
// every "lavfi.astats.Overall.Peak_level=" in a line. -inf (a frame of
// digital silence) and anything lower give -91.0; a value that is no real
// literal, and nan, is skipped.
[[nodiscard]] std::vector<double> parse_frame_levels(std::string_view log_text);

// The values of an f32le output: 32-bit floats, little-endian whatever the
// machine. A value that is no finite number
// gives 0, and a trailing part of a value is no value.
[[nodiscard]] std::vector<float> parse_float_samples(std::string_view bytes);

// The highest power the level envelope can hold (level_envelope_filter):
// full scale gives 1, and the band filter and the resampling overshoot by
// well under 3 dB.
inline constexpr float kMostEnvelopePower = 2.0F;

// One value of the level envelope: the speech band's power around its
// frame, and the share of the frame that holds audio (0 where FFmpeg filled
// a gap in the timestamps).
struct EnvelopeValue {
  float power = 0.0F;
  float presence = 0.0F;
};

// The values of the envelope's f32le output, two floats each, when every
// one of them can be FFmpeg's: whole values, each power a number from 0 to
// kMostEnvelopePower and each presence from 0 to 1. nullopt otherwise (a
// banner or any other bytes before, among or after FFmpeg's).
[[nodiscard]] std::optional<std::vector<EnvelopeValue>> parse_envelope_values(
    std::string_view bytes);

// How many values the envelope chain's astats counted: the last
// "] Number of samples: N" of the log; nullopt without one.
[[nodiscard]] std::optional<std::int64_t> parse_envelope_count(
    std::string_view log_text);

}  // namespace qs

#endif  // QS_FFMPEG_MEASUREMENT_LOG_H_
