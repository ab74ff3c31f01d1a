#!/usr/bin/env python3
"""The parallel option against the real FFmpeg, on files with known pauses.

    seek_matrix_test.py PROGRAM

Three minutes of syllable-like noise bursts (or espeak-ng speech), cut by
pauses placed around every window edge a plan of two or three windows has
(90 s; 60 s and 120 s), are encoded in each listed format and as AAC with
perceptual noise substitution (FFmpeg's own encoder uses it by default).
The program runs each file without and with {"options": {"parallel": true}}.

The truth is one decode of the whole file, its silences found to the sample
(each edge FFmpeg's single pass prints, moved to the first frame that turns
silent or sounding). Where the program read the file in windows, every edge
of its document must lie within 1 ms of the truth and no further from it
than the single pass's (beyond the single pass's printed precision). Where
it kept the single pass, the two documents must be the same. The formats
of the exact-seek list must be read in windows.

Exits 0 when all hold, 1 on a failure, 77 when fewer than two processors
may be used (the program then never reads in windows).
"""
import array
import concurrent.futures
import json
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile

DURATION = 180.0
FADE_SEC = 0.12
THRESHOLD = 10.0 ** (-30.0 / 20.0)


def threshold_for(sample_fmt):
    """The level below which silencedetect counts a sample silent, on the
    float scale: on 16-bit samples it compares with the threshold made an
    integer of the 32767 scale (1036), which a sample of -1036 just misses."""
    if sample_fmt in ("s16", "s16p"):
        return int(THRESHOLD * 32767) / 32768.0
    return THRESHOLD
SPEECH = ("The committee met on Tuesday morning to discuss the budget, and the "
          "engineers presented measurements from the field: the pumps ran "
          "quietly, the valves held their pressure, and nobody expected the storm.")

# name, content, rate, channels, encoder arguments, must the program window it
CASES = [
    ("s16.wav", "bursts", 48000, 2, ["-c:a", "pcm_s16le"], True),
    ("s24.wav", "speech", 44100, 1, ["-c:a", "pcm_s24le"], True),
    ("level0.flac", "bursts", 44100, 2, ["-c:a", "flac", "-compression_level", "0"], True),
    ("s24.flac", "speech", 96000, 1,
     ["-c:a", "flac", "-sample_fmt", "s32", "-bits_per_raw_sample", "24"], True),
    ("stereo.ogg", "bursts", 48000, 2, ["-c:a", "libopus", "-b:a", "96k"], True),
    ("speech.ogg", "speech", 16000, 1, ["-c:a", "libopus", "-b:a", "24k"], True),
    # Noise substitution: the decoder's noise depends on where it started.
    ("pns.m4a", "bursts", 44100, 1, ["-c:a", "aac", "-b:a", "48k"], None),
    ("pns_stereo.m4a", "bursts", 48000, 2, ["-c:a", "aac", "-b:a", "96k"], None),
]
LOSSLESS = (".wav", ".flac")


def pauses():
    """Around each edge s of the plans: one pause ending just after the
    read start (s - 0.9), one starting just before the trusted start
    (s - 0.4), one across s; more between; one at each end."""
    result = [(0.0, 0.6)]
    for s in (60.0, 90.0, 120.0):
        result += [(s - 1.3, s - 0.85), (s - 0.42, s - 0.05), (s - 0.02, s + 0.4),
                   (s + 3.0, s + 3.5)]
    lengths = [0.35, 0.5, 0.8, 1.2, 0.4, 2.0]
    t, i = 3.0, 0
    while t < DURATION - 4.0:
        a, b = t, t + lengths[i % len(lengths)]
        if all(b + 1.5 < p[0] or a - 1.5 > p[1] for p in result):
            result.append((a, b))
        t += 6.1 + 0.7 * (i % 3)
        i += 1
    return sorted(result + [(DURATION - 1.2, DURATION)])


def ffmpeg(args, cwd):
    r = subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-y"] + args, cwd=cwd,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if r.returncode != 0:
        raise RuntimeError("ffmpeg %s: %s" % (" ".join(args), r.stderr.decode()[-500:]))


