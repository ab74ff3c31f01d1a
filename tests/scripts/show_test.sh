#!/usr/bin/env bash
# scripts/show.sh on a five-second WAV (a -20 dB tone) with pauses at
# 1.0-2.0 s and 3.0-3.5 s: the picture, decoded back to RGB bytes with
# FFmpeg, is shaded inside each pause (above, below and on the waveform's
# line), keeps the white page and the waveform's colour inside the tone,
# has the threshold lines where the document's thresholdDb lies on the
# waveform's scale, the dB scale's ticks, the axis strip and the legend. A
# request with paddings shows the shading move in, one with another
# threshold the lines move, one placed later on the host's timeline the
# same ranges. Names FFmpeg would not read as files (a:b.wav, -) give the
# same picture, and so does -x.wav.
# Usage: tests/scripts/show_test.sh PROGRAM
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
QS_PROGRAM=$(realpath "$1")
export QS_PROGRAM
scratch=$(mktemp -d /tmp/qs-show.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
ffmpeg -v error -nostdin -y -f lavfi \
  -i "aevalsrc='0.1*sin(2*PI*440*t)*not(between(t,1,2))*not(between(t,3,3.5))':s=48000:d=5" \
  pauses.wav

width=1264  # 64 of dB scale, 1200 of waveform
height=314 # 240 of waveform, 44 of axis, 30 of legend
failures=0

declare -A colour=([shade]="255 200 112" [page]="255 255 255" [wave]="31 78 156"
  [axis]="242 242 242" [line]="214 39 40" [ink]="48 48 48")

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
  local payload=$1 png=$2 media=${3:-pauses.wav}
  bash "$here/../../scripts/show.sh" "$media" "$payload" "$png" >"$png.json"
  ffmpeg -v error -nostdin -y -i "file:$png" -f rawvideo -pix_fmt rgb24 "file:$png.rgb"
  local size
  size=$(stat -c %s "$png.rgb")
  if ((size != width * height * 3)); then
    echo "FAIL: $png is not ${width}x$height (got $size bytes of RGB)" >&2
    exit 1
  fi
}

# x = 64 + 240 pixels a second. The waveform's log scale puts a peak of
# -20 dB 93 pixels from the centre line (y 120): the tone fills y 27..213;
# the -30 dB threshold lies 80 pixels out (y 39 and 200), the dB scale's
# ticks at y 0 (0 dB) and 26 and 213 (-20 dB).
render '{"options": {"minSilenceMs": 250}}' plain.png
# x y colour what
while read -r x y name what; do
  check plain.png.rgb "$x" "$y" "$name" "$what"
done <<'CASES'
424 30 shade first-pause-above-the-waveform
424 225 shade first-pause-below-the-waveform
424 100 shade first-pause-near-the-centre-line
309 30 shade first-pause-just-after-its-start
539 30 shade first-pause-just-before-its-end
844 30 shade second-pause
184 15 page tone-above-its-waveform
184 90 wave tone-inside-its-waveform
664 150 wave tone-between-the-pauses
1144 15 page tone-after-the-pauses
299 15 page tone-just-before-the-first-pause
549 15 page tone-just-after-the-first-pause
124 275 axis axis-strip
424 39 line threshold-above-the-centre-in-a-pause
424 200 line threshold-below-the-centre-in-a-pause
184 39 line threshold-over-the-tone
424 36 shade pause-above-the-threshold
424 43 shade pause-below-the-threshold
60 0 ink scale-tick-0-dB
60 26 ink scale-tick-minus-20-dB-above
60 213 ink scale-tick-minus-20-dB-below
60 36 page scale-between-ticks
63 150 ink scale-line
75 298 shade legend-silent-range
275 298 wave legend-waveform
490 298 line legend-threshold
CASES

# The lines follow the document's threshold: -50 dB lies 53 pixels out.
render '{"options": {"minSilenceMs": 250, "thresholdDb": -50}}' lower.png
while read -r x y name what; do
  check lower.png.rgb "$x" "$y" "$name" "threshold -50 dB: $what"
done <<'CASES'
424 66 line threshold-above-the-centre
424 173 line threshold-below-the-centre
424 39 shade no-line-at-minus-30-dB
CASES

# outPaddingMs 200 starts the first silence at 1.2 s, inPaddingMs 200 ends
# it at 1.8 s: the tone's edges are no longer shaded.
render '{"options": {"minSilenceMs": 250, "outPaddingMs": 200, "inPaddingMs": 200}}' padded.png
while read -r x y name what; do
  check padded.png.rgb "$x" "$y" "$name" "padded: $what"
done <<'CASES'
328 30 page first-pause-before-the-padded-start
364 30 shade first-pause-after-the-padded-start
520 30 page first-pause-after-the-padded-end
424 30 shade first-pause-middle
CASES

# On the host's timeline the file starts at 100.5 s: the ranges come back
# to the same places in the picture.
render '{"options": {"minSilenceMs": 250}, "analysisRange": {"startSeconds": 100.5}}' shifted.png
while read -r x y name what; do
  check shifted.png.rgb "$x" "$y" "$name" "shifted: $what"
done <<'CASES'
424 30 shade first-pause
299 15 page tone-just-before-the-first-pause
844 30 shade second-pause
1144 15 page tone-after-the-pauses
CASES

# A name FFmpeg would read as a protocol address or as standard input, one
# that looks like an option, and an output name of the first kind: the
# same picture as plain.png's.
cp pauses.wav a:b.wav
cp pauses.wav ./-
cp pauses.wav ./-x.wav
for media in a:b.wav - -x.wav; do
  if render '{"options": {"minSilenceMs": 250}}' x:named.png "$media" 2>"named.err"; then
    cmp -s plain.png.rgb x:named.png.rgb ||
      { echo "FAIL: the picture of '$media' differs from pauses.wav's" >&2; failures=$((failures + 1)); }
  else
    echo "FAIL: show.sh failed on '$media': $(cat named.err)" >&2
    failures=$((failures + 1))
  fi
  rm -f x:named.png x:named.png.rgb
done

grep -q '^{"ok": true, "message": "Silent ranges detected: 2"' padded.png.json || {
  echo "FAIL: show.sh did not print the document: $(cat padded.png.json)" >&2
  failures=$((failures + 1))
}
if ((failures)); then
  exit 1
fi
echo "show.sh picture: all pixels as expected"
