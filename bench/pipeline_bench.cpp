// The program's own work on a long log, in process: decoding the captured
// bytes, reading the duration and the events, refining them and writing the
// result document's line. FFmpeg and the pipe are left out.
#include <benchmark/benchmark.h>

#include <string>

#include "base/unicode.h"
#include "ffmpeg/log_text.h"
#include "ffmpeg/silence_log.h"
#include "refine/refine.h"
#include "result/document.h"
#include "request/settings.h"

namespace {

// About 50 MB: 500,000 silences as FFmpeg logs them, with progress lines.
std::string long_log() {
  std::string log =
      "  Duration: 1388:53:20.00, start: 0.000000, bitrate: 1536 kb/s\n";
  log.reserve(52u << 20);
  for (int i = 0; i < 500000; ++i) {
    const std::string t = std::to_string(i * 10 + 1);
    log += "[silencedetect @ 0x55e1] silence_start: " + t + ".25\n";
    log += "[silencedetect @ 0x55e1] silence_end: " + t +
           ".75 | silence_duration: 0.5\n";
  }
  return log;
}

void BM_ReadRefineAndWriteALongLog(benchmark::State& state) {
  const std::string bytes = long_log();
  qs::DetectionSettings settings;
  settings.out_padding_ms = 20.0;
  settings.in_padding_ms = 20.0;
  settings.merge_gap_ms = 100.0;
  settings.min_keep_ms = 200.0;
  std::size_t line_size = 0;
  for (auto _ : state) {
    const std::string text = qs::decode_output_text(bytes);
    const std::optional<double> duration = qs::parse_duration_seconds(text);
    const std::vector<qs::TimeRange> events =
        qs::parse_silence_ranges(text, duration);
    const std::vector<qs::TimeRange> ranges = qs::refine_silences(
        events, settings.out_padding_ms, settings.in_padding_ms,
        settings.merge_gap_ms, settings.min_keep_ms, duration);
    qs::AnalysisRange range{
        .start = 0.0, .end = duration, .duration = duration};
    const std::string line = qs::result_document_line(
        "in.wav", ranges, range, qs::default_work_area_info(), settings,
        std::nullopt);
    line_size = line.size();
    benchmark::DoNotOptimize(line.data());
  }
  state.SetBytesProcessed(
      static_cast<int64_t>(state.iterations() * bytes.size()));
  state.counters["log_MB"] = static_cast<double>(bytes.size()) / 1e6;
  state.counters["document_MB"] = static_cast<double>(line_size) / 1e6;
}
BENCHMARK(BM_ReadRefineAndWriteALongLog)->Unit(benchmark::kMillisecond);

}  // namespace
