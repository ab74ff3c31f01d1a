#!/usr/bin/env python3
"""Which inputs may be read in time windows: a matrix of files with known
pauses, each read as the parallel option reads it, against one pass and
against the truth.

  bench/seek_matrix.py [--work DIR] [--jobs N] [--children N]
                       [--only SUBSTRING] [--program PATH] [--json OUT]

For every file of the matrix (WAV, FLAC, AAC in MP4/M4A with and without
perceptual noise substitution, Opus and Vorbis in Ogg, MP3, ALAC, PCM in
Matroska and QuickTime, a late start, truncated files; several rates,
depths, layouts and bitrates; syllable-like noise bursts or espeak-ng
speech, cut by pauses placed around the window edges; "fades": the bursts
dying away over 120 ms into each pause):

  (a) sample exactness: at each seek point T (the windows' read starts and
      two more), the samples of "-ss T -t 20 -i FILE" against those of one
      decode of the whole file from T on, found at the expected place (or
      at the lag that matches best), after the decoder margin of 0.5 s:
      largest difference and share of samples that differ;
  (b) edges: silencedetect (-30 dB, 300 ms) over the windows the program
      plans (its plan and its join, ported here), against one pass and
      against the truth (one pass over the lossless source the file was
      encoded from), in milliseconds.

A format keeps its place on the exact-seek list only where every windowed
edge lies within 1 ms of the truth and no further from it than the single
pass (by more than the single pass's printed precision), in every file.

With --program, the built program also runs each file with and without
{"options": {"parallel": true}}; its documents' edges are compared the same
way (and whether it read the file in windows at all is recorded).
Files are kept in --work (default /tmp/seek_matrix) and reused.
"""
import argparse
import array
import concurrent.futures
import json
import math
import os
import re
import shutil
import subprocess
import sys
import threading
import time

THRESHOLD_DB = -30.0
MIN_SILENCE = 0.3
# The program's plan (src/ffmpeg/window_plan.cpp).
MARGIN = 0.5
SLACK = 0.1
MIN_WINDOW = 60.0
OPEN_TOL = 0.05
CUT_TOL = 0.01
LISTED = {("wav", "pcm_s16le"), ("wav", "pcm_s24le"), ("flac", "flac"),
          ("mov,mp4,m4a,3gp,3g2,mj2", "aac"), ("ogg", "opus")}
COMPARE_SEC = 20.0

SPEECH_TEXT = (
    "The committee met on Tuesday morning to discuss the budget. Several "
    "members asked whether the new schedule would reduce the cost of "
    "maintenance, and the chair promised a full report by the end of the "
    "month. Afterwards, the engineers presented measurements from the "
    "field: the pumps ran quietly, the valves held their pressure, and "
    "the sensors agreed with one another to within a fraction of a "
    "percent. Nobody expected the storm that followed.")


def whole_ms(x):
    return math.floor(x * 1000.0 + 0.5) / 1000.0 if x >= 0 else -whole_ms(-x)


def plan_windows(duration, d, children):
    if not (duration > 0 and math.isfinite(duration)) or children < 2:
        return []
    lead = d + SLACK + MARGIN
    shortest = max(MIN_WINDOW, 4.0 * lead)
    count = int(min(children, math.floor(duration / shortest)))
    if count < 2:
        return []
    windows = []
    for k in range(count):
        w = {"start": 0.0 if k == 0 else whole_ms(duration * k / count),
             "end": duration if k + 1 == count else whole_ms(duration * (k + 1) / count),
             "last": k + 1 == count, "read_start": 0.0, "trusted_from": 0.0}
        if k > 0:
            w["read_start"] = whole_ms(w["start"] - lead)
            w["trusted_from"] = whole_ms(w["read_start"] + MARGIN)
        windows.append(w)
    return windows


def join_window_silences(windows, local_silences):
    joined = []  # [start, end, open]
    for k, (w, pieces) in enumerate(zip(windows, local_silences)):
        if k > 0:
            while joined and joined[-1][0] >= w["trusted_from"] + CUT_TOL:
                joined.pop()
        for (ls, le) in pieces:
            start = w["read_start"] + ls
            end = w["read_start"] + le
            cut = k > 0 and start < w["trusted_from"] + CUT_TOL
            if cut:
                start = max(start, w["trusted_from"])
            is_open = not w["last"] and end >= w["end"] - OPEN_TOL
            if is_open:
                end = w["end"]
            if not end > start:
                continue
            before = None
            i = len(joined)
            while i > 0 and joined[i - 1][1] > start:
                if joined[i - 1][0] < end:
                    before = joined[i - 1]
                    break
                i -= 1
            if before is not None:
                if not cut:
                    before[0] = start
                before[1] = end
                before[2] = is_open
            elif not cut:
                joined.append([start, end, is_open])
    return [(s, e) for s, e, _ in joined]


