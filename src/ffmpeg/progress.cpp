#include "ffmpeg/progress.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

#include "base/real.h"
#include "ffmpeg/log_text.h"

namespace qs {
namespace {

// Limits what is kept of a line whose end has not arrived. Beyond this the unfinished text is
// dropped, and whatever follows is read as the start of a new line.
constexpr std::size_t kLongestPendingLine = 4096;

// The last path component, with either separator.
std::string_view file_name(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Characters as a terminal counts them: one per UTF-8 lead byte.
std::size_t columns_of(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(
      text.begin(), text.end(),
      [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The end of `text` that fits in `columns` characters, after "...".
std::string last_columns(std::string_view text, std::size_t columns) {
  if (columns_of(text) <= columns)
    return std::string(text);
  if (columns <= 3)
    return std::string(columns, '.');
  // Walks back from the end and stops only on a lead byte, so a multi-byte character is never cut
  // in half. With 8 columns "recording.wav" keeps 5 characters and becomes "...g.wav".
  std::size_t start = text.size();
  std::size_t kept = 0;
  while (start > 0 && kept < columns - 3) {
    --start;
    if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80)
      ++kept;
  }
  return "..." + std::string(text.substr(start));
}

}  // namespace

// Fractions are cut off, not rounded: 65.9 gives "1:05" and 3725 gives "1:02:05". Negative,
// infinite and nan input gives "0:00".
std::string clock_text(double seconds) {
  const long long whole = std::isfinite(seconds) && seconds > 0
                              ? static_cast<long long>(seconds)
                              : 0;
  char text[32];
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600,
                  whole / 60 % 60, whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
  }
  return text;
}

// The remaining time assumes a steady pace: 30 s elapsed at 0.25 done gives 30 * 0.75 / 0.25 = 90
// s. The 0.01 limit is tested on the unrounded share, so 0.0099 is written as 0.01 but still has
// null for the remaining time; the limit also keeps the division away from zero.
std::string progress_event(double done, double elapsed_sec) {
  done = std::isfinite(done) ? std::clamp(done, 0.0, 1.0) : 0.0;
  elapsed_sec = std::isfinite(elapsed_sec) ? std::max(elapsed_sec, 0.0) : 0.0;
  std::string event =
      "{\"progress\": " + real_text(decimal_round(done, 3)) +
      ", \"elapsedSeconds\": " + real_text(decimal_round(elapsed_sec, 1)) +
      ", \"remainingSeconds\": ";
  if (done >= 0.01) {
    event += real_text(decimal_round(elapsed_sec * (1.0 - done) / done, 1));
  } else {
    event += "null";
  }
  event += '}';
  return event;
}

ProgressMeter::ProgressMeter(std::string_view input_path, int passes,
                             bool pass_may_follow, int columns,
                             Clock::time_point started)
    : name_(file_name(input_path)),
      passes_(std::max(passes, 1)),
      pass_may_follow_(pass_may_follow),
      width_(static_cast<std::size_t>(std::max(columns, 20) - 1)),
      started_(started) {}

void ProgressMeter::begin_pass(std::span<const InputReading> readings,
                               std::optional<double> duration_sec) {
  ++pass_;
  const int planned_left = passes_ - pass_;
  pass_base_ = std::min(reached_, 1.0);
  if (planned_left > 0) {
    const double planned_end = pass_may_follow_ ? kPlannedShare : 1.0;
    pass_part_ = std::max(planned_end - pass_base_, 0.0) / planned_left;
  } else if (planned_left == 0 && pass_may_follow_) {
    pass_part_ = 1.0 - pass_base_;
  } else {
    pass_part_ = (1.0 - pass_base_) / 2;
  }
  readers_.assign(readings.size(), Reader{});
  for (std::size_t k = 0; k < readings.size(); ++k) {
    Reader& reader = readers_[k];
    reader.seek = readings[k].seek_sec.value_or(0.0);
    if (readings[k].length_sec)
      reader.length = *readings[k].length_sec;
    else if (duration_sec)
      reader.length = *duration_sec - reader.seek;
    if (reader.length && !(std::isfinite(*reader.length) && *reader.length > 0))
      reader.length = 0.0;
  }
}

std::optional<std::string> ProgressMeter::feed(std::size_t child,
                                               std::string_view bytes,
                                               Clock::time_point now) {
  // The bytes are taken in even when redraw then declines to draw, so limiting the redraws loses
  // no progress.
  take(child, bytes);
  return redraw(now);
}

void ProgressMeter::take(std::size_t child, std::string_view bytes) {
  if (child >= readers_.size())
    return;
  Reader& reader = readers_[child];
  // FFmpeg ends its reports with CR and its other lines with LF.
  std::size_t start = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\r' && bytes[i] != '\n')
      continue;
    if (reader.pending.empty()) {
      take_line(reader, bytes.substr(start, i - start));
    } else {
      reader.pending.append(bytes.substr(start, i - start));
      take_line(reader, reader.pending);
      reader.pending.clear();
    }
    start = i + 1;
  }
  reader.pending.append(bytes.substr(start));
  if (reader.pending.size() > kLongestPendingLine)
    reader.pending.clear();
  note_share();
}

void ProgressMeter::note_share() {
  if (!reported())
    return;
  if (const std::optional<double> share = pass_share())
    reached_ = std::max(reached_, pass_base_ + (pass_part_ * *share));
}

// Tests whether a time is present, not its value, so a reported time of zero counts.
bool ProgressMeter::reported() const {
  return pass_ >= 0 && std::any_of(readers_.begin(), readers_.end(),
                                   [](const Reader& r) { return r.time; });
}

std::optional<double> ProgressMeter::work_done() const {
  if (!reported())
    return std::nullopt;
  if (!pass_share())
    return std::nullopt;
  return std::min(reached_, 1.0);
}

double ProgressMeter::elapsed(Clock::time_point now) const {
  return std::chrono::duration<double>(now - started_).count();
}

void ProgressMeter::set_columns(int columns) {
  width_ = static_cast<std::size_t>(std::max(columns, 20) - 1);
}

std::optional<std::string> ProgressMeter::redraw(Clock::time_point now) {
  if (!reported())
    return std::nullopt;
  if (drawn_at_ && now - *drawn_at_ < kMinInterval)
    return std::nullopt;
  std::string line = status_line(now);
  // An unchanged line leaves `drawn_at_` alone, so the next change need not wait for a new
  // interval.
  if (line == shown_)
    return std::nullopt;
  const std::size_t width = columns_of(line);
  std::string text = "\r";
  text += line;
  // Blanks cover the rest of a longer old line: 40 columns replaced by 36 need 4. The old width is
  // capped because the terminal may have become narrower since, and padding beyond it would wrap.
  const std::size_t old_width = std::min(shown_width_, width_);
  if (old_width > width)
    text.append(old_width - width, ' ');
  shown_ = std::move(line);
  shown_width_ = width;
  drawn_at_ = now;
  return text;
}

std::string ProgressMeter::clear() {
  if (shown_width_ == 0)
    return {};
  // Blanks between two CRs, made in place: GCC 12 warns falsely
  // (-Wrestrict) about the same text put together with operator+.
  std::string text(std::min(shown_width_, width_) + 2, ' ');
  text.front() = '\r';
  text.back() = '\r';
  shown_.clear();
  shown_width_ = 0;
  // Without a last drawing time, the next redraw is not held back by the interval.
  drawn_at_.reset();
  return text;
}

void ProgressMeter::take_line(Reader& reader, std::string_view line) {
  // Every child's log gives the whole input's duration, whatever it reads.
  if (!reader.length && line.find("Duration:") != std::string_view::npos) {
    if (const std::optional<double> d = parse_duration_seconds(line)) {
      if (*d > reader.seek)
        reader.length = *d - reader.seek;
    }
    return;
  }
  // A report never takes back what an earlier one said was read.
  if (const std::optional<double> t = clock_after(line, "time="))
    reader.time = std::max({*t, 0.0, reader.time.value_or(0.0)});
}

// Weighs readers by length: 100 s of 100 and 100 s of 300 give 200 / 400 = 0.5. Each time is
// capped at its own length, so a reader that overruns cannot make up for one that lags.
std::optional<double> ProgressMeter::pass_share() const {
  double total = 0.0;
  double read = 0.0;
  for (const Reader& reader : readers_) {
    if (!reader.length)
      return std::nullopt;
    total += *reader.length;
    read += std::min(reader.time.value_or(0.0), *reader.length);
  }
  if (!(total > 0.0))
    return std::nullopt;
  return std::min(read / total, 1.0);
}

std::string ProgressMeter::status_line(Clock::time_point now) const {
  const double elapsed = this->elapsed(now);
  std::string status;
  if (const std::optional<double> done = work_done()) {
    const int percent = static_cast<int>(std::floor(*done * 100.0));
    status = "  " + std::to_string(std::min(percent, 100)) + "%  " +
             clock_text(elapsed) + " elapsed  ";
    // Below 1 % the estimate would say more about FFmpeg's start than
    // about the file.
    status += *done >= 0.01
                  ? clock_text(elapsed * (1.0 - *done) / *done) + " left"
                  : "-:-- left";
  } else {
    // Without a duration there is no share: the time read so far instead.
    double read = 0.0;
    for (const Reader& reader : readers_)
      read += reader.time.value_or(0.0);
    status =
        "  " + clock_text(read) + " read  " + clock_text(elapsed) + " elapsed";
  }
  const std::size_t status_width = columns_of(status);
  if (status_width >= width_)
    return last_columns(status, width_);
  return last_columns(name_, width_ - status_width) + status;
}

}  // namespace qs
