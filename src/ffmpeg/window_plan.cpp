// Tested by window_plan_test.cpp, and against the real FFmpeg by
// tests/e2e/fast_test.cpp.
//
// Why the joined list is the one-pass list.
//
// Names: d the minimum silence, m the decoder margin, g the edge slack.
// Window k owns [s_k, s_k+1) (s_0 = 0, s_n = the duration D) and its child
// reads [r_k, s_k+1), r_k = s_k - d - g - m (r_0 = 0); the last reads to
// the end of the file. From t_k = r_k + m (t_0 = 0) on, the child decodes
// each sample as one pass does: that is what the formats of
// kSampleExactInputs are on the list for (seeking lands on the sample, and
// m covers a decoder's warm-up). The plan keeps every window at least
// 4 (d + g + m) long, so r_k >= s_k-1 and t_k+1 - t_k >= d.
//
// silencedetect decides for each sample alone whether it is silent, and
// reports a run of silent samples once it is at least d long: from its
// first sample to the first sound sample, or to the end of the input.
// One pass reports the silences S = the runs of at least d.
//
// 1. Every piece is silent. A window's run, cut to start no earlier than
//    t_k, holds only samples decoded as in one pass, so it lies inside one
//    run R of one pass. Its start is R's own start when it lies at or after
//    t_k ("a true start"); its end is R's own end unless it reaches the
//    window's end s_k+1 ("open"; within kOpenEndTolerance). A run that
//    starts at or before t_k ("cut"; within kCutTolerance, as a run that
//    starts at t_k had its sample before in the warm-up, so its start is
//    not known to be true) may belong to a run R shorter than d that only
//    the warm-up made long enough; it is kept only when it overlaps a piece
//    of window k-1 (rule A), which shows that R is in S.
// 2. Every silence R = [a, b) of S is found. Let s_k <= a < s_k+1. If
//    min(b, s_k+1) - a >= d, window k reports it from a. Otherwise b > s_k+1
//    and a > s_k+1 - d > t_k+1, so window k+1 sees a, and since it is at
//    least d long, reports R from a. Where R reaches past a window's end
//    s_j+1, window j+1 sees R's samples from t_j+1 < s_j+1 - d on: its
//    piece starts at or before t_j+1 (cut) or at a (true), and runs to b or
//    to its own end. So R is a chain of pieces, each from the next window,
//    the first with R's true start, the last with R's true end.
// 3. Joining. The pieces of one chain overlap: an open piece of window j
//    ends at s_j+1 and the next piece starts at t_j+1 = s_j+1 - d - g or at
//    a <= s_j+1 - d (R had d samples in window j). Two silences of S never
//    overlap and never touch: a sound sample lies between them. So, taking
//    the windows in order:
//    0. the pieces of window k-1 that start after t_k are dropped: each
//       lies whole in window k's trusted part (it ends by s_k), so window k
//       sees its true start and reports it again, with finer times;
//    A. a piece that overlaps a piece kept is the same silence (the
//       same R seen by two windows in their common stretch, or the next
//       link of a chain) and joins it: the start stays the earlier piece's
//       unless the later one has a true start, the end is the later one's;
//    B. a cut piece that joins nothing is dropped (window k-1 saw its
//       silence whole, or it is not in S);
//    C. every other piece is a silence of its own.
//    By 1 and 2 the result is S. The edges come from windows whose times
//    count from a nearer read start; with FFmpeg's six significant digits
//    they are finer than one pass's on a long file.
//
// A minimum silence longer than a window is never planned: the windows get
// fewer (down to one pass) until each is at least 4 (d + g + m) long. A
// silence longer than a window is a chain of step 2. The single assumption
// beyond the ones above is that FFmpeg's printed times (six significant
// digits, so 0.5 ms at most in a window under 1000 s) do not invert two
// edges closer than that; within one pass the same precision holds.
//
// With the speech band in front of silencedetect (the noise method of
// auto-tune), "sample" above means a sample of the band filters' output,
// and S is what one pass over the filtered audio reports. The filters are
// two-pole sections whose response to the child's abrupt start at r_k
// dies away within a few tens of milliseconds, far inside m, so from t_k on
// a window's filtered samples are one pass's. Their ringing after sound
// that stops at full level moves a silence's start a few milliseconds
// later, in the windows and in one pass alike; a sound sample still lies
// between two silences, so steps 1 to 3 hold unchanged.
#include "ffmpeg/window_plan.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "base/envelope_rate.h"
#include "ffmpeg/log_text.h"