def run(argv, **kw):
    return subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)


def ffmpeg(args):
    r = run(["ffmpeg", "-v", "error", "-nostdin", "-y"] + args)
    if r.returncode != 0:
        raise RuntimeError("ffmpeg %s: %s" % (" ".join(args), r.stderr.decode()[-800:]))


def parse_probe(text):
    probe = {"format": None, "codecs": [], "duration": None, "start": None}
    for line in text.splitlines():
        m = re.match(r"Input #0, (.*), from ", line)
        if m and probe["format"] is None:
            probe["format"] = m.group(1)
        m = re.search(r"Duration: (\d+):(\d+):(\d+(?:\.\d+)?)", line)
        if m:
            probe["duration"] = int(m.group(1)) * 3600 + int(m.group(2)) * 60 + float(m.group(3))
            m2 = re.search(r", start: (-?[\d.]+)", line)
            if m2:
                probe["start"] = float(m2.group(1))
        m = re.search(r"Stream #0:.*: Audio: ([^ ,]+)", line)
        if m:
            probe["codecs"].append(m.group(1))
    return probe


def silences_of_log(text, close_at):
    result, start = [], None
    for m in re.finditer(r"silence_(start|end): (-?[\d.e+-]+)", text):
        value = float(m.group(2))
        if m.group(1) == "start":
            start = value
        elif start is not None:
            result.append((start, value))
            start = None
    if start is not None:
        result.append((start, close_at))
    return result


def detect_argv(path, seek=None, length=None):
    argv = ["ffmpeg", "-hide_banner", "-nostdin"]
    if seek:
        argv += ["-ss", repr(seek)]
    if length is not None:
        argv += ["-t", repr(length)]
    return argv + ["-i", path, "-af", "silencedetect=noise=%rdB:d=%r" % (THRESHOLD_DB, MIN_SILENCE),
                   "-f", "null", "-"]


def single_pass(path, duration):
    r = run(detect_argv(path))
    return silences_of_log(r.stderr.decode(errors="replace"), duration)


def windowed_pass(path, windows, duration):
    procs = []
    for w in windows:
        seek = w["read_start"] if w["read_start"] > 0 else None
        length = None if w["last"] else whole_ms(w["end"] - w["read_start"])
        procs.append(subprocess.Popen(detect_argv(path, seek, length),
                                      stdout=subprocess.DEVNULL, stderr=subprocess.PIPE))
    local = []
    for w, p in zip(windows, procs):
        err = p.communicate()[1].decode(errors="replace")
        local_len = (duration if w["last"] else w["end"]) - w["read_start"]
        local.append(silences_of_log(err, local_len))
    return join_window_silences(windows, local)


def flat(ranges):
    return [x for r in ranges for x in r]


def half_unit(x):
    # One pass prints six significant digits: half a unit of the last.
    return 0.5 * 10.0 ** (math.floor(math.log10(max(abs(x), 1e-3))) - 5)


# ---------------------------------------------------------------- the matrix

def pauses_for(duration, children, long_pause):
    """Pauses around every window edge of the plan, and spread between."""
    n = len(plan_windows(duration, MIN_SILENCE, children)) or 1
    edges = [whole_ms(duration * k / n) for k in range(1, n)]
    pauses = [(0.0, 0.6)]
    for i, s in enumerate(edges):
        if long_pause and i == len(edges) - 1:
            pauses.append((s - 25.0, s + 40.0))  # longer than the overlap
            continue
        pauses += [
            (s - 1.3, s - 0.85),  # ends just after the read start
            (s - 0.42, s - 0.05),  # starts just before the trusted start
            (s - 0.02, s + 0.40),  # across the edge, 30 ms after the last
            (s + 3.0, s + 3.5),
        ]
    lengths = [0.35, 0.5, 0.8, 1.2, 0.4, 2.0, 0.31, 0.65]
    t, i = 3.0, 0
    while t < duration - 4.0:
        a, b = t, t + lengths[i % len(lengths)]
        if all(b + 1.5 < p[0] or a - 1.5 > p[1] for p in pauses):
            pauses.append((round(a, 4), round(b, 4)))
        t += 5.3 + 0.77 * (i % 3)
        i += 1
    pauses.append((duration - 1.2, duration))
    return sorted(pauses)


LAYOUTS = {"mono": 1, "stereo": 2, "5.1": 6}


FADE_SEC = 0.12


