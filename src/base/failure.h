// The fixed texts of the failures the program reports: the messages of the
// failure documents, the errors a measurement throws and auto-tune's
// fallback records. One enumerator per text, so that a host can map each to
// a stable code of its own; a text, once written, never changes.
#ifndef QS_BASE_FAILURE_H_
#define QS_BASE_FAILURE_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace qs {

enum class Failure {
  // The messages of the failure documents.
  kFfmpegNotFound,   // neither the hint nor the places searched hold FFmpeg
  kInputNotFound,    // the input is no regular file
  kNoAudio,          // the input's stream list has no audio stream
  kFfmpegExit,       // FFmpeg's exit status was not 0 (with the number)
  kWindowUnread,     // a window of a parallel pass was not read whole
  kIntegerTooLarge,  // an integer of the request beyond the doubles
  kUnexpected,       // an error that carries no text of its own
  // What a measurement throws, and auto-tune turns into its fallback.
  kVolumedetectExit,  // with the exit status
  kNoLoudness,
  kAstatsExit,  // with the exit status
  kNoFrameLevels,
  // The logic of auto-tune's record when its measurement failed, by method.
  kVolumeFallback,
  kFrameLevelFallback,
  kEnvelopeFallback,  // the last enumerator
};

inline constexpr std::size_t kFailureCount =
    static_cast<std::size_t>(Failure::kEnvelopeFallback) + 1;

// The failure's text. For the texts with a number (kFfmpegExit,
// kVolumedetectExit, kAstatsExit) it is the part before the number, which
// the overload below completes.
[[nodiscard]] const char* failure_text(Failure failure);

// The failure's text followed by `number` in decimal:
// failure_text(Failure::kFfmpegExit, -9) is "FFmpeg error: exit code -9".
[[nodiscard]] std::string failure_text(Failure failure, std::int64_t number);

}  // namespace qs

#endif  // QS_BASE_FAILURE_H_
