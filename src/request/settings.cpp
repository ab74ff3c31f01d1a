/*
 * Holds the option defaults in one constant table and answers lookups from it. The member
 * initialisers of DetectionSettings call default_real, so the numeric keys they name must stay in
 * the table for a settings object to be built at all.
 */
#include "request/settings.h"

#include <cstdlib>

namespace qs {
namespace {

using Kind = OptionDefault::Kind;

// clang-format off
static constexpr OptionDefault DEFAULT_OPTIONS[] = {
    {.key = "thresholdDb", .kind = Kind::kReal, .real = -30.0},
    {.key = "minSilenceMs", .kind = Kind::kReal, .real = 300.0},
    {.key = "inPaddingMs", .kind = Kind::kReal, .real = 0.0},
    {.key = "outPaddingMs", .kind = Kind::kReal, .real = 0.0},
    {.key = "mergeGapMs", .kind = Kind::kReal, .real = 0.0},
    {.key = "minKeepMs", .kind = Kind::kReal, .real = 0.0},
    {.key = "detectorMode", .kind = Kind::kText, .text = "silence"},
    {.key = "maxLogging", .kind = Kind::kFlag, .flag = false},
};
// clang-format on

}  // namespace

std::span<const OptionDefault> default_options() {
  // The span views the static table: it owns nothing and stays valid for the whole run.
  return DEFAULT_OPTIONS;
}

double default_real(std::string_view key) {
  for (const OptionDefault& entry : DEFAULT_OPTIONS) {
    // The kind counts too: "maxLogging" is a key here, but its unused `real` of 0.0 is never
    // handed out.
    if (entry.key == key && entry.kind == Kind::kReal)
      return entry.real;
  }
  std::abort();  // a programming error: no such numeric option
}

JsonObject default_work_area_info() {
  return {{"enabled", false},
          {"hasRange", false},
          {"startSeconds", nullptr},
          {"endSeconds", nullptr},
          {"durationSeconds", json_integer(0)}};
}

}  // namespace qs