def make_gate(path, duration, rate, channels, pauses, fade_sec=0.0):
    """1 for sound, 0 in the pauses; with fade_sec, the sound dies away
    linearly into each pause that follows enough of it (the threshold is then
    crossed where the noise of the last stretch decides)."""
    frame = array.array("f", [1.0] * channels).tobytes()
    zero = array.array("f", [0.0] * channels).tobytes()
    fade = int(fade_sec * rate)
    total = int(round(duration * rate))
    with open(path, "wb") as f:
        at = 0
        for a, b in pauses:
            na, nb = int(math.ceil(a * rate - 1e-9)), min(total, int(math.ceil(b * rate - 1e-9)))
            if fade and na - at > 4 * fade:
                f.write(frame * (na - at - fade))
                f.write(array.array("f", [1.0 - (k + 1) / fade for k in range(fade)
                                          for _ in range(channels)]).tobytes())
            elif na > at:
                f.write(frame * (na - at))
            if nb > max(na, at):
                f.write(zero * (nb - max(na, at)))
            at = max(at, nb)
        if total > at:
            f.write(frame * (total - at))


_speech_lock = threading.Lock()


def speech_master(work):
    path = os.path.join(work, "speech22k.wav")
    with _speech_lock:
        if os.path.exists(path):
            return path
        r = run(["espeak-ng", "-v", "en-us", "-s", "165", "-w", path + ".tmp.wav", SPEECH_TEXT])
        if r.returncode != 0:
            raise RuntimeError("espeak-ng: " + r.stderr.decode())
        os.replace(path + ".tmp.wav", path)
    return path


MASTER_SEC = 300.0
_master_locks = {}
_locks_guard = threading.Lock()


def content_master(work, content, rate, layout):
    """Five minutes of sound without pauses, one per content, rate and layout."""
    path = os.path.join(work, "master_%s_%d_%s.wav" % (content, rate, layout))
    with _locks_guard:
        lock = _master_locks.setdefault(path, threading.Lock())
    with lock:
        if os.path.exists(path):
            return path
        ch = LAYOUTS[layout]
        if content == "bursts":
            # Syllable-like: a gliding voiced tone and broadband noise under a
            # 4 Hz envelope, each channel its own.
            exprs = ["(0.55+0.45*sin(2*PI*%.2f*t)*sin(2*PI*0.9*t))*"
                     "(0.22*sin(2*PI*(%d*t+8*sin(2*PI*0.5*t)))+0.6*(random(%d)-0.5))"
                     % (3.7 + 0.3 * c, 140 + 20 * c, c) for c in range(ch)]
            args = ["-f", "lavfi", "-i", "aevalsrc='%s':s=%d:c=%s:d=%r"
                    % ("|".join(exprs), rate, layout, MASTER_SEC)]
        else:
            pan = {"mono": "mono|c0=c0", "stereo": "stereo|c0=c0|c1=0.8*c0",
                   "5.1": "5.1|c0=c0|c1=0.9*c0|c2=0.8*c0|c3=0.3*c0|c4=0.6*c0|c5=0.5*c0"}[layout]
            args = ["-stream_loop", "-1", "-i", speech_master(work), "-af",
                    "aresample=%d,pan=%s" % (rate, pan), "-t", repr(MASTER_SEC)]
        ffmpeg(args + ["-c:a", "pcm_f32le", path + ".tmp.wav"])
        os.replace(path + ".tmp.wav", path)
    return path


def make_source(work, name, content, duration, rate, layout, pauses):
    """The lossless source (32-bit float WAV) the file is encoded from: the
    master cut by the pauses, exactly to the sample."""
    path = os.path.join(work, name + ".src.wav")
    if os.path.exists(path):
        return path
    ch = LAYOUTS[layout]
    master = content_master(work, "bursts" if content == "fades" else content, rate, layout)
    gate = os.path.join(work, name + ".gate.raw")
    make_gate(gate, duration, rate, ch, pauses, FADE_SEC if content == "fades" else 0.0)
    ffmpeg(["-i", master, "-f", "f32le", "-ar", str(rate), "-ac", str(ch), "-channel_layout", layout,
            "-i", gate, "-filter_complex", "[0][1]amultiply,aformat=sample_fmts=flt",
            "-t", repr(duration), "-c:a", "pcm_f32le", path + ".tmp.wav"])
    os.replace(path + ".tmp.wav", path)
    os.remove(gate)
    return path


def threshold_for(sample_fmt):
    """The level below which silencedetect counts a sample silent, on the
    float scale: on 16-bit samples it compares with the threshold made an
    integer of the 32767 scale (1036), which a sample of -1036 just misses."""
    limit = 10.0 ** (THRESHOLD_DB / 20.0)
    if sample_fmt in ("s16", "s16p"):
        return int(limit * 32767) / 32768.0
    return limit


