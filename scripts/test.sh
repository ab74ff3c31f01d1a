#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite: once in a
# plain build with warnings as errors (its end-to-end tests a second time
# against Debian trixie's FFmpeg 7.1), once under AddressSanitizer and
# UndefinedBehaviorSanitizer, the fuzz targets for a short budget each
# (QS_FUZZ_SECONDS, default 30), the Node.js package's tests, the release
# files installed and run, the README's commands in a fresh clone, then the
# Windows program under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install_deps.sh tests

jobs=$(nproc)
run_suite() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_COMPILE_WARNING_AS_ERROR=ON "$@"
  ninja -C "$dir"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

echo "== plain build"
run_suite build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "== end-to-end tests of the plain build against FFmpeg 7.1"
scripts/test_ffmpeg71.sh build/test -j "$jobs"
echo "== Node.js package against the plain build"
packages/node/test.sh build/test/quenfold-silence
echo "== AddressSanitizer and UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run_suite build/sanitize -DCMAKE_BUILD_TYPE=Debug \
  "-DCMAKE_CXX_FLAGS=-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all"
echo "== fuzz targets, a short budget each"
scripts/fuzz.sh "${QS_FUZZ_SECONDS:-30}"
echo "== release files, installed into scratch roots and run"
scripts/release.sh build/dist
tests/package/install_test.sh build/dist
tests/scripts/release_dir_test.sh
echo "== README commands, in a fresh clone"
tests/readme/readme_test.py
echo "== Windows program under Wine"
scripts/test_windows.sh
echo "== all suites passed"
