#!/usr/bin/env bash
# Runs the end-to-end tests of a build (ctest label e2e: every test that runs
# the program against the real FFmpeg, with the fake-FFmpeg ones beside
# them) against Debian trixie's FFmpeg 7.1 instead of the system's. That
# FFmpeg comes from ../shared/tools/ffmpeg-trixie.sh beside the clone (or
# beside the main worktree of a linked one), which runs it in a trixie root under the temporary folder; without that tool the
# run fails, since a skipped stage would pass for a tested version.
# The tests take it from QS_TEST_FFMPEG_DIR (the program's PATH in the runs
# that use the real FFmpeg) and from PATH (the media they make).
# Usage: scripts/test_ffmpeg71.sh BUILD_DIR [ctest arguments]
set -euo pipefail
[[ $# -ge 1 ]] || { echo "usage: $0 BUILD_DIR [ctest arguments]" >&2; exit 2; }
cd "$(dirname "$0")/.."
build=$1
shift
tool=$(realpath -m ../shared/tools/ffmpeg-trixie.sh)
# A linked worktree lies elsewhere: then the folder beside the main one.
if [[ ! -x $tool ]] && common=$(git rev-parse --path-format=absolute --git-common-dir 2>/dev/null); then
  tool=$(realpath -m "$common/../../shared/tools/ffmpeg-trixie.sh")
fi
if [[ ! -x $tool ]]; then
  echo "test_ffmpeg71.sh: no $tool: FFmpeg 7.1 cannot be tested" >&2
  exit 1
fi
# The tool binds the temporary folder into its root: the tests' scratch
# folders must lie there, so the one the tool uses is the tests' too.
export TMPDIR=${TMPDIR:-/tmp}
trixie=$("$tool" up) || { echo "test_ffmpeg71.sh: $tool failed" >&2; exit 1; }
trap '"$tool" down' EXIT
# The tests run the program with a PATH of their own, which may lack the
# folder of chroot: this wrapper sets one before it starts trixie's FFmpeg.
wrap=$(mktemp -d)
trap 'rm -rf "$wrap"; "$tool" down' EXIT
cat >"$wrap/ffmpeg" <<SH
#!/bin/sh
PATH=/usr/sbin:/usr/bin:/sbin:/bin exec '$trixie/ffmpeg' "\$@"
SH
chmod +x "$wrap/ffmpeg"
got=$("$wrap/ffmpeg" -hide_banner -version | head -n 1)
[[ $got == "ffmpeg version 7.1"* ]] || { echo "test_ffmpeg71.sh: $got, not FFmpeg 7.1" >&2; exit 1; }
echo "$got"
QS_TEST_FFMPEG_DIR=$wrap PATH=$wrap:$PATH ctest --test-dir "$build" -L e2e --output-on-failure "$@"