def make(case, work, speech):
    name, content, rate, ch, enc, _ = case
    frame_on = array.array("f", [1.0] * ch).tobytes()
    frame_off = array.array("f", [0.0] * ch).tobytes()
    fade = int(FADE_SEC * rate)
    gate = os.path.join(work, name + ".gate")
    with open(gate, "wb") as f:
        at = 0
        for a, b in pauses():
            na, nb = math.ceil(a * rate - 1e-9), math.ceil(b * rate - 1e-9)
            if na - at > 4 * fade:
                # The sound dies away into the pause: where it crosses the
                # threshold depends on every sample of its last 120 ms.
                f.write(frame_on * (na - at - fade))
                f.write(array.array("f", [1.0 - (k + 1) / fade for k in range(fade)
                                          for _ in range(ch)]).tobytes())
            else:
                f.write(frame_on * (na - at))
            f.write(frame_off * (nb - na))
            at = nb
        f.write(frame_on * (int(DURATION * rate) - at))
    layout = "mono" if ch == 1 else "stereo"
    if content == "bursts":
        # Noise under a 4 Hz envelope, each channel its own.
        sources = []
        for c in range(ch):
            sources += ["-f", "lavfi", "-i",
                        "anoisesrc=c=white:a=0.5:r=%d:d=%r:s=%d" % (rate, DURATION, 7 + c)]
        mix = "".join("[%d]" % c for c in range(ch)) + (
            "amerge=inputs=2," if ch == 2 else "") + "tremolo=f=3.7:d=0.8[c]"
        gate_input = ch
    else:
        sources = ["-stream_loop", "-1", "-i", speech]
        mix = "[0]aresample=%d,pan=%s[c]" % (
            rate, "mono|c0=c0" if ch == 1 else "stereo|c0=c0|c1=0.8*c0")
        gate_input = 1
    ffmpeg(sources + ["-f", "f32le", "-ar", str(rate), "-ac", str(ch), "-channel_layout", layout,
                      "-i", gate, "-filter_complex",
                      "%s;[c][%d]amultiply,aformat=sample_fmts=flt" % (mix, gate_input),
                      "-t", repr(DURATION)] + enc + [name], work)
    os.remove(gate)
    return os.path.join(work, name)