namespace qs {
namespace {

// FFmpeg prints times with six significant digits: a child whose reading
// stays under 1000 s gets its edges to the millisecond. The margin keeps
// the windows' whole-millisecond rounding inside it.
constexpr double kLongestReadingSec = 999.0;
// FFmpeg's last report lands on a frame and prints hundredths: a child that
// read its whole part reports its length within a frame or two.
constexpr double kReadTolerance = 0.5;
constexpr double kDecoderMargin = 0.5;  // m: warm-up after a seek
constexpr double kEdgeSlack = 0.1;      // g
// A child costs FFmpeg's start, about a tenth of a second of CPU; a window
// shorter than this would not pay for it.
constexpr double kMinWindowSec = 60.0;
// A piece that ends this near its window's end was cut by the end; one that
// starts this near the trusted start may have been cut by the warm-up (its
// sample before is not known). Both are below the slack g, which is what
// keeps a wrong guess harmless: the window before, or after, sees the same
// edge from well inside.
constexpr double kOpenEndTolerance = 0.05;
constexpr double kCutTolerance = 0.01;

// The inputs whose seeking lands on the sample, each entry shown by tests
// against the real FFmpeg (tests/e2e/fast_test.cpp, WindowedAnalysis;
// tests/e2e/seek_matrix_test.py) and bench/seek_matrix.md. A format that is
// not here keeps the single pass: AAC among them, whose decoder fills
// noise-substituted bands from a generator that starts where decoding
// starts (nothing in the file tells whether a stream has such bands).
struct SampleExactInput {
  std::string_view format;
  std::string_view codec;
};
constexpr SampleExactInput kSampleExactInputs[] = {
    {"wav", "pcm_s16le"},
    {"wav", "pcm_s24le"},
    {"flac", "flac"},
    {"ogg", "opus"},
};

double whole_ms(double seconds) {
  return std::round(seconds * 1000.0) / 1000.0;
}

}  // namespace

bool seeks_sample_exact(const InputDump& dump) {
  const std::vector<std::string_view> codecs = audio_codecs(dump);
  if (!dump.format || codecs.size() != 1 || !dump.duration_sec)
    return false;
  if (dump.start_sec && *dump.start_sec != 0.0)
    return false;
  for (const SampleExactInput& entry : kSampleExactInputs) {
    if (entry.format == *dump.format && entry.codec == codecs[0])
      return true;
  }
  return false;
}

std::vector<TimeWindow> single_pass_plan() {
  return {TimeWindow{.start = 0.0,
                     .end = std::numeric_limits<double>::infinity(),
                     .read_start = 0.0,
                     .trusted_from = 0.0,
                     .last = true}};
}

std::vector<TimeWindow> plan_windows(double duration_sec,
                                     double min_silence_sec,
                                     int children_at_once) {
  if (!(duration_sec > 0.0) || !std::isfinite(duration_sec) ||
      !(min_silence_sec > 0.0) || !std::isfinite(min_silence_sec)) {
    return single_pass_plan();
  }
  const double lead = min_silence_sec + kEdgeSlack + kDecoderMargin;
  const double shortest = std::max(kMinWindowSec, 4.0 * lead);
  const double fit = std::floor(duration_sec / shortest);
  // Enough windows that no child reads kLongestReadingSec or more, so that
  // its times keep the millisecond whatever the processors; a minimum
  // silence so long that such windows would be too short to hold it keeps
  // the windows that fit.
  const double for_precision =
      kLongestReadingSec > lead
          ? std::ceil(duration_sec / (kLongestReadingSec - lead))
          : 1.0;
  const double wanted = std::max<double>(
      children_at_once < 2 ? 1 : children_at_once, for_precision);
  const int count = static_cast<int>(std::min(wanted, fit));
  if (count < 2)
    return single_pass_plan();
  std::vector<TimeWindow> windows(static_cast<std::size_t>(count));
  for (int k = 0; k < count; ++k) {
    TimeWindow& w = windows[static_cast<std::size_t>(k)];
    w.start = k == 0 ? 0.0 : whole_ms(duration_sec * k / count);
    w.end = k + 1 == count ? duration_sec
                           : whole_ms(duration_sec * (k + 1) / count);
    w.last = k + 1 == count;
    if (k > 0) {
      w.read_start = whole_ms(w.start - lead);
      w.trusted_from = whole_ms(w.read_start + kDecoderMargin);
    }
  }
  return windows;
}

namespace {

// The reading of `window` from `from` seconds: no seek for the file's start,
// no length for the last window, which reads to the end.
InputReading reading_from(double from, const TimeWindow& window) {
  InputReading reading;
  if (from > 0.0)
    reading.seek_sec = from;
  if (!window.last)
    reading.length_sec = whole_ms(window.end - from);
  return reading;
}

}  // namespace

InputReading detection_reading(const TimeWindow& window) {
  return reading_from(window.read_start, window);
}

InputReading measurement_reading(const TimeWindow& window) {
  return reading_from(window.start, window);
}

std::int64_t envelope_point(double seconds) {
  return std::llround(std::max(seconds, 0.0) * kEnvelopeRate);
}

InputReading envelope_reading(const TimeWindow& window) {
  const auto at_point = [](std::int64_t point) {
    return static_cast<double>(point) / kEnvelopeRate;
  };
  constexpr std::int64_t kSettle = kEnvelopeRate / 2;  // m, in points
  const std::int64_t from =
      std::max<std::int64_t>(envelope_point(window.start) - kSettle, 0);
  InputReading reading;
  if (from > 0)
    reading.seek_sec = at_point(from);
  if (!window.last)
    reading.length_sec = at_point(envelope_point(window.end) + kSettle - from);
  return reading;
}

bool window_was_read(const TimeWindow& window, std::string_view log_text,
                     std::optional<double> duration_sec) {
  const std::optional<double> reached = last_reported_time(log_text);
  if (!reached)
    return false;
  const std::optional<double> length = local_length(window, duration_sec);
  return length ? *reached >= *length - kReadTolerance : *reached > 0.0;
}

std::optional<double> planned_duration(std::span<const TimeWindow> plan) {
  if (plan.empty() || !std::isfinite(plan.back().end))
    return std::nullopt;
  return plan.back().end;
}

std::optional<double> local_length(const TimeWindow& window,
                                   std::optional<double> duration_sec) {
  if (!window.last)
    return window.end - window.read_start;
  if (!duration_sec)
    return std::nullopt;
  return *duration_sec - window.read_start;
}

std::vector<TimeRange> join_window_silences(
    std::span<const TimeWindow> windows,
    std::span<const std::vector<TimeRange>> local_silences) {
  // One window reads the file as one pass does, from 0: its list is the
  // pass's, odd logs and all.
  if (windows.size() == 1 && local_silences.size() == 1)
    return local_silences[0];
  std::vector<TimeRange> joined;
  for (std::size_t k = 0; k < windows.size() && k < local_silences.size();
       ++k) {
    const TimeWindow& w = windows[k];
    if (k > 0) {  // rule 0
      while (!joined.empty() &&
             joined.back().start >= w.trusted_from + kCutTolerance) {
        joined.pop_back();
      }
    }
    for (const TimeRange& local : local_silences[k]) {
      double start = w.read_start + local.start;
      double end = w.read_start + local.end;
      const bool cut = k > 0 && start < w.trusted_from + kCutTolerance;
      if (cut)
        start = std::max(start, w.trusted_from);
      const bool open = !w.last && end >= w.end - kOpenEndTolerance;
      if (open)
        end = w.end;
      if (!(end > start))
        continue;  // all in the warm-up
      // The kept pieces are disjoint and in order; the one this overlaps,
      // if any, is among the last that end after its start.
      TimeRange* before = nullptr;
      for (std::size_t i = joined.size(); i > 0 && joined[i - 1].end > start;
           --i) {
        if (joined[i - 1].start < end) {
          before = &joined[i - 1];
          break;
        }
      }
      if (before != nullptr) {  // rule A
        if (!cut)
          before->start = start;
        before->end = end;
      } else if (!cut) {
        joined.push_back({start, end});  // rule C
      }                                  // else rule B: dropped
    }
  }
  return joined;
}

}  // namespace qs
