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

// The first "n_samples: N" of a volumedetect log: every channel's samples
// the filter saw. nullopt when the log has none.
[[nodiscard]] std::optional<std::int64_t> parse_sample_count(
    std::string_view log_text);

// The frame peak levels of a frame level log, in order: the value after
// every "lavfi.astats.Overall.Peak_level=" in a line. -inf (a frame of
// digital silence) and anything lower give -91.0; a value that is no real
// literal, and nan, is skipped.
[[nodiscard]] std::vector<double> parse_frame_levels(std::string_view log_text);

// The values of an f32le output (the level envelope's): 32-bit floats,
// little-endian whatever the machine. A value that is no finite number
// gives 0, and a trailing part of a value is no value.
[[nodiscard]] std::vector<float> parse_float_samples(std::string_view bytes);

}  // namespace qs

#endif  // QS_FFMPEG_MEASUREMENT_LOG_H_
