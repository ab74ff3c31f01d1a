#include "app/progress_display.h"

#include <string_view>
#include <utility>
#include <vector>

#include "os/standard_streams.h"

namespace qs {

ProgressDisplay::ProgressDisplay(const std::string& input_file, int passes) {
  const int columns = standard_error_terminal_columns();
  if (columns > 0) {
    meter_.emplace(input_file, passes, columns, ProgressMeter::Clock::now());
  }
}

ErrorObserver ProgressDisplay::next_pass() {
  if (!meter_)
    return {};
  meter_->begin_pass();
  return [this](std::string_view bytes) {
    if (std::optional<std::string> text =
            meter_->feed(bytes, ProgressMeter::Clock::now())) {
      write_standard_error(*text);
    }
  };
}

WindowsObserver ProgressDisplay::next_windowed_pass() {
  if (!meter_)
    return {};
  WindowsObserver observer;
  observer.begin = [this](std::vector<double> lengths) {
    meter_->begin_windowed_pass(std::move(lengths));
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
