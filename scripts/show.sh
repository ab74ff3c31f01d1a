#!/usr/bin/env bash
# Draws what the helper finds in one file, for tuning the settings by eye:
#
#   scripts/show.sh MEDIA [PAYLOAD] [OUT.png]
#
# runs quenfold-silence on MEDIA with the request PAYLOAD (default none),
# prints its document, and renders OUT.png (default: MEDIA's name with .png,
# in the current directory): the waveform (FFmpeg's showwavespic) over the
# whole file, every silent range of the document shaded, and a time axis
# below with ticks and labels in seconds on the host's timeline (minutes and
# seconds from two minutes on). Needs FFmpeg and ffprobe on PATH; nothing
# else (the labels are drawn as seven-segment digits, so no font is needed).
# The program is QS_PROGRAM when set, else the repository's
# build/release/quenfold-silence (built as scripts/demo.sh builds it when
# missing).
set -euo pipefail
if [[ $# -lt 1 || $# -gt 3 || $1 == -h || $1 == --help ]]; then
  echo "usage: $0 MEDIA [PAYLOAD] [OUT.png]" >&2
  exit 2
fi
media=$1
payload=${2:-}
base=$(basename -- "$media")
out=${3:-${base%.*}.png}
repo=$(cd "$(dirname "$0")/.." && pwd)

program=${QS_PROGRAM:-$repo/build/release/quenfold-silence}
if [[ -z ${QS_PROGRAM:-} && ! -x $program ]]; then
  "$repo/scripts/install_deps.sh" program >&2
  cmake -S "$repo" -B "$repo/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_TESTING=OFF -DQS_STATIC_PROGRAM=ON >&2
  ninja -C "$repo/build/release" quenfold-silence >&2
fi

if [[ -n $payload ]]; then
  document=$("$program" "$media" "$payload")
else
  document=$("$program" "$media")
fi
printf '%s\n' "$document"
case $document in
'{"ok": true,'*) ;;
*)
  echo "show.sh: no picture: the helper reported a failure" >&2
  exit 1
  ;;
esac

duration=$(ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 -- "$media")
# The ranges and the analysis start, from the one-line document.
ranges=$(sed -n 's/.*"silenceRanges": \[\(.*\)\], "startsWithSilence".*/\1/p' <<<"$document")
start=$(sed -n 's/.*"analysisRange": {"startSeconds": \([^,]*\),.*/\1/p' <<<"$document")

width=1200
wave_height=240
axis_height=44
script=$(mktemp)
trap 'rm -f "$script"' EXIT

# The filter graph: a white page, the silent ranges shaded on it, the
# waveform over them, then ticks, grid lines and labels.
awk -v W="$width" -v H="$wave_height" -v A="$axis_height" -v D="$duration" \
  -v S="${start:-0}" -v R="$ranges" -v media_input=0 '
function box(x, y, w, h, c) {
  printf ",drawbox=x=%d:y=%d:w=%d:h=%d:color=%s:t=fill", x, y, w, h, c
}
# Seven-segment glyphs: segments a..g as a string of the lit ones.
function glyph(ch, x, y,    s, w, h, t, c) {
  w = 8; h = 14; t = 2; c = "0x303030"
  if (ch == ":") { box(x + 1, y + 3, t, t, c); box(x + 1, y + h - 5, t, t, c); return 4 }
  if (ch == ".") { box(x + 1, y + h - t, t, t, c); return 4 }
  if (ch == "-") { box(x, y + (h - t) / 2, w, t, c); return w + 3 }
  if (ch == "1") { box(x, y, t, h, c); return t + 3 }
  s = SEG[ch]
  if (index(s, "a")) box(x, y, w, t, c)
  if (index(s, "b")) box(x + w - t, y, t, h / 2, c)
  if (index(s, "c")) box(x + w - t, y + h / 2, t, h / 2, c)
  if (index(s, "d")) box(x, y + h - t, w, t, c)
  if (index(s, "e")) box(x, y + h / 2, t, h / 2, c)
  if (index(s, "f")) box(x, y, t, h / 2, c)
  if (index(s, "g")) box(x, y + (h - t) / 2, w, t, c)
  return w + 3
}
function text_width(s,    i, n, ch) {
  n = 0
  for (i = 1; i <= length(s); i++) {
    ch = substr(s, i, 1)
    n += (ch == ":" || ch == ".") ? 4 : ch == "1" ? 5 : 11
  }
  return n - 3
}
function label(t,    m, s) {
  if (t < 0) return "-" label(-t)
  if (D < 120) return sprintf("%d", t + 0.5)
  m = int((t + 0.5) / 60); s = int(t + 0.5) - 60 * m
  return sprintf("%d:%02d", m, s)
}
BEGIN {
  split("abcdef bc abdeg abcdg bcfg acdfg acdefg abc abcdefg abcdfg", g, " ")
  for (i = 0; i < 10; i++) SEG[i ""] = g[i + 1]
  if (D <= 0) D = 1
  printf "color=c=white:s=%dx%d:d=1,format=rgb24", W, H + A
  box(0, H, W, A, "0xf2f2f2")
  # Shaded silences, in local time: the document gives host time.
  n = split(R, v, /[][ ,]+/)
  k = 0
  for (i = 1; i <= n; i++) if (v[i] != "") vals[k++] = v[i]
  for (i = 0; i + 1 < k; i += 2) {
    if (vals[i] !~ /^-?[0-9.e+-]+$/ || vals[i + 1] !~ /^-?[0-9.e+-]+$/) continue
    x0 = (vals[i] - S) / D * W; x1 = (vals[i + 1] - S) / D * W
    if (x0 < 0) x0 = 0
    if (x1 > W) x1 = W
    if (x1 - x0 < 1) x1 = x0 + 1
    box(int(x0 + 0.5), 0, int(x1 - x0 + 0.5), H, "0xffc870")
  }
  printf "[page];"
  printf "[%d:a]aformat=channel_layouts=mono,showwavespic=s=%dx%d:colors=0x1f4e9c:draw=full:filter=peak[wave];", media_input, W, H
  printf "[page][wave]overlay=0:0:format=rgb"
  # The centre line, then ticks every `step` seconds with their labels.
  box(0, H / 2, W, 1, "0x1f4e9c")
  n = split("1 2 5 10 15 30 60 120 300 600 900 1800 3600 7200", steps, " ")
  step = steps[n]
  for (i = 1; i <= n; i++) if (D / steps[i] <= 12) { step = steps[i]; break }
  first = int(S / step) * step
  if (first < S) first += step
  for (t = first; t <= S + D + 1e-9; t += step) {
    x = int((t - S) / D * W + 0.5)
    if (x >= W) x = W - 1
    box(x > 0 ? x - 1 : 0, 0, 1, H, "0x000000@0.15")
    box(x > 0 ? x - 1 : 0, H, 2, 8, "0x303030")
    s = label(t)
    lx = x - int(text_width(s) / 2)
    if (lx < 2) lx = 2
    if (lx + text_width(s) > W - 2) lx = W - 2 - text_width(s)
    for (j = 1; j <= length(s); j++) lx += glyph(substr(s, j, 1), lx, H + 14)
  }
  printf "\n"
}' >"$script"

ffmpeg -v error -nostdin -y -i "$media" -filter_complex_script "$script" \
  -frames:v 1 -update 1 "$out"
echo "show.sh: wrote $out" >&2
