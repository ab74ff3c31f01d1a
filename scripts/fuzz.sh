#!/usr/bin/env bash
# Builds the libFuzzer targets with AddressSanitizer and
# UndefinedBehaviorSanitizer and fuzzes each of them for a bounded time.
#
#   scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]
#
# SECONDS_PER_TARGET defaults to 60; the targets default to all four
# (json_reader command_line coercion log_readers). Each target starts from
# a scratch copy of its seed corpus in tests/fuzz/corpus/ and mutates with
# the words of tests/fuzz/dict/, so the work tree is not changed: the grown
# corpus, the log and any failing input stay under the build directory
# (QS_FUZZ_BUILD_DIR, default build/fuzz), in fuzz-work/TARGET/.
# Exits non-zero when any target reports a crash, a leak, a timeout, an
# out-of-memory or a sanitizer error.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then
  targets=(json_reader command_line coercion log_readers)
fi
if ! [[ $seconds =~ ^[0-9]+$ ]] || [[ $seconds -eq 0 ]]; then
  echo "fuzz.sh: SECONDS_PER_TARGET must be a positive whole number" >&2
  exit 2
fi

build=${QS_FUZZ_BUILD_DIR:-build/fuzz}
jobs=$(nproc)
if [[ $jobs -gt 4 ]]; then
  jobs=4
fi

# The longest input each target reads: the JSON reader needs room for a
# value nested to the reader's depth limit and past it.
max_len_for() {
  case $1 in
    json_reader) echo 8192 ;;
    command_line) echo 1024 ;;
    coercion) echo 1024 ;;
    log_readers) echo 4096 ;;
    *) echo "fuzz.sh: unknown target $1" >&2; return 1 ;;
  esac
}

for target in "${targets[@]}"; do
  max_len_for "$target" >/dev/null
done

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja \
  -DQS_FUZZ=ON -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
ninja -C "$build" -j "$jobs" "${targets[@]/#/fuzz_}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

failed=()
for target in "${targets[@]}"; do
  work="$build/fuzz-work/$target"
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/artifacts"
  cp tests/fuzz/corpus/"$target"/* "$work/corpus/"
  echo "== fuzz_$target for ${seconds}s"
  status=0
  "$build/fuzz_$target" "$work/corpus" \
    -dict="tests/fuzz/dict/$target.dict" \
    -max_total_time="$seconds" \
    -max_len="$(max_len_for "$target")" \
    -timeout=10 \
    -rss_limit_mb=2048 \
    -print_final_stats=1 \
    -artifact_prefix="$work/artifacts/" \
    >"$work/log" 2>&1 || status=$?
  grep -E '^(stat::number_of_executed_units|stat::new_units_added|#[0-9]+ +DONE)' \
    "$work/log" || true
  if [[ $status -ne 0 ]] || compgen -G "$work/artifacts/*" >/dev/null; then
    echo "fuzz_$target FAILED (exit status $status); log: $work/log" >&2
    grep -E 'ERROR|SUMMARY|check failed|runtime error' "$work/log" | head -20 >&2 || true
    ls "$work/artifacts" >&2 || true
    failed+=("$target")
  fi
done

if [[ ${#failed[@]} -gt 0 ]]; then
  echo "== fuzzing found failures in: ${failed[*]}" >&2
  exit 1
fi
echo "== all fuzz targets ran clean"
