#include "ffmpeg/input_dump.h"

#include <charconv>
#include <cstddef>
#include <string_view>

#include "base/ascii.h"
#include "ffmpeg/log_text.h"

// The dump begins with a line "Input #0, <format>, from '<path>':" and goes
// on in indented lines (metadata, duration, programs, chapters, streams). It
// ends where FFmpeg goes on to the output: "Stream mapping:" or "Output #0".
// Lines that are not indented may come in between (warnings from a demuxer)
// and are passed over. A metadata value that runs over several lines goes
// on in lines that begin with ":" after the indentation, so a value cannot
// pass for a stream line.

namespace qs {
namespace {

std::string_view without_indentation(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) {
    ++i;
  }
  return line.substr(i);
}

// The stream of a line "Stream #0:1[0x2](eng): Audio: aac (LC), ...", or
// nullopt when the line is none.
std::optional<InputStream> stream_of(std::string_view line) {
  constexpr std::string_view kHead = "Stream #";
  if (!line.starts_with(kHead)) {
    return std::nullopt;
  }
  // The stream's number (with its identifier and language) ends at the
  // first ": ".
  const std::size_t after_number = line.find(": ", kHead.size());
  if (after_number == std::string_view::npos ||
      line.find(' ', kHead.size()) < after_number) {
    return std::nullopt;  // "Stream #0:0 -> #0:0 (...)" of the mapping
  }
  const std::size_t start = after_number + 2;
  std::size_t end = start;
  while (end < line.size() && is_ascii_letter(line[end])) {
    ++end;
  }
  if (end == start || end == line.size() || line[end] != ':') {
    return std::nullopt;
  }
  InputStream stream;
  stream.type = line.substr(start, end - start);
  std::string_view codec = line.substr(end + 1);
  if (codec.starts_with(' '))
    codec.remove_prefix(1);
  stream.codec = codec.substr(0, codec.find_first_of(" ,"));
  return stream;
}

std::optional<std::string> format_of(std::string_view header) {
  constexpr std::string_view kInput = "Input #0, ";
  if (!header.starts_with(kInput))
    return std::nullopt;
  const std::size_t from = header.find(", from ", kInput.size());
  if (from == std::string_view::npos)
    return std::nullopt;
  return std::string(header.substr(kInput.size(), from - kInput.size()));
}

// The number after ", start: " in a Duration line.
std::optional<double> start_of(std::string_view line) {
  constexpr std::string_view kStart = ", start: ";
  const std::size_t at = line.find(kStart);
  if (at == std::string_view::npos)
    return std::nullopt;
  const std::string_view rest = line.substr(at + kStart.size());
  double value = 0.0;
  const auto [end, error] =
      std::from_chars(rest.data(), rest.data() + rest.size(), value);
  if (error != std::errc() || end == rest.data())
    return std::nullopt;
  return value;
}

}  // namespace

InputDump read_input_dump(std::string_view log_text) {
  InputDump dump;
  dump.duration_sec = parse_duration_seconds(log_text);
  bool in_input = false;
  std::size_t pos = 0;
  while (pos < log_text.size()) {
    const std::string_view line =
        next_log_line(log_text, pos, LineEnds::kLineFeed);
    if (!in_input) {
      in_input = line.starts_with("Input #");
      if (in_input)
        dump.format = format_of(line);
      continue;
    }
    if (line.starts_with("Stream mapping:") || line.starts_with("Output #") ||
        line.starts_with("Input #")) {
      break;
    }
    const std::string_view item = without_indentation(line);
    if (item.starts_with("Duration:")) {
      if (!dump.start_sec)
        dump.start_sec = start_of(item);
    } else if (std::optional<InputStream> stream = stream_of(item)) {
      dump.streams.push_back(std::move(*stream));
    }
  }
  return dump;
}

bool lists_no_audio(const InputDump& dump) {
  for (const InputStream& stream : dump.streams) {
    if (stream.type == "Audio")
      return false;
  }
  return !dump.streams.empty();
}

std::vector<std::string_view> audio_codecs(const InputDump& dump) {
  std::vector<std::string_view> codecs;
  for (const InputStream& stream : dump.streams) {
    if (stream.type == "Audio")
      codecs.push_back(stream.codec);
  }
  return codecs;
}

}  // namespace qs
