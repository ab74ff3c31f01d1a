// The log readers over a long silencedetect log: 500,000 silences, each a
// start and an end line as FFmpeg writes them, with progress lines (ended by
// a lone CR, as FFmpeg writes them to a terminal or pipe) between them.
//
//   cmake -DQS_BENCH=ON ... && ninja bench_log && ./bench_log

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/unicode.h"
#include "ffmpeg/log_text.h"
#include "ffmpeg/silence_log.h"

namespace {

// Silence number kEvents - 1 gets a start line but no end line, so the log holds 500,000 starts
// and 499,999 ends.
constexpr int kEvents = 500'000;

// FFmpeg's standard error bytes for a run over a long recording. The last
// silence runs to the end of the file and has no end line.
std::string make_raw_log() {
  std::string body;
  body.reserve(80'000'000);
  char line[160];
  double t = 0.25;
  for (int i = 0; i < kEvents; ++i) {
    const double start = t + 0.731;
    // Silence lengths cycle through seven values from 0.3 to 1.05 s. For i = 0, start is 0.981 and
    // end is 1.281.
    const double end = start + 0.3 + (i % 7) * 0.125;
    std::snprintf(line, sizeof line,
                  "[silencedetect @ 0x55d0c5a3f2c0] silence_start: %.6f\n",
                  start);
    body += line;
    if (i % 4 == 0) {
      // Both casts truncate, so a start of 0.981 prints as 00:00:00.98. The two-digit widths are
      // minimums, and hours past 99 simply print longer.
      const int seconds = static_cast<int>(start);
      std::snprintf(line, sizeof line,
                    "size=N/A time=%02d:%02d:%02d.%02d bitrate=N/A speed= 812x "
                    "   \r",
                    seconds / 3600, seconds / 60 % 60, seconds % 60,
                    static_cast<int>((start - seconds) * 100));
      body += line;
    }
    if (i + 1 < kEvents) {
      std::snprintf(line, sizeof line,
                    "[silencedetect @ 0x55d0c5a3f2c0] silence_end: %.6f | "
                    "silence_duration: %.6f\n",
                    end, end - start);
      body += line;
    }
    // Together with the 0.731 added to the next start, this leaves 1.231 to 1.481 s between
    // silences, so events never touch or overlap.
    t = end + 0.5 + (i % 5) * 0.0625;
  }
  // The total is known only once the loop has fixed the last t, which is why the header is put
  // together after the body. Truncation loses less than a second, so adding 3 keeps the duration
  // past every logged event.
  const int total = static_cast<int>(t) + 3;
  std::snprintf(line, sizeof line,
                "  Duration: %02d:%02d:%02d.00, bitrate: 1536 kb/s\n",
                total / 3600, total / 60 % 60, total % 60);
  std::string log =
      "Input #0, wav, from 'C:\\clips\\long take.wav':\n"
      "  Metadata:\n"
      "    encoder         : Lavf60.16.100\n";
  // The buffer still holds the duration line here; nothing may format into it between that
  // snprintf and this append.
  log += line;
  log +=
      "  Stream #0:0: Audio: pcm_s16le ([1][0][0][0] / 0x0001), 48000 Hz, "
      "2 channels, s16, 1536 kb/s\n"
      "Stream mapping:\n"
      "  Stream #0:0 -> #0:0 (pcm_s16le (native) -> pcm_s16le (native))\n"
      "Output #0, null, to 'pipe:':\n"
      "  Metadata:\n"
      "    encoder         : Lavf60.16.100\n"
      "  Stream #0:0: Audio: pcm_s16le, 48000 Hz, stereo, s16, 1536 kb/s\n";
  log += body;
  log +=
      "size=N/A time=305:00:00.00 bitrate=N/A speed= 811x    \n"
      "video:0kB audio:14062500kB subtitle:0kB other streams:0kB global "
      "headers:0kB muxing overhead: unknown\n";
  return log;
}

// Built on the first call and then shared. Benchmarks call it ahead of their timing loop, so
// generating the text is not measured.
const std::string& raw_log() {
  static const std::string log = make_raw_log();
  return log;
}

const std::string& decoded_log() {
  static const std::string log = qs::decode_output_text(raw_log());
  return log;
}

// Call this after the timing loop: the byte total is the final iteration count times the size of
// one text. MB here means 1,000,000 bytes.
void set_bytes(benchmark::State& state, std::string_view text) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}

void BM_DecodeOutput(benchmark::State& state) {
  const std::string& raw = raw_log();
  for (auto _ : state) {
    benchmark::DoNotOptimize(qs::decode_output_text(raw));
  }
  set_bytes(state, raw);
}
BENCHMARK(BM_DecodeOutput)->Unit(benchmark::kMillisecond);

void BM_SplitLogLines(benchmark::State& state) {
  const std::string& text = decoded_log();
  for (auto _ : state) {
    const std::vector<std::string_view> lines = qs::split_log_lines(text);
    benchmark::DoNotOptimize(lines.data());
    state.counters["lines"] = static_cast<double>(lines.size());
  }
  set_bytes(state, text);
}
BENCHMARK(BM_SplitLogLines)->Unit(benchmark::kMillisecond);

// The duration line stands in the header, ahead of all events, hence the microsecond unit. The
// byte rate still counts the whole text.
void BM_ParseDuration(benchmark::State& state) {
  const std::string& text = decoded_log();
  for (auto _ : state) {
    benchmark::DoNotOptimize(qs::parse_duration_seconds(text));
  }
  set_bytes(state, text);
}
BENCHMARK(BM_ParseDuration)->Unit(benchmark::kMicrosecond);

// The same log without its duration line: the search runs to the end.
void BM_ParseDurationAbsent(benchmark::State& state) {
  // A copy, because the edit below must not reach the shared log that the other benchmarks read.
  std::string text = decoded_log();
  // Both strings are 9 characters, so the text keeps its length and only the colon goes. The
  // capital D keeps the silence_duration fields from matching.
  text.replace(text.find("Duration:"), 9, "Durations");
  for (auto _ : state) {
    benchmark::DoNotOptimize(qs::parse_duration_seconds(text));
  }
  set_bytes(state, text);
}
BENCHMARK(BM_ParseDurationAbsent)->Unit(benchmark::kMillisecond);

void BM_ParseSilenceRanges(benchmark::State& state) {
  const std::string& text = decoded_log();
  // Read once outside the loop, so only the range parsing is timed.
  const std::optional<double> duration = qs::parse_duration_seconds(text);
  for (auto _ : state) {
    const std::vector<qs::TimeRange> silences =
        qs::parse_silence_ranges(text, duration);
    benchmark::DoNotOptimize(silences.data());
    state.counters["events"] = static_cast<double>(silences.size());
  }
  set_bytes(state, text);
}
BENCHMARK(BM_ParseSilenceRanges)->Unit(benchmark::kMillisecond);

// Decoding and both readers, as the run sequence does it after FFmpeg ends.
void BM_DecodeAndRead(benchmark::State& state) {
  const std::string& raw = raw_log();
  for (auto _ : state) {
    const std::string text = qs::decode_output_text(raw);
    const std::optional<double> duration = qs::parse_duration_seconds(text);
    // The temporary vector lives until the end of this statement, so the pointer is valid while
    // DoNotOptimize uses it.
    benchmark::DoNotOptimize(qs::parse_silence_ranges(text, duration).data());
  }
  // The rate is over the raw bytes, the input of the whole chain, not over the decoded text.
  set_bytes(state, raw);
}
BENCHMARK(BM_DecodeAndRead)->Unit(benchmark::kMillisecond);

}  // namespace