def single_pass_log(path):
    r = subprocess.run(["ffmpeg", "-hide_banner", "-nostdin", "-i", path, "-af",
                        "silencedetect=noise=-30.0dB:d=0.3", "-f", "null", "-"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    return r.stderr.decode(errors="replace")


def truth_of(path, work):
    """The silences of one decode of the whole file, to the sample."""
    printed, start = [], None
    for kind, value in re.findall(r"silence_(start|end): (-?[\d.]+)", single_pass_log(path)):
        if kind == "start":
            start = float(value)
        elif start is not None:
            printed.append((start, float(value)))
            start = None
    probe = json.loads(subprocess.run(
        ["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
         "stream=sample_rate,channels,sample_fmt", "-of", "json", path],
        stdout=subprocess.PIPE).stdout)["streams"][0]
    rate, ch = int(probe["sample_rate"]), int(probe["channels"])
    limit = threshold_for(probe["sample_fmt"])
    raw = path + ".raw"
    ffmpeg(["-i", path, "-map", "0:a:0", "-f", "f32le", raw], work)
    frames = os.path.getsize(raw) // (4 * ch)
    if start is not None:
        printed.append((start, frames / rate))
    span = int(0.004 * rate) + 2
    edges = []
    with open(raw, "rb") as f:
        for a, b in printed:
            for value, to_silence in ((a, True), (b, False)):
                first = max(0, round(value * rate) - span)
                if value <= 0.0 or first + 2 * span >= frames:
                    edges.append(min(value, frames / rate))
                    continue
                f.seek(first * ch * 4)
                data = array.array("f", f.read(2 * span * ch * 4))
                silent = [all(-limit < data[i * ch + c] < limit for c in range(ch))
                          for i in range(len(data) // ch)]
                found = None
                for i in range(1, len(silent)):
                    if to_silence and silent[i] and not silent[i - 1] and all(silent[i:]):
                        found = i
                    elif not to_silence and silent[i - 1] and not silent[i] and found is None:
                        found = i
                edges.append((first + found) / rate if found is not None else value)
    os.remove(raw)
    return edges


def run_program(program, path, parallel, work):
    """The document's edges, its text without them, and the number of
    FFmpeg calls that read a window."""
    calls = path + ".calls"
    open(calls, "w").close()
    payload = {"ffmpegPath": os.path.join(work, "ffmpeg")}
    if parallel:
        payload["options"] = {"parallel": True}
    r = subprocess.run([program, path, "--payload", json.dumps(payload)], cwd=work,
                       env=dict(os.environ, SEEK_MATRIX_CALLS=calls),
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    doc = json.loads(r.stdout.decode())
    with open(calls) as f:
        windowed = sum(1 for line in f if " -ss " in line or " -t " in line)
    edges = [x for pair in doc.get("silenceRanges", []) for x in pair]
    return doc, edges, windowed


def half_unit(x):
    # Six significant digits: half a unit of the last.
    return 0.5 * 10.0 ** (math.floor(math.log10(max(abs(x), 1e-3))) - 5)


def check(case, program, work, speech):
    name, content, rate, _, _, must_window = case
    path = make(case, work, speech)
    truth = truth_of(path, work)
    problems = []
    if content == "bursts" and name.endswith(LOSSLESS):
        # The fixture itself: its silences are the pauses, each start in the
        # fade before it, each end within a millisecond after it.
        nominal = [x for p in pauses() for x in p]
        if len(truth) != len(nominal) or any(
                not (b - FADE_SEC <= a <= b + 1e-3) for a, b in zip(truth, nominal)):
            problems.append("the file's silences are not its pauses")
    single_doc, single, _ = run_program(program, path, False, work)
    doc, got, windowed = run_program(program, path, True, work)
    # The document ends a silence that runs to the end of the file at the
    # duration of the first look.
    end = doc["analysisRange"]["durationSeconds"]
    truth = [min(x, end) for x in truth]
    if must_window and not windowed:
        problems.append("kept the single pass")
    if not windowed:
        if doc != single_doc:
            problems.append("single-pass document differs without windows")
        return name, windowed, 0.0, problems
    if len(got) != len(truth):
        problems.append("%d edges, the truth has %d" % (len(got), len(truth)))
        return name, windowed, float("inf"), problems
    worst = 0.0
    for i, (g, t) in enumerate(zip(got, truth)):
        worst = max(worst, abs(g - t))
        if abs(g - t) > 1e-3 + 1e-9:
            problems.append("edge %d at %.6f, the truth %.6f" % (i, g, t))
        elif len(single) == len(truth) and abs(g - t) > abs(single[i] - t) + half_unit(single[i]) + 40e-6:
            problems.append("edge %d at %.6f, further from the truth %.6f than one pass's %.6f"
                            % (i, g, t, single[i]))
    return name, windowed, worst, problems


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: seek_matrix_test.py PROGRAM")
    program = os.path.abspath(sys.argv[1])
    usable = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    if (usable or 1) < 2:
        print("skipped: one usable processor, the program never reads in windows")
        return 77
    for tool in ("ffmpeg", "ffprobe", "espeak-ng"):
        if not shutil.which(tool):
            print("%s not found" % tool)
            return 1
    work = tempfile.mkdtemp(prefix="seek_matrix_test.")
    try:
        # The FFmpeg the program is given notes its words in the file of
        # the run. Written before any thread starts children: a script still
        # open for writing in one thread cannot be started by a child that
        # another forked meanwhile.
        with open(os.path.join(work, "ffmpeg"), "w") as f:
            f.write("#!/bin/sh\necho \" $*\" >> \"$SEEK_MATRIX_CALLS\"\nexec '%s' \"$@\"\n"
                    % shutil.which("ffmpeg"))
        os.chmod(os.path.join(work, "ffmpeg"), 0o755)
        speech = os.path.join(work, "speech.wav")
        subprocess.run(["espeak-ng", "-w", speech, SPEECH], check=True)
        failed = 0
        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            for name, windowed, worst, problems in pool.map(
                    lambda c: check(c, program, work, speech), CASES):
                print("%-15s %s, worst edge %.3f ms from the truth%s" % (
                    name, "%d windows" % windowed if windowed else "single pass",
                    worst * 1000.0, "" if problems else ": ok"))
                for p in problems[:5]:
                    print("  FAIL", p)
                if len(problems) > 5:
                    print("  ... %d more" % (len(problems) - 5))
                failed += bool(problems)
        print("%d of %d files failed" % (failed, len(CASES)))
        return 1 if failed else 0
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    sys.exit(main())
