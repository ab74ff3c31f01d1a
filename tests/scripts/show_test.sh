#!/usr/bin/env bash
# scripts/show.sh on a five-second WAV with pauses at 1.0-2.0 s and
# 3.0-3.5 s: the picture, decoded back to RGB bytes with FFmpeg, is shaded
# inside each pause (above, below and on the waveform's line), keeps the
# white page and the waveform's colour inside the tone, and has the axis
# strip below. A second request with paddings shows the shading move in.
# Usage: tests/scripts/show_test.sh PROGRAM
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
QS_PROGRAM=$(realpath "$1")
export QS_PROGRAM
scratch=$(mktemp -d /tmp/qs-show.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
ffmpeg -v error -nostdin -y -f lavfi \
  -i "aevalsrc='0.5*sin(2*PI*440*t)*not(between(t,1,2))*not(between(t,3,3.5))':s=48000:d=5" \
  pauses.wav

width=1200
height=284 # 240 of waveform, 44 of axis
failures=0

declare -A colour=([shade]="255 200 112" [page]="255 255 255" [wave]="31 78 156"
  [axis]="242 242 242")

# check PICTURE.rgb X Y NAME WHAT: the pixel's colour is NAME's, each
# channel within 6 of it.
check() {
  local rgb=$1 x=$2 y=$3 name=$4 what=$5
  local got
  got=$(od -An -tu1 -j $(((y * width + x) * 3)) -N3 "$rgb" | xargs)
  read -r r g b <<<"$got"
  read -r wr wg wb <<<"${colour[$name]}"
  local d
  for d in $((r - wr)) $((g - wg)) $((b - wb)); do
    if ((d < -6 || d > 6)); then
      echo "FAIL: $what: pixel ($x, $y) is ($got), not $name (${colour[$name]})" >&2
      failures=$((failures + 1))
      return
    fi
  done
}

render() {
  local payload=$1 png=$2
  bash "$here/../../scripts/show.sh" pauses.wav "$payload" "$png" >"$png.json"
  ffmpeg -v error -nostdin -y -i "$png" -f rawvideo -pix_fmt rgb24 "$png.rgb"
  local size
  size=$(stat -c %s "$png.rgb")
  if ((size != width * height * 3)); then
    echo "FAIL: $png is not ${width}x$height (got $size bytes of RGB)" >&2
    exit 1
  fi
}

# 240 pixels a second: x = t * 240. The tone's waveform fills y 60..180.
render '{"options": {"minSilenceMs": 250}}' plain.png
# x y colour what
while read -r x y name what; do
  check plain.png.rgb "$x" "$y" "$name" "$what"
done <<'CASES'
360 30 shade first-pause-above-the-waveform
360 200 shade first-pause-below-the-waveform
360 100 shade first-pause-near-the-centre-line
245 30 shade first-pause-just-after-its-start
475 30 shade first-pause-just-before-its-end
780 30 shade second-pause
120 30 page tone-above-its-waveform
120 90 wave tone-inside-its-waveform
600 150 wave tone-between-the-pauses
1080 30 page tone-after-the-pauses
235 30 page tone-just-before-the-first-pause
485 30 page tone-just-after-the-first-pause
60 270 axis axis-strip
CASES

# outPaddingMs 200 starts the first silence at 1.2 s, inPaddingMs 200 ends
# it at 1.8 s: the tone's edges are no longer shaded.
render '{"options": {"minSilenceMs": 250, "outPaddingMs": 200, "inPaddingMs": 200}}' padded.png
while read -r x y name what; do
  check padded.png.rgb "$x" "$y" "$name" "padded: $what"
done <<'CASES'
264 30 page first-pause-before-the-padded-start
300 30 shade first-pause-after-the-padded-start
456 30 page first-pause-after-the-padded-end
360 30 shade first-pause-middle
CASES

# On the host's timeline the file starts at 100.5 s: the ranges come back
# to the same places in the picture.
render '{"options": {"minSilenceMs": 250}, "analysisRange": {"startSeconds": 100.5}}' shifted.png
while read -r x y name what; do
  check shifted.png.rgb "$x" "$y" "$name" "shifted: $what"
done <<'CASES'
360 30 shade first-pause
235 30 page tone-just-before-the-first-pause
780 30 shade second-pause
1080 30 page tone-after-the-pauses
CASES

grep -q '^{"ok": true, "message": "Silent ranges detected: 2"' padded.png.json || {
  echo "FAIL: show.sh did not print the document: $(cat padded.png.json)" >&2
  failures=$((failures + 1))
}
if ((failures)); then
  exit 1
fi
echo "show.sh picture: all pixels as expected"
