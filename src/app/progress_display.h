// The progress line on standard error while FFmpeg runs, shown only when
// standard error is a terminal: a person running the helper by hand sees
// that a long file is being read. A host, whose standard error is a pipe or
// a file, gets nothing, and FFmpeg runs exactly as without it.
#ifndef QS_APP_PROGRESS_DISPLAY_H_
#define QS_APP_PROGRESS_DISPLAY_H_

#include <optional>
#include <string>

#include "ffmpeg/ffmpeg_run.h"
#include "ffmpeg/progress.h"

namespace qs {

class ProgressDisplay {
 public:
  // `passes` passes over `input_file` make up the work.
  ProgressDisplay(const std::string& input_file, int passes);
  ~ProgressDisplay() { clear(); }
  ProgressDisplay(const ProgressDisplay&) = delete;
  ProgressDisplay& operator=(const ProgressDisplay&) = delete;

  // The observer of the next pass; an empty one (no callbacks at all) when
  // standard error is no terminal.
  [[nodiscard]] PassObserver next_pass();

  // Blanks the line, before a document is written.
  void clear();

 private:
  std::optional<ProgressMeter> meter_;
};

}  // namespace qs

#endif  // QS_APP_PROGRESS_DISPLAY_H_
