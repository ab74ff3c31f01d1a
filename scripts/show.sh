#!/usr/bin/env bash
# Draws what the helper finds in one file, for tuning the settings by eye:
#
#   scripts/show.sh MEDIA [PAYLOAD] [OUT.png]
#
# runs quenfold-silence on MEDIA with the request PAYLOAD (default none),
# prints its document, and renders OUT.png (default: MEDIA's name with .png,
# in the current directory): the waveform (FFmpeg's showwavespic, peak
# levels on its logarithmic scale) over the whole file, every silent range
# of the document shaded, the threshold the document reports (its
# options.thresholdDb, after auto-tune) as a line on either side of the
# centre, a dB scale on the left, a time axis below with ticks and labels in
# seconds on the host's timeline (minutes and seconds from two minutes on),
# and a legend at the bottom. Needs FFmpeg and ffprobe on PATH; nothing
# else (the labels are drawn from a small pixel font of their own, so no
# font file is needed). The program is QS_PROGRAM when set, else the
# repository's build/release/quenfold-silence (built as scripts/demo.sh
# builds it when missing).
#
# MEDIA and OUT.png reach FFmpeg as the helper hands names to it: a
# relative name that FFmpeg would read as a protocol address (its leading
# run of letters, digits, + - . ends in ':', as in a:b.wav) or as standard
# input (-) gets ./ in front, so any name the helper reads is drawn too.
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

