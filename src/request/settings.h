// The request of one run: the detection settings with their defaults and
// the analysis range.
#ifndef QS_REQUEST_SETTINGS_H_
#define QS_REQUEST_SETTINGS_H_

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "json/value.h"

namespace qs {

// One entry of DEFAULT_OPTIONS. Exactly one of the value fields applies,
// chosen by `kind`.
struct OptionDefault {
  enum class Kind { kReal, kText, kFlag };
  std::string_view key = {};
  Kind kind = Kind::kReal;
  double real = 0.0;
  std::string_view text = {};
  bool flag = false;
};

// The eight option defaults, in their fixed order.
[[nodiscard]] std::span<const OptionDefault> default_options();

// The default real of a numeric option (thresholdDb, minSilenceMs, ...).
[[nodiscard]] double default_real(std::string_view key);

// How the auto-tune stage derives the threshold: from the whole file's mean
// and peak (volumedetect), or from the noise floor and speech level of its
// short frames, with detection in the speech band; or, for speech, a
// decision every 10 ms against a noise floor that follows the recording,
// which gives the silences itself.
enum class AutoTuneMethod { kVolume, kNoise, kSpeech };

// The options of one run. Milliseconds stay milliseconds here; they become
// seconds where they are used.
struct DetectionSettings {
  double threshold_db = default_real("thresholdDb");
  double min_silence_ms = default_real("minSilenceMs");
  double in_padding_ms = default_real("inPaddingMs");
  double out_padding_ms = default_real("outPaddingMs");
  double merge_gap_ms = default_real("mergeGapMs");
  double min_keep_ms = default_real("minKeepMs");
  JsonValue detector_mode = "silence";
  bool max_logging = false;
  bool auto_tune = false;
  bool use_work_area = false;
  // Not echoed in the document.
  AutoTuneMethod auto_tune_method = AutoTuneMethod::kVolume;
  // How FFmpeg reads the input; neither is echoed in the document.
  bool audio_only = false;  // video packets copied, never decoded
  // "parallel": a long input whose seeking lands on the sample is read as
  // overlapping windows, several at once.
  bool split_into_windows = false;
  // "progressEvents": the share of the work done, as lines of JSON on
  // standard error for a host that reads it through a pipe. Not echoed.
  bool progress_events = false;
};

// Where the input file lies on the host's timeline.
struct AnalysisRange {
  double start = 0.0;
  std::optional<double> end = std::nullopt;
  std::optional<double> duration = std::nullopt;
};

// The default work-area echo: enabled false, hasRange false, startSeconds
// null, endSeconds null, durationSeconds the integer 0.
[[nodiscard]] JsonObject default_work_area_info();

}  // namespace qs

#endif  // QS_REQUEST_SETTINGS_H_
