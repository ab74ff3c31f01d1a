#!/usr/bin/env bash
# Runs the Node.js package's tests against a built program and Debian's
# FFmpeg; builds nothing.
#   packages/node/test.sh PROGRAM
# Needs node (18 or later) and ffmpeg on PATH.
set -euo pipefail
program=${1:?usage: packages/node/test.sh PROGRAM}
[[ -x $program ]] || { echo "test.sh: no program at $program" >&2; exit 2; }
program=$(realpath "$program")
cd "$(dirname "$0")"
QS_PROGRAM=$program exec node --test test/*.test.js
