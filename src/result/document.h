// The result document, the failure document and writing either as one line
// on standard output.
#ifndef QS_RESULT_DOCUMENT_H_
#define QS_RESULT_DOCUMENT_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "refine/refine.h"
#include "request/settings.h"

namespace qs {

// What the auto-tune stage did; present exactly when it ran.
struct AutoTuneResult {
  std::optional<double> measured_mean_db =
      std::nullopt;                   // rounded to 2 places; null on fallback
  double applied_threshold_db = 0.0;  // rounded to 2 places
  std::string logic;
  // The method could not tell the recording's speech from its noise and
  // chose settings that find fewer pauses: the document warns of it.
  bool not_told_apart = false;
};

// The warning of a record whose method could not tell speech from noise.
inline constexpr const char* kNotToldApartWarning =
    "Speech and noise could not be told apart; pauses may be missed";

// The result document, members in their fixed order; autoTuneResult last
// and only when `auto_tune_result` is given. The silent ranges move into
// host time by the analysis start; a range whose end does not lie above its
// start after the move is left out.
[[nodiscard]] JsonValue build_response(
    const std::string& input_file, const std::vector<TimeRange>& silences,
    const AnalysisRange& analysis_range, const JsonObject& work_area_info,
    const DetectionSettings& settings,
    const std::optional<AutoTuneResult>& auto_tune_result);

// The line document_line(build_response(...)) gives, written straight from
// the ranges: a long list costs its text and no tree of values.
[[nodiscard]] std::string result_document_line(
    const std::string& input_file, const std::vector<TimeRange>& silences,
    const AnalysisRange& analysis_range, const JsonObject& work_area_info,
    const DetectionSettings& settings,
    const std::optional<AutoTuneResult>& auto_tune_result);

// {"ok": false, "message": message}
[[nodiscard]] JsonValue failure_document(std::string_view message);

// The document's whole line with its line end (LF; CR LF on Windows).
// Throws Error when it cannot be encoded.
[[nodiscard]] std::string document_line(const JsonValue& document);

// Encodes the whole line first, then writes it to standard output. Throws
// Error when it cannot be encoded or written; nothing reaches the output
// then unless the write itself broke off.
void write_document(const JsonValue& document);

}  // namespace qs

#endif  // QS_RESULT_DOCUMENT_H_
