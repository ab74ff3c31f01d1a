#include "app/progress_display.h"

#include <algorithm>
#include <string_view>

#include "base/real.h"
#include "os/standard_streams.h"

namespace qs {

ProgressDisplay::ProgressDisplay(const std::string& input_file, int passes,
                                 bool pass_may_follow, bool events)
    : events_(events) {
  const int columns = events ? 80 : standard_error_terminal_columns();
  if (columns > 0) {
    meter_.emplace(input_file, passes, pass_may_follow, columns,
                   ProgressMeter::Clock::now());
  }
}

void ProgressDisplay::show(std::size_t child, std::string_view bytes) {
  const ProgressMeter::Clock::time_point now = ProgressMeter::Clock::now();
  if (!events_) {
    // The terminal may have been resized since the last redraw.
    meter_->set_columns(standard_error_terminal_columns());
    if (std::optional<std::string> text = meter_->feed(child, bytes, now))
      write_standard_error(*text);
    return;
  }
  meter_->take(child, bytes);
  const std::optional<double> share = meter_->work_done();
  if (!share)
    return;
  // An event says something new: the share as it is written, to three
  // places, above the last one's. 1.0 is finish's alone: FFmpeg's last
  // report may lie a little below the duration, or a pass may still follow.
  constexpr double kMostWhileRunning = 0.999;
  const double done = std::min(decimal_round(*share, 3), kMostWhileRunning);
  if (event_done_ && done <= *event_done_)
    return;
  if (event_at_ && now - *event_at_ < ProgressMeter::kMinInterval)
    return;
  event_at_ = now;
  event_done_ = done;
  write_standard_error(progress_event(done, meter_->elapsed(now)) + "\n");
}

void ProgressDisplay::finish() {
  // The events before stay below 1.0: this is the one at 1.0.
  if (!meter_ || !events_)
    return;
  const ProgressMeter::Clock::time_point now = ProgressMeter::Clock::now();
  write_standard_error(progress_event(1.0, meter_->elapsed(now)) + "\n");
}

PassObserver ProgressDisplay::next_pass() {
  if (!meter_)
    return {};
  PassObserver observer;
  observer.begin = [this](std::span<const InputReading> readings,
                          std::optional<double> duration_sec) {
    meter_->begin_pass(readings, duration_sec);
  };
  observer.observe = [this](std::size_t child, std::string_view bytes) {
    show(child, bytes);
  };
  return observer;
}

void ProgressDisplay::clear() {
  if (!meter_ || events_)
    return;
  const std::string text = meter_->clear();
  if (!text.empty())
    write_standard_error(text);
}

}  // namespace qs
