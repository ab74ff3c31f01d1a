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

void ProgressDisplay::clear() {
  if (!meter_)
    return;
  const std::string text = meter_->clear();
  if (!text.empty())
    write_standard_error(text);
}

}  // namespace qs
