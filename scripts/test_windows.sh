#!/usr/bin/env bash
# Cross-builds the Windows program and its tests with MinGW-w64 and runs them
# under Wine: every unit test and the Windows end-to-end suite through ctest
# (which starts each .exe through Wine), then the break check of
# tests/e2e/windows_e2e.sh. Wine runs in a prefix of its own, removed at the
# end, so nothing is shared with other runs. Installs nothing: it needs
# g++-mingw-w64-x86-64, wine64, wine and the GoogleTest sources in /usr/src/googletest.
# Usage: scripts/test_windows.sh [build dir]   (default build/windows)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build/windows}

cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
ninja -C "$dir" -j4

export WINEDEBUG=-all
# Wine maps non-ASCII Unix file names through the locale; a bare root sets
# none, so the run does not depend on the caller's.
export LC_ALL=C.UTF-8
WINEPREFIX=$(mktemp -d /tmp/qs-wine.XXXXXX)
export WINEPREFIX
stop_wine() {
  wineserver -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
}
trap stop_wine EXIT
# One server for all test programs, so each start skips Wine's own.
wineserver -p
echo "preparing a Wine prefix in $WINEPREFIX (the first start takes a while)"
wineboot --init >/dev/null 2>&1

status=0
# Wine itself now and then fails to start a process on a busy machine (an
# address-space clash inside Wine: the new process dies before it runs,
# seen as a test that fails in a hundredth of a second with no output).
# Each test gets a second try, so only a failure that repeats fails the run.
ctest --test-dir "$dir" --output-on-failure -j 4 --timeout 600 --repeat until-pass:2 || status=1
tests/e2e/windows_e2e.sh "$dir/quenfold-silence.exe" "$dir/fake_ffmpeg.exe" || status=1
if ((status)); then
  echo "== Windows tests FAILED"
  exit 1
fi
echo "== Windows tests passed"
