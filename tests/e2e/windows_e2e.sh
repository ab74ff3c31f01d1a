#!/usr/bin/env bash
# The user's break for the Windows program, shown under Wine. Wine sends no
# console break from one Windows process to another without a console
# window, but it turns a SIGINT to a Windows process into CTRL_C_EVENT. So
# this starts quenfold-silence.exe with a fake ffmpeg.exe that ignores the
# break and would sleep for a minute, sends SIGINT once the fake runs, and
# expects the failure document with the empty message, exit status 0 and a
# fake that was killed (its record has no "done"); then the same with the
# parallel option, where several fakes run at once and every one is killed.
# Usage: tests/e2e/windows_e2e.sh PROGRAM.exe FAKE_FFMPEG.exe  (WINEPREFIX set)
set -euo pipefail
program=$1
fake=$2

scratch=$(mktemp -d /tmp/qs-break.XXXXXX)
cleanup() {
  # A fake that the program failed to kill would sleep on for a minute.
  # One already gone, as it should be, may have given its process id to
  # taskkill itself under Wine, so only those without "done" are ended.
  if [[ -f "$scratch/record.txt" ]]; then
    local fake_pid
    for fake_pid in $(sed -n 's/^pid //p' "$scratch/record.txt"); do
      if ! grep -q "^done $fake_pid " "$scratch/record.txt"; then
        wine taskkill /f /pid "$fake_pid" >/dev/null 2>&1 || true
      fi
    done
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT
mkdir -p "$scratch/tools dir"
cp "$fake" "$scratch/tools dir/ffmpeg.exe"
: >"$scratch/take one.wav"

windows() { winepath -w "$1" 2>/dev/null; }
ffmpeg_json=$(windows "$scratch/tools dir/ffmpeg.exe" | sed 's/\\/\\\\/g')
export QS_FAKE_RECORD QS_FAKE_LOG QS_FAKE_SLEEP_MS=60000 QS_FAKE_IGNORE_BREAK=1
QS_FAKE_RECORD=$(windows "$scratch/record.txt")
QS_FAKE_LOG=$(windows "$scratch/log.txt")

failed=0
check() {
  if [[ "$2" != "$3" ]]; then
    echo "FAILED: $1: got $(printf %q "$2"), want $(printf %q "$3")"
    failed=1
  fi
}

# Runs the program with the options $1 and sends SIGINT once $2 fakes have
# started; sets status.
run_and_break() {
  rm -f "$scratch/record.txt"
  wine "$program" "$(windows "$scratch/take one.wav")" \
    "{\"ffmpegPath\": \"$ffmpeg_json\", \"options\": {$1}}" \
    >"$scratch/stdout" 2>"$scratch/stderr" &
  local pid=$!
  for _ in $(seq 600); do
    local started
    started=$(grep -c '^argv' "$scratch/record.txt" 2>/dev/null || true)
    ((${started:-0} >= $2)) && break
    sleep 0.1
  done
  kill -INT "$pid"
  status=0
  wait "$pid" || status=$?
}

# One run of FFmpeg.
printf 'Duration: 00:00:10.00, start: 0\n' >"$scratch/log.txt"
run_and_break "" 1
check "exit status" "$status" 0
check "document" "$(cat "$scratch/stdout")" $'{"ok": false, "message": ""}\r'
check "fake started" "$(grep -c '^run$' "$scratch/record.txt")" 1
check "fake killed" "$(grep -c '^done ' "$scratch/record.txt" || true)" 0

# The windows of a five-minute WAV, several at once after the quick first
# look: the break ends every one of them.
printf '%s\n' "Input #0, wav, from 'x':" "  Duration: 00:05:00.00, bitrate: 1411 kb/s" \
  "  Stream #0:0: Audio: pcm_s16le, 44100 Hz, stereo, s16, 1411 kb/s" \
  >"$scratch/log.txt"
if (($(nproc) >= 2)); then
  export QS_FAKE_SLEEP_IF=-af
  run_and_break '"parallel": true' 3
  check "exit status, parallel" "$status" 0
  check "document, parallel" "$(cat "$scratch/stdout")" $'{"ok": false, "message": ""}\r'
  started=$(grep -c '^run$' "$scratch/record.txt")
  ((started >= 3)) || check "windows started at once" "$started" "3 or more"
  # Only the first look ran to its end.
  check "windows killed, parallel" "$(grep -c '^done ' "$scratch/record.txt" || true)" 1
else
  echo "windows_e2e.sh: one processor, no windows to break"
fi
if ((failed)); then
  exit 1
fi
echo "windows_e2e.sh: the break ends FFmpeg and gives the empty message: ok"