def sample_truth(raw, printed, rate, ch, sample_fmt):
    """The silences of a decode (raw 32-bit float) to the sample: each edge
    one pass printed (six significant digits), moved to the frame where the
    audio turns silent (every channel below the threshold) or sounding."""
    frames_total = os.path.getsize(raw) // (ch * 4)
    limit = threshold_for(sample_fmt)

    def silent_flags(first, count):
        data = array.array("f", read_frames(raw, first, count, ch))
        return [all(-limit < data[i * ch + c] < limit for c in range(ch))
                for i in range(len(data) // ch)]

    span = int(0.004 * rate) + 2
    truth = []
    for a, b in printed:
        edges = []
        for value, turning_silent in ((a, True), (b, False)):
            centre = int(round(value * rate))
            if value <= 0.0 or centre >= frames_total:
                edges.append(min(value, frames_total / rate))
                continue
            first = max(0, centre - span)
            flags = silent_flags(first, 2 * span)
            found = None
            for i in range(1, len(flags)):
                if turning_silent and flags[i] and not flags[i - 1] and all(flags[i:]):
                    found = first + i
                elif not turning_silent and flags[i - 1] and not flags[i] and found is None:
                    found = first + i
            edges.append(found / rate if found is not None else value)
        truth.append((edges[0], edges[1]))
    return truth


# name, family, content, duration, rate, layout, extension, encoder arguments,
# extra ("offset" seconds, or "truncate" share of the bytes)
def matrix():
    m = []

    def add(name, family, content, duration, rate, layout, ext, enc, **extra):
        m.append(dict(name=name, family=family, content=content, duration=duration, rate=rate,
                      layout=layout, ext=ext, enc=enc, **extra))

    for fmt, rate, layout, content, dur in [
            ("s16", 48000, "stereo", "bursts", 240), ("s16", 16000, "mono", "speech", 180),
            ("s16", 8000, "mono", "bursts", 240), ("s16", 44100, "stereo", "speech", 300),
            ("s24", 96000, "stereo", "bursts", 240), ("s24", 48000, "5.1", "speech", 180),
            ("s24", 44100, "mono", "speech", 240),
            ("s32", 48000, "stereo", "bursts", 180), ("f32", 44100, "mono", "speech", 240),
            ("f32", 48000, "stereo", "bursts", 180), ("s16", 44100, "mono", "fades", 180)]:
        add("wav_%s_%d_%s_%s" % (fmt, rate, layout, content), "WAV pcm_" + fmt + "le", content,
            dur, rate, layout, "wav", ["-c:a", "pcm_%sle" % fmt])
    for level, bits, rate, layout, content, dur in [
            (0, 16, 44100, "stereo", "bursts", 240), (5, 16, 48000, "mono", "speech", 180),
            (8, 24, 96000, "stereo", "bursts", 240), (5, 24, 48000, "5.1", "bursts", 180),
            (8, 16, 8000, "mono", "speech", 240), (5, 16, 16000, "mono", "bursts", 300),
            (5, 16, 48000, "stereo", "fades", 180)]:
        fmt = ["-sample_fmt", "s16"] if bits == 16 else ["-sample_fmt", "s32", "-bits_per_raw_sample", "24"]
        add("flac_l%d_%d_%d_%s_%s" % (level, bits, rate, layout, content), "FLAC", content, dur, rate,
            layout, "flac", ["-c:a", "flac", "-compression_level", str(level)] + fmt)
    for pns, ext, rate, layout, content, br, dur in [
            (True, "mp4", 48000, "stereo", "bursts", "128k", 240),
            (True, "m4a", 44100, "mono", "speech", "64k", 240),
            (True, "m4a", 48000, "5.1", "bursts", "256k", 180),
            (True, "m4a", 16000, "mono", "speech", "32k", 180),
            (True, "m4a", 44100, "stereo", "speech", "192k", 300),
            (False, "m4a", 48000, "stereo", "bursts", "128k", 240),
            (False, "mp4", 44100, "mono", "speech", "64k", 240),
            (False, "m4a", 16000, "mono", "bursts", "32k", 180),
            (False, "m4a", 48000, "5.1", "speech", "256k", 180),
            (True, "m4a", 44100, "mono", "fades", "48k", 180),
            (True, "m4a", 48000, "stereo", "fades", "96k", 180),
            (False, "m4a", 44100, "mono", "fades", "48k", 180),
            (False, "m4a", 48000, "stereo", "fades", "96k", 180)]:
        add("aac_%s_%s_%d_%s_%s_%s" % ("pns" if pns else "nopns", ext, rate, layout, content, br),
            "AAC %s (PNS %s)" % ("MP4/M4A", "on" if pns else "off"), content, dur, rate, layout, ext,
            ["-c:a", "aac", "-b:a", br] + ([] if pns else ["-aac_pns", "0"]))
    for rate, layout, content, br, dur in [
            (48000, "stereo", "bursts", "96k", 240), (16000, "mono", "speech", "24k", 180),
            (48000, "mono", "speech", "32k", 240), (48000, "5.1", "bursts", "256k", 180),
            (44100, "stereo", "speech", "64k", 300), (48000, "stereo", "fades", "96k", 180),
            (16000, "mono", "fades", "24k", 180)]:
        add("opus_%d_%s_%s_%s" % (rate, layout, content, br), "Opus in Ogg", content, dur, rate,
            layout, "ogg", ["-c:a", "libopus", "-b:a", br])
    for rate, layout, content, br, dur in [
            (44100, "stereo", "bursts", "128k", 240), (48000, "mono", "speech", "64k", 180),
            (16000, "mono", "speech", "32k", 180), (44100, "stereo", "speech", "vbr", 240),
            (44100, "mono", "fades", "128k", 180)]:
        add("mp3_%d_%s_%s_%s" % (rate, layout, content, br), "MP3", content, dur, rate, layout, "mp3",
            ["-c:a", "libmp3lame"] + (["-q:a", "4"] if br == "vbr" else ["-b:a", br]))
    for rate, layout, content, dur in [(44100, "stereo", "bursts", 240), (48000, "mono", "speech", 180),
                                       (44100, "mono", "fades", 180)]:
        add("vorbis_%d_%s_%s" % (rate, layout, content), "Vorbis in Ogg", content, dur, rate, layout,
            "ogg", ["-c:a", "libvorbis", "-q:a", "4"])
    for rate, layout, content, fmt, dur in [(44100, "stereo", "bursts", "s16p", 240),
                                             (48000, "mono", "speech", "s32p", 180),
                                             (44100, "mono", "fades", "s16p", 180)]:
        add("alac_%d_%s_%s_%s" % (rate, layout, content, fmt), "ALAC in M4A", content, dur, rate,
            layout, "m4a", ["-c:a", "alac", "-sample_fmt", fmt])
    add("mkv_pcm_s16_48000_stereo", "PCM in Matroska", "bursts", 180, 48000, "stereo", "mkv",
        ["-c:a", "pcm_s16le"])
    add("mov_pcm_s16_48000_stereo", "PCM in MOV", "speech", 180, 48000, "stereo", "mov",
        ["-c:a", "pcm_s16le"])
    add("mov_pcm_s24_44100_mono", "PCM in MOV", "bursts", 180, 44100, "mono", "mov",
        ["-c:a", "pcm_s24le"])
    # Audio that starts late: the program keeps the single pass for these.
    add("late_mkv_pcm_s16_48000", "late start (MKV PCM, 2.5 s)", "bursts", 180, 48000, "stereo",
        "mkv", ["-c:a", "pcm_s16le", "-output_ts_offset", "2.5"], offset=2.5)
    add("late_m4a_aac_nopns_48000", "late start (M4A AAC, 1.5 s)", "bursts", 180, 48000, "stereo",
        "m4a", ["-c:a", "aac", "-aac_pns", "0", "-output_ts_offset", "1.5"], offset=1.5)
    # Files cut short: the header promises more than there is.
    for ext, enc, fam in [("wav", ["-c:a", "pcm_s16le"], "truncated WAV s16"),
                          ("flac", ["-c:a", "flac"], "truncated FLAC"),
                          ("ogg", ["-c:a", "libopus", "-b:a", "96k"], "truncated Opus")]:
        add("trunc_%s_48000_stereo" % ext, fam, "bursts", 240, 48000, "stereo", ext, enc,
            truncate=0.62)
    return m


# ------------------------------------------------------------- measurements

def stream_info(path):
    r = run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
             "stream=sample_rate,channels,sample_fmt", "-of", "json", path])
    s = json.loads(r.stdout)["streams"][0]
    return int(s["sample_rate"]), int(s["channels"]), s["sample_fmt"]


