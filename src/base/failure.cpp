#include "base/failure.h"

// Tested by failure_test.cpp.

#include <array>

namespace qs {
namespace {

// In the order of the enumerators.
constexpr std::array<const char*, kFailureCount> kTexts = {
    "FFmpeg not found",
    "Input file not found",
    "Input file has no audio stream",
    "FFmpeg error: exit code ",
    "FFmpeg did not read every window of the input",
    "integer too large to convert to float",
    "unexpected failure",
    "FFmpeg volumedetect failed with code ",
    "FFmpeg volumedetect did not return loudness stats",
    "FFmpeg astats failed with code ",
    "FFmpeg astats did not return frame levels",
    "Auto-tune fallback: volumedetect failed; using conservative defaults.",
    "Auto-tune fallback: the frame level measurement failed; using "
    "conservative defaults.",
    "Auto-tune fallback: the level envelope measurement failed; using "
    "conservative defaults.",
};

}  // namespace

const char* failure_text(Failure failure) {
  return kTexts[static_cast<std::size_t>(failure)];
}

std::string failure_text(Failure failure, std::int64_t number) {
  return failure_text(failure) + std::to_string(number);
}

}  // namespace qs
