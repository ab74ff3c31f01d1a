// What a person at a terminal sees while FFmpeg runs: its Duration line and
// its periodic "time=" reports turned into one status line of the file's
// name, the share of the work done, the time spent and the time left.
#ifndef QS_FFMPEG_PROGRESS_H_
#define QS_FFMPEG_PROGRESS_H_

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qs {

// A log clock "HH:MM:SS.cc" (hours of any length, a leading "-" for times
// before the start) in seconds; nullopt for anything else ("N/A").
[[nodiscard]] std::optional<double> parse_log_clock(std::string_view text);

// Whole seconds as "m:ss", or "h:mm:ss" from an hour on.
[[nodiscard]] std::string clock_text(double seconds);

class ProgressMeter {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kMinInterval =
      std::chrono::milliseconds(100);

  // `passes` FFmpeg runs over the whole file make up the work; the line is
  // kept within `columns` - 1 characters. `started` is when the work began.
  ProgressMeter(std::string_view input_path, int passes, int columns,
                Clock::time_point started);

  // The next FFmpeg run over the file begins (call it before the first).
  void begin_pass();

  // The next pass runs as several FFmpeg children at once, one per time
  // window, child k reading `lengths[k]` seconds; each one's reports count
  // from its own start. The pass's share is the time read in every window
  // (none past its length) against the lengths together.
  void begin_windowed_pass(std::vector<double> lengths);

  // Takes the next bytes of FFmpeg's log. Gives the text that redraws the
  // line when it changed and the last redraw is kMinInterval ago or more:
  // a CR, the new line and blanks over what is left of the old one.
  [[nodiscard]] std::optional<std::string> feed(std::string_view bytes,
                                                Clock::time_point now);

  // The same for the log of window `child` of a windowed pass; bytes of a
  // child the pass does not have are ignored.
  [[nodiscard]] std::optional<std::string> feed(std::size_t child,
                                                std::string_view bytes,
                                                Clock::time_point now);

  // The text that blanks the line and leaves the cursor at its start; empty
  // when nothing is shown. The meter then shows nothing.
  [[nodiscard]] std::string clear();

 private:
  // One FFmpeg child's log as it is read.
  struct Reader {
    std::string pending;         // an unfinished log line
    std::optional<double> time;  // the latest report
  };

  void take_line(Reader& reader, std::string_view line);
  std::optional<std::string> redraw(Clock::time_point now);
  // The current pass's share done, 0..1; nullopt when there is none to
  // tell (no duration).
  std::optional<double> pass_share() const;
  std::string status_line(Clock::time_point now) const;

  std::string name_;
  int passes_;
  std::size_t width_;
  Clock::time_point started_;
  int pass_ = -1;
  std::optional<double> duration_;  // of the current single pass's input
  std::vector<double> lengths_;     // of a windowed pass's windows
  std::vector<Reader> readers_;     // one per child of the current pass
  std::size_t shown_width_ = 0;     // of the line on the terminal
  std::string shown_;
  std::optional<Clock::time_point> drawn_at_;
};

}  // namespace qs

#endif  // QS_FFMPEG_PROGRESS_H_