def decode_raw(path, out, seek=None, length=None):
    argv = ["ffmpeg", "-v", "error", "-nostdin", "-y"]
    if seek is not None:
        argv += ["-ss", repr(seek)]
    if length is not None:
        argv += ["-t", repr(length)]
    argv += ["-i", path, "-map", "0:a:0", "-c:a", "pcm_f32le", "-f", "f32le", out]
    r = run(argv)
    return r.returncode == 0


def read_frames(path, first, count, ch):
    with open(path, "rb") as f:
        f.seek(max(0, first) * ch * 4)
        data = f.read(count * ch * 4)
    return data


def compare_block(a_bytes, b_bytes):
    """Largest difference and number of differing samples."""
    n = min(len(a_bytes), len(b_bytes)) // 4 * 4
    worst, differ, chunk = 0.0, 0, 4 * 4096
    for at in range(0, n, chunk):
        x, y = a_bytes[at:min(n, at + chunk)], b_bytes[at:min(n, at + chunk)]
        if x == y:
            continue
        xa, ya = array.array("f", x), array.array("f", y)
        for p, q in zip(xa, ya):
            if p != q:
                differ += 1
                d = abs(p - q)
                if d > worst:
                    worst = d
    return worst, differ, n // 4


def best_lag(seeked, full_path, expect, rate, ch, span):
    """The lag (frames) of the seeked decode against the full one, by the
    least squared difference of channel 0 over a short block."""
    probe_at = int(MARGIN * rate)
    block = array.array("f", seeked[probe_at * ch * 4:(probe_at + 512) * ch * 4])[::ch]
    if len(block) < 512:
        return 0
    lo = expect + probe_at - span
    ref = array.array("f", read_frames(full_path, lo, 2 * span + 512, ch))[::ch]
    best, best_e = 0, None
    for lag in range(-span, span + 1):
        off = lag + span
        if off + 512 > len(ref):
            break
        e = 0.0
        for i in range(0, 512, 4):
            d = block[i] - ref[off + i]
            e += d * d
        if best_e is None or e < best_e:
            best, best_e = lag, e
    return best


