// Progress on standard error while FFmpeg runs. A person running the helper
// by hand at a terminal sees a status line; a host that asks for events
// gets one line of JSON at a time instead (progress_event), wherever
// standard error goes. Otherwise nothing is written, and FFmpeg runs
// exactly as without it either way.
#ifndef QS_APP_PROGRESS_DISPLAY_H_
#define QS_APP_PROGRESS_DISPLAY_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "ffmpeg/ffmpeg_run.h"
#include "ffmpeg/progress.h"

namespace qs {

class ProgressDisplay {
 public:
  // `passes` passes over `input_file` make up the work planned, and with
  // `pass_may_follow` one more may follow them (ProgressMeter).
  ProgressDisplay(const std::string& input_file, int passes,
                  bool pass_may_follow, bool events);
  ~ProgressDisplay() { clear(); }
  ProgressDisplay(const ProgressDisplay&) = delete;
  ProgressDisplay& operator=(const ProgressDisplay&) = delete;

  // The observer of the next pass; an empty one (no callbacks at all) when
  // standard error is no terminal.
  [[nodiscard]] PassObserver next_pass();

  // Blanks the line, before a document is written.
  void clear();

  // The work is done: the last event, at 1.0. Nothing for the line.
  void finish();

 private:
  void show(std::size_t child, std::string_view bytes);

  std::optional<ProgressMeter> meter_;
  bool events_ = false;
  std::optional<ProgressMeter::Clock::time_point> event_at_;
  std::optional<double> event_done_;
};

}  // namespace qs

#endif  // QS_APP_PROGRESS_DISPLAY_H_