# The name FFmpeg is given for a file, by the helper's rule.
ffmpeg_name() {
  local name=$1
  if [[ $name == /* || -z $name ]]; then
    printf '%s' "$name"
  elif [[ $name == - || $name =~ ^[A-Za-z0-9+.-]*: ||
    ($name == subfile,* && ${name#subfile,} == *:*) ]]; then
    printf './%s' "$name"
  else
    printf '%s' "$name"
  fi
}

program=${QS_PROGRAM:-$repo/build/release/quenfold-silence}
if [[ -z ${QS_PROGRAM:-} && ! -x $program ]]; then
  "$repo/scripts/install_deps.sh" program >&2
  cmake -S "$repo" -B "$repo/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_TESTING=OFF -DQS_STATIC_PROGRAM=ON >&2
  ninja -C "$repo/build/release" quenfold-silence >&2
fi

# "--" first: a name that starts with "-" is the input file, not an option.
if [[ -n $payload ]]; then
  document=$("$program" -- "$media" "$payload")
else
  document=$("$program" -- "$media")
fi
printf '%s\n' "$document"
case $document in
'{"ok": true,'*) ;;
*)
  echo "show.sh: no picture: the helper reported a failure" >&2
  exit 1
  ;;
esac

media_arg=$(ffmpeg_name "$media")
out_arg=$(ffmpeg_name "$out")
duration=$(ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 -i "$media_arg")
# The ranges, the analysis start and the threshold, from the one-line
# document.
ranges=$(sed -n 's/.*"silenceRanges": \[\(.*\)\], "startsWithSilence".*/\1/p' <<<"$document")
start=$(sed -n 's/.*"analysisRange": {"startSeconds": \([^,]*\),.*/\1/p' <<<"$document")
threshold=$(sed -n 's/.*"options": {"thresholdDb": \([^,]*\),.*/\1/p' <<<"$document")

margin=64       # the dB scale, left of the waveform
width=1200      # the waveform: the whole file
wave_height=240
axis_height=44
legend_height=30
script=$(mktemp)
trap 'rm -f "$script"' EXIT

# The filter graph: a white page, the silent ranges shaded on it, the
# waveform over them, then the threshold lines, the dB scale, the time axis
# and the legend.
awk -v L="$margin" -v W="$width" -v H="$wave_height" -v A="$axis_height" \
  -v G="$legend_height" -v D="$duration" -v S="${start:-0}" -v R="$ranges" \
  -v T="$threshold" -v media_input=0 '
function box(x, y, w, h, c) {
  printf ",drawbox=x=%d:y=%d:w=%d:h=%d:color=%s:t=fill", x, y, w, h, c
}
# A 5x7 pixel font, each pixel drawn 2x2: the rows of a glyph, top first,
# "#" lit. Only the characters the picture writes.
function font(ch, rows) { FONT[ch] = rows }
function glyph_width(ch) { return ch == " " ? 3 : index(FONT[ch], " ") - 1 }
function text_width(s,    i, n) {
  n = 0
  for (i = 1; i <= length(s); i++) n += 2 * glyph_width(substr(s, i, 1)) + 2
  return n - 2
}
# Draws `s` with its top left corner at x, y; each lit run of a row is one box.
function text(s, x, y, c,    i, ch, rows, r, row, k, w, run) {
  for (i = 1; i <= length(s); i++) {
    ch = substr(s, i, 1)
    if (ch == " ") { x += 8; continue }
    split(FONT[ch], rows, " ")
    w = glyph_width(ch)
    for (r = 1; r <= 7; r++) {
      row = rows[r] "."
      run = 0
      for (k = 1; k <= w + 1; k++) {
        if (substr(row, k, 1) == "#") { run++; continue }
        if (run) box(x + 2 * (k - 1 - run), y + 2 * (r - 1), 2 * run, 2, c)
        run = 0
      }
    }
    x += 2 * w + 2
  }
}
function time_label(t,    m, s) {
  if (t < 0) return "-" time_label(-t)
  if (D < 120) return sprintf("%d", t + 0.5)
  m = int((t + 0.5) / 60); s = int(t + 0.5) - 60 * m
  return sprintf("%d:%02d", m, s)
}
# How far from the centre showwavespic draws a peak of `db` dBFS on its log
# scale (16-bit samples), as a share of half the height.
function level(db,    s) {
  s = int(32767 * exp(db / 20 * log(10)) + 0.5)
  return log(1 + s) / log(32768)
}
function level_y(db) { return int(H / 2 - level(db) * H / 2) }
BEGIN {
  font("0", ".###. #...# #..## #.#.# ##..# #...# .###.")
  font("1", "..#.. .##.. ..#.. ..#.. ..#.. ..#.. .###.")
  font("2", ".###. #...# ....# ...#. ..#.. .#... #####")
  font("3", "####. ....# ....# .###. ....# ....# ####.")
  font("4", "...#. ..##. .#.#. #..#. ##### ...#. ...#.")
  font("5", "##### #.... ####. ....# ....# #...# .###.")
  font("6", "..##. .#... #.... ####. #...# #...# .###.")
  font("7", "##### ....# ...#. ..#.. .#... .#... .#...")
  font("8", ".###. #...# #...# .###. #...# #...# .###.")
  font("9", ".###. #...# #...# .#### ....# ...#. .##..")
  font("-", "... ... ... ### ... ... ...")
  font(".", ".. .. .. .. .. ## ##")
  font(":", ".. ## ## .. ## ## ..")
  font(" ", "... ... ... ... ... ... ...")
  font("a", "..... ..... .###. ....# .#### #...# .####")
  font("B", "####. #...# #...# ####. #...# #...# ####.")
  font("d", "....# ....# .##.# #..## #...# #...# .####")
  font("e", "..... ..... .###. #...# ##### #.... .###.")
  font("f", "..##. .#..# .#... ###.. .#... .#... .#...")
  font("g", "..... .#### #...# #...# .#### ....# .###.")
  font("h", "#.... #.... #.##. ##..# #...# #...# #...#")
  font("i", ".#. ... ##. .#. .#. .#. ###")
  font("k", "#.... #.... #..#. #.#.. ##... #.#.. #..#.")
  font("l", "##. .#. .#. .#. .#. .#. ###")
  font("m", "..... ..... ##.#. #.#.# #.#.# #...# #...#")
  font("n", "..... ..... #.##. ##..# #...# #...# #...#")
  font("o", "..... ..... .###. #...# #...# #...# .###.")
  font("p", "..... ..... ####. #...# ####. #.... #....")
  font("r", "..... ..... #.##. ##..# #.... #.... #....")
  font("s", "..... ..... .###. #.... .###. ....# ####.")
  font("t", ".#... .#... ###.. .#... .#... .#..# ..##.")
  font("v", "..... ..... #...# #...# #...# .#.#. ..#..")
  font("w", "..... ..... #...# #...# #.#.# #.#.# .#.#.")
  ink = "0x303030"
  shade = "0xffc870"; wave = "0x1f4e9c"; line = "0xd62728"
  if (D <= 0) D = 1
  printf "color=c=white:s=%dx%d:d=1,format=rgb24", L + W, H + A + G
  box(0, H, L + W, A, "0xf2f2f2")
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
    box(L + int(x0 + 0.5), 0, int(x1 - x0 + 0.5), H, shade)
  }
  printf "[page];"
  printf "[%d:a]aformat=channel_layouts=mono,showwavespic=s=%dx%d:colors=%s:draw=full:filter=peak:scale=log[wave];", media_input, W, H, wave
  printf "[page][wave]overlay=%d:0:format=rgb", L
  # The centre line; the threshold on both sides of it (the level FFmpeg
  # compares each sample with; with the noise method of auto-tune it is
  # compared after the band filters, the waveform is drawn without them).
  box(L, H / 2, W, 1, wave)
  have_threshold = T ~ /^-?[0-9.]+(e[-+]?[0-9]+)?$/ && T + 0 < 0
  if (have_threshold) {
    y = level_y(T)
    box(L, y, W, 1, line)
    box(L, H - 1 - y, W, 1, line)
  }
  # The dB scale: a tick on both sides of the centre, a label above it.
  box(L - 1, 0, 1, H, ink)
  for (db = 0; db >= -80; db -= 20) {
    y = level_y(db)
    box(L - 7, y, 6, 1, ink)
    box(L - 7, H - 1 - y, 6, 1, ink)
    s = db == 0 ? "0" : db ""
    ly = y - 7
    if (ly < 1) ly = 1
    text(s, L - 10 - text_width(s), ly, ink)
  }
  text("dB", L - 10 - text_width("dB"), H / 2 + 6, ink)
  # Ticks every `step` seconds with their labels.
  n = split("1 2 5 10 15 30 60 120 300 600 900 1800 3600 7200", steps, " ")
  step = steps[n]
  for (i = 1; i <= n; i++) if (D / steps[i] <= 12) { step = steps[i]; break }
  first = int(S / step) * step
  if (first < S) first += step
  for (t = first; t <= S + D + 1e-9; t += step) {
    x = int((t - S) / D * W + 0.5)
    if (x >= W) x = W - 1
    box(L + (x > 0 ? x - 1 : 0), 0, 1, H, "0x000000@0.15")
    box(L + (x > 0 ? x - 1 : 0), H, 2, 8, ink)
    s = time_label(t)
    lx = x - int(text_width(s) / 2)
    if (lx < 2) lx = 2
    if (lx + text_width(s) > W - 2) lx = W - 2 - text_width(s)
    text(s, L + lx, H + 14, ink)
  }
  text("s", L - 10 - text_width("s"), H + 14, ink)
  # The legend: a swatch and a word for each kind of mark.
  y = H + A + 8
  x = L
  box(x, y, 28, 14, shade); x += 36
  text("silent range", x, y, ink); x += text_width("silent range") + 32
  box(x, y, 28, 14, wave); x += 36
  text("waveform peak", x, y, ink); x += text_width("waveform peak") + 32
  if (have_threshold) {
    box(x, y + 6, 28, 2, line); x += 36
    text("threshold " sprintf("%g", T) " dB", x, y, line)
  }
  printf "\n"
}' >"$script"

ffmpeg -v error -nostdin -y -i "$media_arg" -filter_complex_script "$script" \
  -frames:v 1 -update 1 "$out_arg"
echo "show.sh: wrote $out" >&2
