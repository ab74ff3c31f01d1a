// Refinement of long event lists: the whole stage with every step active,
// for events in log order and for the same events shuffled (the merge's sort
// then does real work). Reports events per second; the stage should stay
// O(n log n).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "refine/refine.h"

namespace {

// `n` silences of 0.4 to 1.6 s with speech of 0.05 to 2 s between them, so
// that padding, merge and the short-speech filter all drop or join some.
std::vector<qs::TimeRange> make_events(std::size_t n, std::mt19937& gen) {
  std::uniform_real_distribution<double> silence(0.4, 1.6);
  std::uniform_real_distribution<double> speech(0.05, 2.0);
  std::vector<qs::TimeRange> events;
  events.reserve(n);
  double t = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    t += speech(gen);
    const double end = t + silence(gen);
    events.push_back({t, end});
    t = end;
  }
  return events;
}

void refine_events(benchmark::State& state, bool shuffled) {
  std::mt19937 gen(7);
  std::vector<qs::TimeRange> events =
      make_events(static_cast<std::size_t>(state.range(0)), gen);
  const double total = events.back().end + 1.0;
  if (shuffled)
    std::shuffle(events.begin(), events.end(), gen);
  for (auto _ : state) {
    std::vector<qs::TimeRange> ranges =
        qs::refine_silences(events, 220.0, 120.0, 150.0, 300.0, total);
    benchmark::DoNotOptimize(ranges.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetComplexityN(state.range(0));
}

void BM_RefineInLogOrder(benchmark::State& state) {
  refine_events(state, false);
}
void BM_RefineOutOfOrder(benchmark::State& state) {
  refine_events(state, true);
}

BENCHMARK(BM_RefineInLogOrder)
    ->RangeMultiplier(10)
    ->Range(1000, 1000000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNLogN);
BENCHMARK(BM_RefineOutOfOrder)
    ->RangeMultiplier(10)
    ->Range(1000, 1000000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNLogN);

}  // namespace