def sample_exactness(path, full_raw, seek, rate, ch, work, tag):
    out = os.path.join(work, tag + ".seek.raw")
    if not decode_raw(path, out, seek, COMPARE_SEC):
        return {"seek": seek, "error": "decode failed"}
    with open(out, "rb") as f:
        seeked = f.read()
    os.remove(out)
    expect = int(round(seek * rate))
    frames = len(seeked) // (ch * 4)
    skip = int(MARGIN * rate)
    if frames <= skip:
        return {"seek": seek, "frames": frames, "error": "nothing decoded past the margin"}
    full_part = read_frames(full_raw, expect, frames, ch)
    whole_equal = seeked == full_part[:len(seeked)] and len(full_part) >= len(seeked)
    worst, differ, n = compare_block(seeked[skip * ch * 4:], full_part[skip * ch * 4:])
    lag = 0
    if differ and worst > 1e-3:
        # Is it misplaced rather than decoded differently?
        for cand in (1, -1, 2, -2):
            part = read_frames(full_raw, expect + cand, frames, ch)
            if compare_block(seeked[skip * ch * 4:], part[skip * ch * 4:])[1] == 0:
                lag = cand
                break
        else:
            lag = best_lag(seeked, full_raw, expect, rate, ch, int(0.15 * rate))
        if lag:
            part = read_frames(full_raw, expect + lag, frames, ch)
            moved = compare_block(seeked[skip * ch * 4:], part[skip * ch * 4:])
            # A lag counts only where it explains the difference.
            if moved[0] < 0.1 * worst:
                worst, differ, n = moved
            else:
                lag = 0
    return {"seek": seek, "frames": frames, "exact_from_seek": whole_equal,
            "lag": lag, "max_diff": worst, "differ": differ / n if n else 0.0,
            "exact": differ == 0 and lag == 0, "equal": worst <= 1e-6 and lag == 0}


def edge_errors(got, single, truth):
    """Per edge: |got - truth|, |single - truth|, |got - single| and half a
    printed unit of the single pass (seconds); None when the counts differ."""
    g, s, t = flat(got), flat(single), flat(truth)
    if not (len(g) == len(s) == len(t)):
        return None
    return [(abs(a - c), abs(b - c), abs(a - b), half_unit(b)) for a, b, c in zip(g, s, t)]


def edges_within(got, truth, single):
    """Every edge of `got` within 1 ms of the truth, and no further from it
    than the single pass (beyond the single pass's printed precision); a
    single pass whose count differs is no bound."""
    g, t, s = flat(got), flat(truth), flat(single)
    if len(g) != len(t):
        return False
    for i, (a, c) in enumerate(zip(g, t)):
        if abs(a - c) > 1e-3 + 1e-9:
            return False
        if len(s) == len(t) and abs(a - c) > abs(s[i] - c) + half_unit(s[i]) + 40e-6:
            return False
    return True


def truncate_file(path, share):
    size = os.path.getsize(path)
    with open(path, "r+b") as f:
        f.truncate(int(size * share))


def recording_ffmpeg(work):
    """An FFmpeg that notes its words in $SEEK_MATRIX_CALLS. Written once,
    before any thread starts children: a script still open for writing in
    one thread cannot be started by a child forked meanwhile."""
    wrapper = os.path.join(work, "ffmpeg-recording.sh")
    if not os.path.exists(wrapper):
        with open(wrapper + ".tmp", "w") as f:
            f.write("#!/bin/sh\necho \" $*\" >> \"$SEEK_MATRIX_CALLS\"\nexec '%s' \"$@\"\n"
                    % shutil.which("ffmpeg"))
        os.chmod(wrapper + ".tmp", 0o755)
        os.replace(wrapper + ".tmp", wrapper)
    return wrapper


