#include "ffmpeg/input_streams.h"

#include <cstddef>
#include <string_view>

// The list is FFmpeg's dump of the input: a line "Input #0, <format>, from
// '<path>':" and indented lines below it (metadata, duration, programs,
// chapters, streams). It ends where FFmpeg goes on to the output: "Stream
// mapping:" or "Output #0". Lines that are not indented may come in between
// (warnings from a demuxer) and are passed over. A metadata value that runs
// over several lines goes on in lines that begin with ":" after the
// indentation, so a value cannot pass for a stream line.

namespace qs {
namespace {

std::string_view without_indentation(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) {
    ++i;
  }
  return line.substr(i);
}

bool is_ascii_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The media type of a stream line "Stream #0:1[0x2](eng): Audio: ...", or
// "" when the line is none.
std::string_view stream_type(std::string_view line) {
  constexpr std::string_view kHead = "Stream #";
  if (!line.starts_with(kHead)) {
    return {};
  }
  // The stream's number (with its identifier and language) ends at the
  // first ": ".
  const std::size_t after_number = line.find(": ", kHead.size());
  if (after_number == std::string_view::npos ||
      line.find(' ', kHead.size()) < after_number) {
    return {};  // "Stream #0:0 -> #0:0 (...)" of the mapping
  }
  const std::size_t start = after_number + 2;
  std::size_t end = start;
  while (end < line.size() && is_ascii_letter(line[end])) {
    ++end;
  }
  if (end == start || end == line.size() || line[end] != ':') {
    return {};
  }
  return line.substr(start, end - start);
}

}  // namespace

bool input_lists_no_audio(std::string_view log_text) {
  bool in_input = false;
  std::size_t streams = 0;
  std::size_t pos = 0;
  while (pos < log_text.size()) {
    std::size_t end = log_text.find('\n', pos);
    if (end == std::string_view::npos) {
      end = log_text.size();
    }
    const std::string_view line = log_text.substr(pos, end - pos);
    pos = end + 1;
    if (!in_input) {
      in_input = line.starts_with("Input #");
      continue;
    }
    if (line.starts_with("Stream mapping:") || line.starts_with("Output #") ||
        line.starts_with("Input #")) {
      break;
    }
    const std::string_view type = stream_type(without_indentation(line));
    if (type.empty()) {
      continue;
    }
    if (type == "Audio") {
      return false;
    }
    ++streams;
  }
  return streams > 0;
}

}  // namespace qs
