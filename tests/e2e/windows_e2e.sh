#!/usr/bin/env bash
# The user's break for the Windows program, shown under Wine. Wine sends no
# console break from one Windows process to another without a console
# window, but it turns a SIGINT to a Windows process into CTRL_C_EVENT. So
# this starts quenfold-silence.exe with a fake ffmpeg.exe that ignores the
# break and would sleep for a minute, sends SIGINT once the fake runs, and
# expects the failure document with the empty message, exit status 0 and a
# fake that was killed (its record has no "done").
# Usage: tests/e2e/windows_e2e.sh PROGRAM.exe FAKE_FFMPEG.exe  (WINEPREFIX set)
set -euo pipefail
program=$1
fake=$2

scratch=$(mktemp -d /tmp/qs-break.XXXXXX)
cleanup() {
  # A fake that the program failed to kill would sleep on for a minute.
  if [[ -f "$scratch/record.txt" ]] && ! grep -q '^done$' "$scratch/record.txt"; then
    local fake_pid
    fake_pid=$(sed -n 's/^pid //p' "$scratch/record.txt" | head -1)
    # Already gone when the program killed it, as it should; Wine may then
    # have given its process id to taskkill itself.
    if [[ -n "$fake_pid" ]]; then
      wine taskkill /f /pid "$fake_pid" >/dev/null 2>&1 || true
    fi
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT
mkdir -p "$scratch/tools dir"
cp "$fake" "$scratch/tools dir/ffmpeg.exe"
: >"$scratch/take one.wav"
printf 'Duration: 00:00:10.00, start: 0\n' >"$scratch/log.txt"

windows() { winepath -w "$1" 2>/dev/null; }
ffmpeg_json=$(windows "$scratch/tools dir/ffmpeg.exe" | sed 's/\\/\\\\/g')
export QS_FAKE_RECORD QS_FAKE_LOG QS_FAKE_SLEEP_MS=60000 QS_FAKE_IGNORE_BREAK=1
QS_FAKE_RECORD=$(windows "$scratch/record.txt")
QS_FAKE_LOG=$(windows "$scratch/log.txt")

wine "$program" "$(windows "$scratch/take one.wav")" "{\"ffmpegPath\": \"$ffmpeg_json\"}" \
  >"$scratch/stdout" 2>"$scratch/stderr" &
pid=$!
for _ in $(seq 600); do
  grep -q '^argv' "$scratch/record.txt" 2>/dev/null && break
  sleep 0.1
done
kill -INT "$pid"
status=0
wait "$pid" || status=$?

failed=0
check() {
  if [[ "$2" != "$3" ]]; then
    echo "FAILED: $1: got $(printf %q "$2"), want $(printf %q "$3")"
    failed=1
  fi
}
check "exit status" "$status" 0
check "document" "$(cat "$scratch/stdout")" $'{"ok": false, "message": ""}\r'
check "fake started" "$(grep -c '^run$' "$scratch/record.txt")" 1
check "fake killed" "$(grep -c '^done$' "$scratch/record.txt" || true)" 0
if ((failed)); then
  exit 1
fi
echo "windows_e2e.sh: the break ends FFmpeg and gives the empty message: ok"
