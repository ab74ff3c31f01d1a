#include "ffmpeg/measurement_log.h"

// The two statistics are read with a hand-written matcher for
// "LABEL\s*(-?[0-9]+(?:\.[0-9]+)?|-[iI]nf)\s*dB" searched anywhere in a line.
// No backtracking is needed: the token can only begin with "-" or a digit,
// neither of which is white space, so the white space before it is taken
// whole; the two token forms differ in their second character; and a shorter
// number than the longest one would leave a digit or a point where white
// space or "dB" has to follow. The matcher therefore tries each occurrence of
// the label from the left and takes the first one whose tail fits, which is
// the leftmost match a regex search would find.

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>

#include "base/real.h"
#include "base/unicode.h"
#include "ffmpeg/silence_log.h"

namespace qs {
namespace {

constexpr std::string_view kPeakKey = "lavfi.astats.Overall.Peak_level=";

bool is_digit(std::string_view text, std::size_t pos) {
  return pos < text.size() && text[pos] >= '0' && text[pos] <= '9';
}

// The end of the token at `pos`, or npos when none starts there.
std::size_t token_end(std::string_view text, std::size_t pos) {
  if (pos < text.size() && text[pos] == '-' && pos + 1 < text.size() &&
      (text[pos + 1] == 'i' || text[pos + 1] == 'I') &&
      text.substr(pos + 2, 2) == "nf") {
    return pos + 4;
  }
  if (pos < text.size() && text[pos] == '-')
    ++pos;
  if (!is_digit(text, pos))
    return std::string_view::npos;
  while (is_digit(text, pos))
    ++pos;
  if (pos < text.size() && text[pos] == '.' && is_digit(text, pos + 1)) {
    ++pos;
    while (is_digit(text, pos))
      ++pos;
  }
  return pos;
}

// The value token of the leftmost "label value dB" in `line`.
std::optional<std::string_view> find_statistic(std::string_view line,
                                               std::string_view label) {
  for (std::size_t at = line.find(label); at != std::string_view::npos;
       at = line.find(label, at + 1)) {
    const std::size_t start = skip_unicode_space(line, at + label.size());
    const std::size_t end = token_end(line, start);
    if (end == std::string_view::npos)
      continue;
    if (line.substr(skip_unicode_space(line, end)).starts_with("dB")) {
      return line.substr(start, end - start);
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<double> parse_db_token(std::optional<std::string_view> token) {
  if (!token)
    return std::nullopt;
  // Lower-casing ASCII letters only is enough: no other cased character
  // turns into, or out of, a character that a real literal may hold.
  std::string text(trim_unicode_space(*token));
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  if (text == "-inf")
    return kMinusInfinityDb;
  return parse_real_literal(text);
}

LoudnessStats parse_loudness_log(std::string_view log_text) {
  LoudnessStats stats;
  for (std::string_view line : split_log_lines(log_text)) {
    if (!stats.max) {
      if (auto token = find_statistic(line, "max_volume:")) {
        stats.max = parse_db_token(token);
      }
    }
    if (!stats.mean) {
      if (auto token = find_statistic(line, "mean_volume:")) {
        stats.mean = parse_db_token(token);
      }
    }
    if (stats.max && stats.mean)
      break;
  }
  return stats;
}

std::optional<std::int64_t> parse_sample_count(std::string_view log_text) {
  constexpr std::string_view kLabel = "n_samples: ";
  for (std::string_view line : split_log_lines(log_text)) {
    const std::size_t at = line.find(kLabel);
    if (at == std::string_view::npos)
      continue;
    std::int64_t count = 0;
    std::size_t pos = at + kLabel.size();
    bool digits = false;
    while (pos < line.size() && line[pos] >= '0' && line[pos] <= '9' &&
           count < (std::int64_t{1} << 56)) {
      count = count * 10 + (line[pos] - '0');
      digits = true;
      ++pos;
    }
    if (!digits)
      return std::nullopt;
    return count;
  }
  return std::nullopt;
}

std::vector<double> parse_frame_levels(std::string_view log_text) {
  std::vector<double> levels;
  for (std::string_view line : split_log_lines(log_text)) {
    for (std::size_t at = line.find(kPeakKey); at != std::string_view::npos;
         at = line.find(kPeakKey, at + 1)) {
      const std::size_t start = at + kPeakKey.size();
      std::size_t end = start;
      while (end < line.size() && line[end] != ' ' && line[end] != '\t')
        ++end;
      const std::optional<double> level =
          parse_real_literal(line.substr(start, end - start));
      if (!level || std::isnan(*level))
        continue;
      levels.push_back(std::max(*level, kMinusInfinityDb));
    }
  }
  return levels;
}

std::vector<float> parse_float_samples(std::string_view bytes) {
  std::vector<float> values(bytes.size() / 4);
  for (std::size_t k = 0; k < values.size(); ++k) {
    std::uint32_t word = 0;
    for (int b = 3; b >= 0; --b) {
      word = (word << 8) | static_cast<unsigned char>(
                               bytes[(k * 4) + static_cast<std::size_t>(b)]);
    }
    const auto value = std::bit_cast<float>(word);
    values[k] = std::isfinite(value) ? value : 0.0F;
  }
  return values;
}

}  // namespace qs