def run_program(program, path, parallel, work, name):
    """The program's document (its edges) and its FFmpeg calls."""
    calls = os.path.join(work, name + ".calls")
    open(calls, "w").close()
    payload = {"ffmpegPath": recording_ffmpeg(work)}
    if parallel:
        payload["options"] = {"parallel": True}
    r = run([program, path, "--payload", json.dumps(payload)],
            env=dict(os.environ, SEEK_MATRIX_CALLS=calls))
    doc = json.loads(r.stdout.decode())
    with open(calls) as f:
        lines = f.read().splitlines()
    windowed = sum(1 for c in lines if " -ss " in " " + c or " -t " in " " + c)
    return [tuple(x) for x in doc.get("silenceRanges", [])], windowed


def measure(entry, work, children, program):
    name = entry["name"]
    path = os.path.join(work, name + "." + entry["ext"])
    pauses = pauses_for(entry["duration"], children, entry["content"] == "speech")
    src = make_source(work, name, entry["content"], entry["duration"], entry["rate"],
                      entry["layout"], pauses)
    if not os.path.exists(path):
        ffmpeg(["-i", src] + entry["enc"] + [path + ".tmp." + entry["ext"]])
        os.replace(path + ".tmp." + entry["ext"], path)
        if "truncate" in entry:
            truncate_file(path, entry["truncate"])
    probe = parse_probe(run(["ffmpeg", "-hide_banner", "-nostdin", "-i", path]).stderr.decode())
    duration = probe["duration"]
    row = {"name": name, "family": entry["family"], "probe": probe,
           "listed": bool(probe["format"] and probe["codecs"] and
                          (probe["format"], probe["codecs"][0]) in LISTED)}
    rate, ch, sample_fmt = stream_info(path)
    full = os.path.join(work, name + ".full.raw")
    decode_raw(path, full)
    decoded = os.path.getsize(full) / (rate * ch * 4)
    row["decoded_sec"] = decoded
    # Two truths. The source's: its silences to the sample (FFmpeg's times
    # count from the first sample, whatever the start, so a late start
    # moves nothing). The file's: the silences of one decode of the whole
    # file to the sample, what one pass would print with unlimited digits;
    # a lossy codec moves them from the source's by its smearing alone.
    src_raw = os.path.join(work, name + ".srcraw")
    decode_raw(src, src_raw)
    cut = decoded if "truncate" in entry else None
    r = run(detect_argv(src, None, cut))
    printed = silences_of_log(r.stderr.decode(errors="replace"), cut or entry["duration"])
    src_truth = sample_truth(src_raw, printed, entry["rate"], LAYOUTS[entry["layout"]], "flt")
    os.remove(src_raw)
    single = single_pass(path, duration)
    truth = sample_truth(full, single, rate, ch, sample_fmt)
    windows = plan_windows(duration, MIN_SILENCE, children)
    row["windows"] = len(windows)
    windowed = windowed_pass(path, windows, duration) if windows else single
    row["counts"] = {"windows": len(windowed), "single": len(single), "file": len(truth),
                     "source": len(src_truth)}
    row["codec_shift"] = edge_errors(single, single, src_truth)
    row["window_errors"] = edge_errors(windowed, single, truth)
    row["edges_ok"] = bool(windows) and edges_within(windowed, truth, single)
    seeks = [w["read_start"] for w in windows[1:]] + [37.123, whole_ms(duration * 0.61) + 0.0107]
    row["seeks"] = [sample_exactness(path, full, t, rate, ch, work, name) for t in seeks
                    if t + 1.0 < decoded]
    os.remove(full)
    if program:
        p_single, _ = run_program(program, path, False, work, name)
        p_par, n_win = run_program(program, path, True, work, name)
        row["program_windows"] = n_win
        # The program ends a silence that runs to the end of the file at the
        # duration the first look printed (the decode may run a little past).
        truth = [(min(a, duration), min(b, duration)) for a, b in truth]
        row["program_errors"] = edge_errors(p_par, p_par, truth)
        row["program_counts"] = (len(p_par), len(p_single), len(truth))
        row["program_ok"] = (edges_within(p_par, truth, p_single) if n_win
                             else p_par == p_single)
    return row


def ms(x):
    return "%.3f" % (x * 1000.0)


