// What a person at a terminal sees while FFmpeg runs: its Duration line and
// its periodic "time=" reports turned into one status line of the file's
// name, the share of the work done, the time spent and the time left.
#ifndef QS_FFMPEG_PROGRESS_H_
#define QS_FFMPEG_PROGRESS_H_

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ffmpeg/ffmpeg_run.h"

namespace qs {

// Whole seconds as "m:ss", or "h:mm:ss" from an hour on.
[[nodiscard]] std::string clock_text(double seconds);

// One progress event for a host, a line of JSON without its line end:
// {"progress": 0.42, "elapsedSeconds": 3.1, "remainingSeconds": 4.2}, the
// share to 3 places and the seconds to 1; remainingSeconds is null below
// 1 % done, where the estimate would say more about FFmpeg's start than
// about the file.
[[nodiscard]] std::string progress_event(double done, double elapsed_sec);

class ProgressMeter {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kMinInterval =
      std::chrono::milliseconds(100);

  // When a pass may follow the planned ones, they take this share of the
  // work and the pass that follows the rest. That pass is rare (a fallback
  // that a planned pass's result calls for), so a run without it, the
  // common one, should end near 1.0: its estimate of the time left is then
  // over by about a ninth of the run's length, where an equal part for the
  // following pass would put it over by the whole length. A run that needs
  // the pass still sees the share move through it.
  static constexpr double kPlannedShare = 0.9;

  // `passes` FFmpeg runs over the whole file make up the work planned, and
  // with `pass_may_follow` one more may follow them; the line is kept
  // within `columns` - 1 characters. `started` is when the work began.
  ProgressMeter(std::string_view input_path, int passes, bool pass_may_follow,
                int columns, Clock::time_point started);

  // The next pass begins (call it before the first): one FFmpeg child per
  // reading, each one's reports counting from its own start. A child's
  // length is its "-t", else the rest of the input after its seek, by
  // `duration_sec` when the plan knows it or by the Duration line of the
  // child's own log. The pass's share is the time read by every child (none
  // past its length, none going back) against the lengths together.
  //
  // A planned pass takes an equal part of the planned work that remains
  // when it begins: with `passes` planned and each read whole, pass k
  // covers k / passes to (k + 1) / passes of the whole, or of
  // kPlannedShare when a pass may follow. The pass that may follow takes
  // all that remains after the planned ones. A pass beyond those (a
  // fallback no one foresaw) takes half of what remains, so the share keeps
  // moving through it, and through another after it.
  void begin_pass(std::span<const InputReading> readings,
                  std::optional<double> duration_sec);

  // Takes the next bytes of child `child`'s log; bytes of a child the pass
  // does not have are ignored. Gives the text that redraws the line when it
  // changed and the last redraw is kMinInterval ago or more: a CR, the new
  // line and blanks over what is left of the old one.
  [[nodiscard]] std::optional<std::string> feed(std::size_t child,
                                                std::string_view bytes,
                                                Clock::time_point now);

  // Only reads the bytes, for a caller that shows the work done otherwise.
  void take(std::size_t child, std::string_view bytes);

  // The share of all the passes done, 0..1; nullopt before the first
  // report or when the current pass has no duration to tell it by. It never
  // falls, whatever the reports say.
  [[nodiscard]] std::optional<double> work_done() const;

  // Seconds since the work began.
  [[nodiscard]] double elapsed(Clock::time_point now) const;

  // The terminal now has `columns` columns; the next redraw keeps within
  // them. A terminal that narrowed during the run gets no line wider than
  // it, the blanks over the old line included.
  void set_columns(int columns);

  // The text that blanks the line and leaves the cursor at its start; empty
  // when nothing is shown. The meter then shows nothing.
  [[nodiscard]] std::string clear();

 private:
  // One FFmpeg child's log as it is read.
  struct Reader {
    double seek = 0.0;
    std::optional<double> length;  // of its reading, once known
    std::string pending;           // an unfinished log line
    std::optional<double> time;    // the latest report
  };

  void take_line(Reader& reader, std::string_view line);
  // A child of the current pass has reported how far it read.
  bool reported() const;
  std::optional<std::string> redraw(Clock::time_point now);
  // The current pass's share done, 0..1; nullopt when there is none to
  // tell (no duration).
  std::optional<double> pass_share() const;
  // The share of the whole the reports give now, kept in reached_.
  void note_share();
  std::string status_line(Clock::time_point now) const;

  std::string name_;
  int passes_;
  bool pass_may_follow_;
  std::size_t width_;
  Clock::time_point started_;
  int pass_ = -1;
  double pass_base_ = 0.0;       // the share done when the pass began
  double pass_part_ = 0.0;       // the share of the whole the pass covers
  double reached_ = 0.0;         // the highest share given so far
  std::vector<Reader> readers_;  // one per child of the current pass
  std::size_t shown_width_ = 0;  // of the line on the terminal
  std::string shown_;
  std::optional<Clock::time_point> drawn_at_;
};

}  // namespace qs

#endif  // QS_FFMPEG_PROGRESS_H_
