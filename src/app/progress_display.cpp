#include "app/progress_display.h"

#include <string_view>

#include "os/standard_streams.h"

namespace qs {

ProgressDisplay::ProgressDisplay(const std::string& input_file, int passes) {
  const int columns = standard_error_terminal_columns();
  if (columns > 0) {
    meter_.emplace(input_file, passes, columns, ProgressMeter::Clock::now());
  }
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
    if (std::optional<std::string> text =
            meter_->feed(child, bytes, ProgressMeter::Clock::now())) {
      write_standard_error(*text);
    }
  };
  return observer;
}

void ProgressDisplay::clear() {
  if (!meter_)
    return;
  const std::string text = meter_->clear();
  if (!text.empty())
    write_standard_error(text);
}

}  // namespace qs