def summarise(rows, program):
    families = []
    for r in rows:
        if r["family"] not in families:
            families.append(r["family"])
    head = ["format", "probe: format / codec", "listed", "files", "seeks exact (equal to 1e-6)",
            "worst max abs diff", "worst share differing", "misplaced by (samples)",
            "codec shift ms", "win-file truth ms", "single-file truth ms", "win-single ms",
            "edges ok"]
    if program:
        head.append("program")
    head.append("verdict")
    lines = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    verdicts = {}
    for fam in families:
        fr = [r for r in rows if r["family"] == fam]
        seeks = [s for r in fr for s in r["seeks"] if "error" not in s]
        failed = sum(1 for r in fr for s in r["seeks"] if "error" in s)
        exact = sum(1 for s in seeks if s["exact"])
        equal = sum(1 for s in seeks if s["equal"])
        errs = [e for r in fr for e in (r["window_errors"] or [])]
        shifts = [e for r in fr for e in (r["codec_shift"] or [])]
        mismatched = [r for r in fr if r["counts"]["windows"] != r["counts"]["file"]]
        lags = sorted({s["lag"] for s in seeks if s["lag"]})
        ok = all(r["edges_ok"] for r in fr)
        verdict = "keep" if ok and equal == len(seeks) and not failed else "off"
        verdicts[fam] = verdict
        cells = [fam,
                 "; ".join(sorted({"%s / %s%s" % (r["probe"]["format"], ",".join(r["probe"]["codecs"]),
                                                  "" if not r["probe"]["start"] else
                                                  ", start %g" % r["probe"]["start"]) for r in fr})),
                 "/".join(sorted({"yes" if r["listed"] else "no" for r in fr})), str(len(fr)),
                 "%d (%d) of %d%s" % (exact, equal, len(seeks), ", %d failed" % failed if failed else ""),
                 "%.3g" % max([s["max_diff"] for s in seeks] or [0.0]),
                 "%.1f %%" % (100 * max([s["differ"] for s in seeks] or [0.0])),
                 ", ".join(str(x) for x in lags) or "-",
                 ms(max([e[0] for e in shifts] or [0.0])),
                 ms(max([e[0] for e in errs] or [0.0])) +
                 (" (count differs in %d)" % len(mismatched) if mismatched else ""),
                 ms(max([e[1] for e in errs] or [0.0])), ms(max([e[2] for e in errs] or [0.0])),
                 "yes" if ok else "no"]
        if program:
            pr = [r for r in fr if "program_ok" in r]
            cells.append("%s (windowed %s)" % (
                "ok" if all(r["program_ok"] for r in pr) else "FAIL",
                "/".join(str(r["program_windows"]) for r in pr)))
        cells.append(verdict)
        lines.append("| " + " | ".join(cells) + " |")
    return "\n".join(lines), verdicts


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--work", default="/tmp/seek_matrix")
    ap.add_argument("--jobs", type=int, default=max(1, (os.cpu_count() or 2) // 2))
    ap.add_argument("--children", type=int, default=16,
                    help="most windows per file (the program: the usable processors, at most 16)")
    ap.add_argument("--only", default="", help="only files whose name contains this")
    ap.add_argument("--program", help="also run this built program with and without parallel")
    ap.add_argument("--json", help="write every row here")
    args = ap.parse_args()
    for tool in ("ffmpeg", "ffprobe", "espeak-ng"):
        if not shutil.which(tool):
            sys.exit("%s not found" % tool)
    os.makedirs(args.work, exist_ok=True)
    entries = [e for e in matrix() if args.only in e["name"]]
    if args.program:
        recording_ffmpeg(args.work)
    began = time.time()
    rows = []
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        futures = {pool.submit(measure, e, args.work, args.children, args.program): e for e in entries}
        for fut in concurrent.futures.as_completed(futures):
            r = fut.result()
            rows.append(r)
            worst = max([e[0] for e in (r["window_errors"] or [])] or [0.0])
            print("%-44s windows %d  seeks exact %d/%d  win-truth %s ms%s%s" % (
                r["name"], r["windows"], sum(1 for s in r["seeks"] if s.get("exact")),
                len(r["seeks"]), ms(worst), "" if r["window_errors"] is not None
                else "  COUNTS %s" % (r["counts"],),
                "" if "program_ok" not in r else "  program %s (%d windowed calls)" % (
                    "ok" if r["program_ok"] else "FAIL", r["program_windows"])),
                file=sys.stderr, flush=True)
    order = {e["name"]: i for i, e in enumerate(entries)}
    rows.sort(key=lambda r: order[r["name"]])
    table, verdicts = summarise(rows, args.program)
    print(table)
    print()
    print("files: %d, %.0f s" % (len(rows), time.time() - began))
    if args.json:
        with open(args.json, "w") as f:
            json.dump(rows, f, indent=1)


if __name__ == "__main__":
    main()
