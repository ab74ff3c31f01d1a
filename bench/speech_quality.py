#!/usr/bin/env python3
"""How well each way of choosing the threshold finds the pauses of real
speech in hard conditions, beside two voice activity detectors.

The speech is real: the recorded prompts of Debian's asterisk-core-sounds
packages (G.722, 16 kHz), four speakers: en_US_f_Allison, fr_CA_f_June,
it_IT_m_Carlo and ru_RU_f_IvrvoiceRU, about 20 minutes of read sentences
each. The script installs the four -g722 packages with apt-get when they are
missing (scripts/install_deps.sh bench installs everything it needs).

A scene is one speaker's prompts, one after the other, trimmed to their
audible part and joined by pauses of 0.5 to 3 s or by in-sentence gaps of
0.08 to 0.32 s, at -24 dBFS RMS. Each scene is heard in ten conditions, and
each condition at clean, 20, 10, 5 and 0 dB SNR (the speech's RMS over its
speech frames against the noise's RMS over the whole scene):

  babble     five other voices talking at once (other speakers' prompts)
  music      a bed of chords and arpeggios synthesized with sox
  reverb     the speech in a room with RT60 of about 1 s (sox reverb
             40 50 100: 0.97 s from the decay of an impulse), room tone
  near/far   the speaker turns away: runs of prompts 15 to 18 dB lower, fan;
             here the far speech alone sets the SNR (the near speech lies
             15 to 18 dB higher)
  breaths    an inhale before each pause's end and mouth clicks inside the
             pauses (at fixed levels below the speech), room tone
  traffic    low rumble of passing cars, rising and falling
  typing     key clicks in bursts over a fan
  telephone  babble, then 300-3400 Hz and 8 kHz
  mp3        the music bed, then MP3 at 24 kbit/s
  opus       a fan, then Opus at 12 kbit/s

Truth. Every prompt is cut into 10 ms frames; a frame is speech when its
RMS lies within 35 dB of the prompt's loudest frame and at least 12 dB above
the prompt's own noise floor (its 10th percentile frame). The truth comes
from this clean speech track alone, so a reverberation tail, a breath or a
click is never speech. A pause is a run of non-speech frames of at least
0.5 s between the first and the last speech frame (gaps inside a prompt
count too).

The voices (a second set, --set voices): whole utterances, nothing trimmed,
so that every word keeps the decay it ends in. Sentences of the GPL's text
(/usr/share/common-licenses/GPL-3) spoken by flite's slt, awb and rms,
festival's HTS slt and espeak-ng's en-us, and the Allison prompts whole;
three in five synthetic utterances end trailing off (the last word's sound
sinking from 26 to 44 dB under the loudest frame over 0.15 to 0.55 s,
unevenly), as voice actors let words fade. Joined by gaps of 0.15 to 3 s,
the same conditions and levels. Their truth, from each dry utterance: speech
is every 10 ms frame from the utterance's first to its last frame within
38 dB of its loudest 10 ms (its inner gaps of 150 ms or more are neutral);
its core is the speech within 25 dB of the loudest; the pauses are what lies
between utterances (and before the first and after the last); a pause of at
least 0.5 s is found when reported silences cover 0.1 s of it. The recorded
sample ../shared/quality-sample (FLAC with its truth in JSON) is scored the
same way when the folder is there (--sample DIR).

Scores, for every method the same, on its reported silences (the program's
silenceRanges; for the detectors the gaps between their speech segments of
at least 350 ms, shrunk by the auto-tune's paddings: 220 ms after speech,
120 ms before it, as the program itself does):

  found  the share of the pauses that are found: for the prompts, a pause
         [a, b] is found when reported silences cover at least half of
         [a + 0.22, b - 0.12], the part of it that the paddings leave to be
         cut (for the voices see above)
  cut    the speech frames that reported silences cover, in milliseconds
         per minute of scene; core cut the same for the core frames (within
         25 dB of the prompt's or utterance's loudest frame)

Methods: the program with {"autoTune": true}, with "autoTuneMethod" "noise"
and "speech" (a method the program does not know runs the default one),
the best fixed threshold for each file chosen knowing the answer (plain
silencedetect runs of the program with minSilenceMs 350 and the paddings
above, thresholds -80 to -10 dB in 1 dB steps, bisected: the one finding the
most pauses with at most 20 ms/min cut), and the peers: node-vad 1.1.4 (WebRTC VAD, mode 3) and
@ricky0123/vad-node 0.0.3 (Silero, on onnxruntime-node 1.16.3), installed
from bench/vad/package-lock.json into bench/vad/node_modules (npm ci) and
run by bench/vad/run_vad.js on the scene decoded to 16 kHz by FFmpeg.

Also prints, for each program method and level, how many files fell back
because speech and noise did not separate (the document's warning "Speech
and noise could not be told apart; pauses may be missed") and what those
files cut, pooled and the worst one; and, for each program method, the CPU time of the program and its
FFmpeg runs per minute of audio (getrusage of the children, median over the
files), and the same for the peers' Node processes (model loading
included, once per five files).

Usage: bench/speech_quality.py [--program build/bench/quenfold-silence]
           [--quick] [--set prompts|voices|both] [--scenes 2]
           [--minutes 1.0] [--methods speech,noise,...] [--conditions ...]
           [--levels clean,20,...] [--voices ...] [--sample DIR]
           [--jobs 4] [--keep DIR] [--json FILE]
For iterating on the speech method, a cheap run:
  bench/speech_quality.py --set voices --scenes 1 --methods speech
The program is built when missing: cmake -S . -B build/bench -G Ninja
-DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=Release && ninja -C build/bench
"""

import argparse
import hashlib
import json
import math
import multiprocessing
import os
import pickle
import random
import re
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import warnings
import wave

with warnings.catch_warnings():
    # audioop does the sample arithmetic at C speed without numpy; it is
    # there up to Python 3.12 (Debian 12 has 3.11).
    warnings.simplefilter("ignore", DeprecationWarning)
    import audioop

RATE = 16000
FRAME = RATE // 100  # 10 ms
SOUNDS = "/usr/share/asterisk/sounds"
SPEAKERS = [
    ("en_US_f_Allison", "asterisk-core-sounds-en-g722"),
    ("fr_CA_f_June", "asterisk-core-sounds-fr-g722"),
    ("it_IT_m_Carlo", "asterisk-core-sounds-it-g722"),
    ("ru_RU_f_IvrvoiceRU", "asterisk-core-sounds-ru-g722"),
]
# The voices: whole utterances, their own decays kept. Four synthetic
# voices from Debian's flite, festival and espeak-ng packages (flite's slt,
# awb and rms are cluster-unit voices built from recorded speakers, with
# their breathy releases; festival's HTS slt is smoother; espeak-ng's
# formant voice ends more abruptly), and the Allison prompts whole, with the
# studio's own lead-in and tail.
VOICE_ENGINES = {
    "flite slt": ("flite", "slt"),
    "flite awb": ("flite", "awb"),
    "flite rms": ("flite", "rms"),
    "festival hts slt": ("festival", "voice_cmu_us_slt_arctic_hts"),
    "espeak-ng en-us": ("espeak", "en-us"),
    "Allison whole": ("recorded", "en_US_f_Allison"),
}
VOICES = list(VOICE_ENGINES)
VOICE_PACKAGES = ["flite", "festival", "festvox-us-slt-hts", "espeak-ng"]
LICENSE_TEXT = "/usr/share/common-licenses/GPL-3"
VOICE_GAPS = [0.15, 0.25, 0.35, 0.4, 0.45, 0.5, 0.6, 0.8, 1.0, 1.5, 2.0, 3.0]
TRAIL_OFF_SHARE = 0.6  # of the synthetic utterances
SPEECH_RANGE_DB = 38.0  # a voice's speech reaches this far below its loudest
CORE_DB = -25.0  # the core of the speech: within 25 dB of the loudest
NEUTRAL_GAP = 0.15  # an utterance's inner gap this long is neither
FOUND_COVER = 0.1  # s of a pause that reported silences must cover
SETS = ["prompts", "voices"]
PAUSES = [0.5, 0.6, 0.7, 0.8, 1.0, 1.2, 1.5, 2.0, 2.5, 3.0]
GAPS = [0.08, 0.12, 0.18, 0.25, 0.32]
SPEECH_DB = -24.0
LEVELS = [None, 20, 10, 5, 0]  # None: clean
MIN_PAUSE = 0.5
MIN_SILENCE = 0.35
OUT_PAD, IN_PAD = 0.22, 0.12  # after speech, before speech
MAX_CUT = 20.0  # ms per minute, for the best fixed threshold
SWEEP = list(range(-80, -9))  # dB, bisected

# name, speech treatment, noise, coding
CONDITIONS = [
    ("babble", None, "babble", None),
    ("music", None, "music", None),
    ("reverb", "reverb", "room", None),
    ("near/far", "nearfar", "fan", None),
    ("breaths", "breaths", "room", None),
    ("traffic", None, "traffic", None),
    ("typing", None, "typing", None),
    ("telephone", None, "babble", "telephone"),
    ("mp3", None, "music", "mp3"),
    ("opus", None, "fan", "opus"),
]

PROGRAM_METHODS = [
    ("autoTune", {"autoTune": True}),
    ("noise", {"autoTune": True, "autoTuneMethod": "noise"}),
    ("speech", {"autoTune": True, "autoTuneMethod": "speech"}),
]
PEERS = ["webrtc", "silero"]
ORACLE = "best fixed"
METHOD_NAMES = [m for m, _ in PROGRAM_METHODS] + [ORACLE] + PEERS
LABELS = {
    "autoTune": "autoTune (default)",
    "noise": "autoTune \"noise\"",
    "speech": "autoTune \"speech\"",
    ORACLE: f"best fixed threshold (<= {MAX_CUT:g} ms/min)",
    "webrtc": "node-vad 1.1.4 (WebRTC, mode 3)",
    "silero": "vad-node 0.0.3 (Silero)",
}

HERE = os.path.dirname(os.path.abspath(__file__))
VAD_DIR = os.path.join(HERE, "vad")


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, capture_output=True, **kw)


def child_cpu():
    ru = resource.getrusage(resource.RUSAGE_CHILDREN)
    return ru.ru_utime + ru.ru_stime


# ---------------------------------------------------------------- setup


def ensure_packages(names):
    missing = [n for n in names
               if subprocess.run(["dpkg-query", "-W", "-f=${Status}", n],
                                 capture_output=True).stdout.decode()
               .find("install ok installed") < 0]
    if not missing:
        return
    sudo = [] if os.geteuid() == 0 else ["sudo"]
    print(f"installing: {' '.join(missing)}", file=sys.stderr)
    subprocess.run(sudo + ["apt-get", "update", "-q"], check=True)
    subprocess.run(sudo + ["env", "DEBIAN_FRONTEND=noninteractive", "apt-get",
                           "install", "-y", "-q", "--no-install-recommends"]
                   + missing, check=True)


def ensure_program(program, default):
    if os.path.exists(program):
        return
    if os.path.abspath(program) != os.path.abspath(default):
        sys.exit(f"{program} does not exist")
    root = os.path.dirname(HERE)
    print("building the program in build/bench", file=sys.stderr)
    subprocess.run(["cmake", "-S", root, "-B",
                    os.path.join(root, "build", "bench"), "-G", "Ninja",
                    "-DBUILD_TESTING=OFF", "-DCMAKE_BUILD_TYPE=Release"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["ninja", "-C", os.path.join(root, "build", "bench")],
                   check=True, stdout=subprocess.DEVNULL)


def ensure_peers():
    """Installs the locked peers; gives the ones that load, with why not."""
    if not os.path.isdir(os.path.join(VAD_DIR, "node_modules")):
        if shutil.which("npm") is None:
            return {p: "npm is missing" for p in PEERS}
        r = subprocess.run(["npm", "ci", "--no-audit", "--no-fund"],
                           cwd=VAD_DIR, capture_output=True)
        if r.returncode:
            print(r.stderr.decode()[-2000:], file=sys.stderr)
    failures = {}
    probe = tempfile.NamedTemporaryFile(suffix=".raw", delete=False)
    probe.write(bytes(2 * RATE))
    probe.close()
    for peer in PEERS:
        r = subprocess.run(["node", os.path.join(VAD_DIR, "run_vad.js"), peer,
                            probe.name], capture_output=True)
        if r.returncode:
            failures[peer] = r.stderr.decode().strip().splitlines()[-1:]
    os.unlink(probe.name)
    return failures


# ---------------------------------------------------------------- audio


def write_wav(path, pcm, rate=RATE):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(pcm)


def read_wav(path):
    with wave.open(path, "rb") as w:
        assert w.getsampwidth() == 2 and w.getnchannels() == 1
        return w.readframes(w.getnframes())


def decode(path, rate=RATE):
    return run(["ffmpeg", "-v", "error", "-nostdin", "-i", path, "-ac", "1",
                "-ar", str(rate), "-f", "s16le", "-"]).stdout


def sox_synth(args, seconds):
    """sox -n ... synth, repeatable, as 16-bit mono bytes of `seconds`."""
    out = run(["sox", "-R", "-n", "-r", str(RATE), "-b", "16", "-c", "1",
               "-t", "raw", "-e", "signed", "-"] + args).stdout
    return fit(out, int(seconds * RATE))


def fit(pcm, n):
    """pcm repeated or cut to n samples."""
    if not pcm:
        return bytes(2 * n)
    while len(pcm) < 2 * n:
        pcm += pcm
    return pcm[:2 * n]


def frame_rms(pcm):
    return [audioop.rms(pcm[i:i + 2 * FRAME], 2)
            for i in range(0, len(pcm) - 2 * FRAME + 1, 2 * FRAME)]


def rms_over(pcm, frames):
    """RMS over the listed 10 ms frames."""
    total = 0.0
    for f in frames:
        r = audioop.rms(pcm[2 * f * FRAME:2 * (f + 1) * FRAME], 2)
        total += r * r
    return math.sqrt(total / max(1, len(frames)))


def scaled(pcm, gain):
    return audioop.mul(pcm, 2, gain)


def add(a, b):
    return audioop.add(a, b, 2)  # clips at full scale


def db(x):
    return 10 ** (x / 20)


def place(track, pcm, at):
    """Adds pcm into the bytearray track at sample `at` (clipped)."""
    a = 2 * at
    b = min(len(track), a + len(pcm))
    if b > a:
        track[a:b] = add(bytes(track[a:b]), pcm[:b - a])


# ---------------------------------------------------------------- speech


def utterances(speaker):
    """The speaker's prompts of at least 1 s (G.722 is 8000 bytes a second)."""
    root = os.path.join(SOUNDS, speaker)
    found = []
    for d, _, files in os.walk(root):
        if os.path.basename(d) == "silence":
            continue
        for f in files:
            p = os.path.join(d, f)
            if f.endswith(".g722") and os.path.getsize(p) >= 8000:
                found.append(p)
    return sorted(found)


def prompt(cache, path):
    """The prompt trimmed to its speech, with its 10 ms speech mask and its
    core mask (the speech frames within CORE_DB of the loudest)."""
    key = os.path.join(cache, path.replace("/", "_") + ".pkl")
    if os.path.exists(key):
        with open(key, "rb") as f:
            return pickle.load(f)
    pcm = decode(path)
    levels = frame_rms(pcm)
    loud = max(levels)
    floor = sorted(levels)[len(levels) // 10]
    threshold = max(loud * db(-35), floor * db(12), 1)
    mask = [1 if r >= threshold else 0 for r in levels]
    first = mask.index(1)
    last = len(mask) - 1 - mask[::-1].index(1)
    # Two frames of margin keep the onsets and fades whole.
    a, b = max(0, first - 2), min(len(mask), last + 3)
    core = [1 if m and r >= loud * db(CORE_DB) else 0
            for m, r in zip(mask, levels)]
    result = (pcm[2 * a * FRAME:2 * b * FRAME], mask[a:b], core[a:b])
    tmp = f"{key}.{os.getpid()}"
    with open(tmp, "wb") as f:
        pickle.dump(result, f)
    os.replace(tmp, key)
    return result


def make_track(cache, speaker, index, minutes):
    """One speaker's scene of trimmed prompts: the pcm, its truth (the
    prompts' rule), the prompt spans in samples."""
    rng = random.Random(f"{speaker}/{index}")
    pool = utterances(speaker)
    rng.shuffle(pool)
    pcm = bytearray(2 * RATE)  # 1 s before the first prompt
    mask = [0] * (RATE // FRAME)
    core = list(mask)
    spans = []
    for path in pool:
        u, m, c = prompt(cache, path)
        spans.append((len(pcm) // 2, len(pcm) // 2 + len(u) // 2))
        pcm += u
        mask += m
        core += c
        if len(pcm) >= 2 * minutes * 60 * RATE:
            break
        gap = (rng.choice(PAUSES) if rng.random() < 0.65 else rng.choice(GAPS))
        pcm += bytes(2 * FRAME * round(gap * 100))
        mask += [0] * round(gap * 100)
        core += [0] * round(gap * 100)
    pcm += bytes(2 * RATE)
    mask += [0] * (RATE // FRAME)
    core += [0] * (RATE // FRAME)
    speech = [i for i, v in enumerate(mask) if v]
    pcm = scaled(bytes(pcm), 32768 * db(SPEECH_DB) / rms_over(bytes(pcm), speech))
    truth = {"rule": "prompts", "pauses": pauses_of(mask),
             "speech": speech_runs(mask), "core": speech_runs(core)}
    return pcm, truth, spans, speech


# ---------------------------------------------------------------- voices


def sentences():
    """Short sentences to speak: the clauses of 3 to 14 plain words of the
    GPL's text, which every Debian system has."""
    with open(LICENSE_TEXT, encoding="utf-8") as f:
        text = " ".join(f.read().split())
    out = []
    for clause in re.split(r"[.;:?!]", text):
        words = [w.strip(",()\"'") for w in clause.split()]
        if 3 <= len(words) <= 14 and all(w.isalpha() for w in words):
            out.append(" ".join(words))
    return out


def synthesize(cache, voice, text):
    """The voice speaking text, whole (its own lead-in, release and tail
    kept), as 16 kHz mono bytes; cached."""
    key = os.path.join(cache, "tts_" + hashlib.sha1(
        f"{voice}|{text}".encode()).hexdigest() + ".raw")
    if os.path.exists(key):
        with open(key, "rb") as f:
            return f.read()
    kind, arg = VOICE_ENGINES[voice]
    wav = f"{key}.{os.getpid()}.wav"
    if kind == "flite":
        run(["flite", "-voice", arg, "-t", text, "-o", wav])
    elif kind == "festival":
        run(["text2wave", "-eval", f"({arg})", "-o", wav],
            input=text.encode())
    else:
        run(["espeak-ng", "-v", arg, "-w", wav, text])
    pcm = decode(wav)
    os.unlink(wav)
    with open(f"{key}.{os.getpid()}", "wb") as f:
        f.write(pcm)
    os.replace(f"{key}.{os.getpid()}", key)
    return pcm


def trail_off(pcm, rng):
    """The speaker letting the last word fade, as voice actors do: the
    word's final 120 ms of sound (played forward and back, so it runs on
    without a seam) sinks from 26 to 44 dB under the utterance's loudest
    frame over 0.15 to 0.55 s, unevenly (about 1.5 dB of jitter from one
    10 ms frame to the next); what the voice had after it stays 44 dB
    down."""
    levels = frame_rms(pcm)
    loud = max(levels)
    end = max(i for i, r in enumerate(levels) if r >= loud * db(-26)) + 1
    start = max(0, end - 12)
    piece = pcm[2 * FRAME * start:2 * FRAME * end]
    back = b"".join(piece[i:i + 2] for i in range(len(piece) - 2, -1, -2))
    frames = round(rng.uniform(0.15, 0.55) * 100)
    source = fit(piece + back, frames * FRAME)
    tail = bytearray()
    step = FRAME // 10  # the gain moves every millisecond
    level = None
    for f in range(frames):
        chunk = source[2 * FRAME * f:2 * FRAME * (f + 1)]
        target = loud * db(-26 - 18 * f / frames + rng.gauss(0, 1.5))
        gain = target / max(1, audioop.rms(chunk, 2))
        last = gain if level is None else level
        for k in range(10):
            g = last + (gain - last) * (k + 1) / 10
            tail += scaled(chunk[2 * step * k:2 * step * (k + 1)], g)
        level = gain
    rest = scaled(pcm[2 * FRAME * end:], db(-18))
    return pcm[:2 * FRAME * end] + bytes(tail) + rest


def utterance_truth(pcm):
    """One utterance's frames: speech (from its first to its last frame
    within SPEECH_RANGE_DB of its loudest, without its inner gaps of
    NEUTRAL_GAP or more), core (speech within CORE_DB of the loudest),
    neutral (those inner gaps)."""
    levels = frame_rms(pcm)
    loud = max(levels)
    near = [r >= loud * db(-SPEECH_RANGE_DB) for r in levels]
    first = near.index(True)
    last = len(near) - 1 - near[::-1].index(True)
    speech = [0] * len(levels)
    neutral = [0] * len(levels)
    i = first
    while i <= last:
        j = i
        while j <= last and not near[j]:
            j += 1
        if j > i:  # a run of quiet frames inside the utterance
            target = neutral if (j - i) / 100 >= NEUTRAL_GAP - 1e-9 else speech
            for k in range(i, j):
                target[k] = 1
            i = j
        else:
            speech[i] = 1
            i += 1
    core = [1 if s and r >= loud * db(CORE_DB) else 0
            for s, r in zip(speech, levels)]
    return speech, core, neutral


def make_voice_track(cache, voice, index, minutes):
    """One voice's scene of whole utterances, nothing trimmed, joined by
    pauses; speech at SPEECH_DB RMS. The truth (the voices' rule) is taken
    from each dry utterance."""
    rng = random.Random(f"{voice}/{index}")
    if VOICE_ENGINES[voice][0] == "recorded":
        pool = utterances(VOICE_ENGINES[voice][1])
    else:
        pool = sentences()
    rng.shuffle(pool)
    pcm = bytearray(2 * RATE)
    frames = RATE // FRAME
    mask, core, neutral = [0] * frames, [0] * frames, [0] * frames
    spans, extents = [], []
    for item in pool:
        if VOICE_ENGINES[voice][0] == "recorded":
            u = decode(item)
        else:
            u = synthesize(cache, voice, item)
            if rng.random() < TRAIL_OFF_SHARE:
                u = trail_off(u, rng)
        u = u[:2 * FRAME * (len(u) // (2 * FRAME))]
        if len(u) < 2 * RATE // 2:
            continue
        m, c, n = utterance_truth(u)
        at = len(pcm) // (2 * FRAME)
        spans.append((len(pcm) // 2, len(pcm) // 2 + len(u) // 2))
        on = [i for i, v in enumerate(m) if v]
        extents.append((at + on[0], at + on[-1] + 1))
        pcm += u
        mask += m
        core += c
        neutral += n
        if len(pcm) >= 2 * minutes * 60 * RATE:
            break
        gap = rng.choice(VOICE_GAPS)
        pcm += bytes(2 * FRAME * round(gap * 100))
        for t in (mask, core, neutral):
            t += [0] * round(gap * 100)
    pcm += bytes(2 * RATE)
    for t in (mask, core, neutral):
        t += [0] * frames
    speech = [i for i, v in enumerate(mask) if v]
    pcm = scaled(bytes(pcm), 32768 * db(SPEECH_DB) / rms_over(bytes(pcm), speech))
    bounds = [0] + [x for e in extents for x in e] + [len(mask)]
    pauses = [(bounds[i] / 100, bounds[i + 1] / 100)
              for i in range(0, len(bounds), 2)]
    truth = {"rule": "voices", "pauses": pauses,
             "speech": speech_runs(mask), "core": speech_runs(core),
             "neutral": speech_runs(neutral)}
    return pcm, truth, spans, speech


def pauses_of(mask):
    """Runs of non-speech frames of at least MIN_PAUSE between speech."""
    out, start = [], None
    for i, v in enumerate(mask):
        if v:
            if start is not None and (i - start) / 100 >= MIN_PAUSE - 1e-9:
                out.append((start / 100, i / 100))
            start = None
        elif start is None and i > 0 and mask[i - 1]:
            start = i
    return out


def speech_runs(mask):
    out, start = [], None
    for i, v in enumerate(mask + [0]):
        if v and start is None:
            start = i
        elif not v and start is not None:
            out.append((start / 100, i / 100))
            start = None
    return out


# ---------------------------------------------------------------- conditions


def music(seconds):
    """C, A minor, F, G: a soft triangle pad and a plucked arpeggio, 2 s a
    chord, looped."""
    chords = [["C3", "E3", "G3", "C4", "E4", "G4"],
              ["A2", "E3", "A3", "C4", "E4", "A4"],
              ["F2", "C3", "F3", "A3", "C4", "F4"],
              ["G2", "D3", "G3", "B3", "D4", "G4"]]
    loop = b""
    for notes in chords:
        pad = b""
        for n in notes[:3]:
            tone = sox_synth(["synth", "2", "triangle", n, "fade", "0.2", "2",
                              "0.4", "gain", "-n", "-18"], 2)
            pad = add(pad, tone) if pad else tone
        arp = b""
        for n in [notes[3], notes[4], notes[5], notes[4]] * 2:
            arp += sox_synth(["synth", "0.25", "pluck", n, "gain", "-n", "-8"],
                             0.25)
        loop += add(pad, arp)
    return fit(loop, int(seconds * RATE))


def babble(cache, speaker, seconds, rng, voices=5):
    others = [s for s, _ in SPEAKERS if s != speaker]
    n = int(seconds * RATE)
    total = bytes(2 * n)
    for v in range(voices):
        pool = utterances(others[v % len(others)])
        stream = bytearray(2 * FRAME * rng.randrange(0, 100))
        while len(stream) < 2 * n:
            u = prompt(cache, rng.choice(pool))[0]
            stream += u + bytes(2 * FRAME * rng.randrange(5, 30))
        total = add(total, scaled(bytes(stream[:2 * n]),
                                  0.4 * db(rng.uniform(-3, 3))))
    return total


def envelope(pcm, gains):
    """Multiplies every 10 ms frame by its gain."""
    out = bytearray()
    for i, g in enumerate(gains):
        out += scaled(pcm[2 * i * FRAME:2 * (i + 1) * FRAME], g)
    return bytes(out)


def traffic(seconds, rng):
    """Brown noise below 300 Hz; a car passes every 5 to 12 s, rising from
    25 dB below its peak and falling again over a few seconds."""
    rumble = sox_synth(["synth", f"{seconds:.3f}", "brownnoise", "lowpass",
                        "300", "gain", "-n", "-3"], seconds)
    frames = len(rumble) // (2 * FRAME)
    cars, t = [], rng.uniform(0, 4)
    while t < seconds + 3:
        cars.append((t, rng.uniform(1.0, 2.5), db(rng.uniform(-6, 0))))
        t += rng.uniform(5, 12)
    gains = []
    for i in range(frames):
        x = i / 100
        g = max([db(-25)] + [p * math.exp(-((x - c) / w) ** 2)
                             for c, w, p in cars])
        gains.append(g)
    return envelope(rumble, gains)


def fan(seconds):
    return sox_synth(["synth", f"{seconds:.3f}", "pinknoise", "lowpass",
                      "1000", "highpass", "60", "tremolo", "17", "10",
                      "gain", "-n", "-6"], seconds)


def typing(seconds, rng):
    """Fan with key clicks: runs of 2 to 6 s at 5 to 9 keys a second, 1 to
    4 s apart; the clicks' RMS over the whole scene equals the fan's."""
    n = int(seconds * RATE)
    keys = [sox_synth(["synth", "0.03", "whitenoise", "highpass", str(f),
                       "fade", "q", "0.001", "0.03", "0.028", "gain", "-n",
                       "-3"], 0.03) for f in (1500, 2200, 3000)]
    clicks = bytearray(2 * n)
    t = rng.uniform(0, 2)
    while t < seconds:
        end = t + rng.uniform(2, 6)
        rate = rng.uniform(5, 9)
        while t < min(end, seconds):
            place(clicks, scaled(rng.choice(keys), db(rng.uniform(-4, 0))),
                  int(t * RATE))
            t += rng.expovariate(rate) + 0.04
        t = end + rng.uniform(1, 4)
    f = fan(seconds)
    whole = [(0, seconds)]
    return add(f, scaled(bytes(clicks), rms_sec(f, whole) /
                         max(1, rms_sec(bytes(clicks), whole))))


def rms_sec(pcm, spans):
    total, count = 0.0, 0
    for a, b in spans:
        seg = pcm[2 * int(a * RATE):2 * int(b * RATE)]
        r = audioop.rms(seg, 2)
        total += r * r * len(seg)
        count += len(seg)
    return math.sqrt(total / max(1, count))


def room(seconds):
    return sox_synth(["synth", f"{seconds:.3f}", "pinknoise", "lowpass",
                      "3000", "gain", "-n", "-6"], seconds)


def make_noise(kind, cache, speaker, seconds, rng, music_bed):
    if kind == "babble":
        return babble(cache, speaker, seconds, rng)
    if kind == "music":
        return fit(music_bed, int(seconds * RATE))
    if kind == "traffic":
        return traffic(seconds, rng)
    if kind == "typing":
        return typing(seconds, rng)
    if kind == "fan":
        return fan(seconds)
    return room(seconds)


def reverb(tmp, pcm):
    src, dst = os.path.join(tmp, "dry.wav"), os.path.join(tmp, "wet.wav")
    write_wav(src, pcm)
    run(["sox", "-R", src, dst, "reverb", "40", "50", "100"])
    out = read_wav(dst)
    os.unlink(src)
    os.unlink(dst)
    return fit(out, len(pcm) // 2)


def near_far(pcm, spans, rng):
    """Runs of one to three prompts 15 to 18 dB lower, as when the speaker
    turns from the microphone; the gain changes only in the pauses."""
    out = bytearray(pcm)
    far, left = False, rng.randint(1, 3)
    gain = 1.0
    far_spans = []
    for a, b in spans:
        if left == 0:
            far, left = not far, rng.randint(1, 3)
            gain = db(-rng.uniform(15, 18)) if far else 1.0
        left -= 1
        out[2 * a:2 * b] = scaled(pcm[2 * a:2 * b], gain)
        if far:
            far_spans.append((a, b))
    return bytes(out), far_spans


def breaths(pcm, pauses, level, rng):
    """An inhale (0.25 to 0.45 s of band-limited noise, 20 to 26 dB below the
    speech) ending 50 to 150 ms before each pause's end, and one or two
    mouth clicks (3 ms, their peak near the speech's RMS) in the pause."""
    extra = bytearray(len(pcm))
    for a, b in pauses:
        if b - a < MIN_PAUSE - 1e-9:
            continue
        length = rng.uniform(0.25, 0.45)
        end = b - rng.uniform(0.05, 0.15)
        if end - length < a + 0.1:
            length = max(0.1, end - a - 0.1)
        inhale = sox_synth(["synth", f"{length:.3f}", "pinknoise", "sinc",
                            "400-2500", "fade", "h", f"{length * 0.4:.3f}",
                            f"{length:.3f}", f"{length * 0.4:.3f}"], length)
        gain = level * db(-rng.uniform(20, 26)) / max(1, audioop.rms(inhale, 2))
        place(extra, scaled(inhale, gain), int((end - length) * RATE))
        for _ in range(rng.randint(1, 2)):
            click = sox_synth(["synth", "0.003", "whitenoise", "highpass",
                               "2000", "fade", "0", "0.003", "0.0025"], 0.003)
            peak = max(1, audioop.max(click, 2))
            place(extra, scaled(click, level * db(rng.uniform(-3, 3)) / peak),
                  int(rng.uniform(a + 0.05, b - 0.05) * RATE))
    return bytes(extra)


def encode(tmp, name, pcm, coding):
    wav = os.path.join(tmp, name + ".wav")
    write_wav(wav, pcm)
    if coding is None:
        return wav
    if coding == "telephone":
        out = os.path.join(tmp, name + "_8k.wav")
        run(["sox", "-R", wav, "-r", "8000", out, "sinc", "300-3400"])
    elif coding == "mp3":
        out = os.path.join(tmp, name + ".mp3")
        run(["ffmpeg", "-v", "error", "-nostdin", "-y", "-i", wav, "-c:a",
             "libmp3lame", "-b:a", "24k", out])
    else:
        out = os.path.join(tmp, name + ".opus")
        run(["ffmpeg", "-v", "error", "-nostdin", "-y", "-i", wav, "-c:a",
             "libopus", "-b:a", "12k", out])
    os.unlink(wav)
    return out


# ---------------------------------------------------------------- scoring


def overlap_total(ranges, spans):
    """Total overlap of two sorted lists of disjoint ranges."""
    total, i = 0.0, 0
    for a, b in spans:
        while i < len(ranges) and ranges[i][1] <= a:
            i += 1
        j = i
        while j < len(ranges) and ranges[j][0] < b:
            total += max(0.0, min(b, ranges[j][1]) - max(a, ranges[j][0]))
            j += 1
    return total


def long_pauses(truth):
    return [p for p in truth["pauses"] if p[1] - p[0] >= MIN_PAUSE - 1e-9]


def score(ranges, truth):
    """Pauses found, all speech cut (ms), core speech cut (ms). The prompts'
    rule: a pause is found when the silences cover half of what the
    paddings leave of it; the voices' rule (and the recorded sample's): when
    they cover FOUND_COVER of it."""
    ranges = sorted(ranges)
    found = 0
    for a, b in long_pauses(truth):
        if truth["rule"] == "prompts":
            core = (a + OUT_PAD, b - IN_PAD)
            need = 0.5 * (core[1] - core[0])
        else:
            core, need = (a, b), FOUND_COVER - 1e-9
        if overlap_total(ranges, [core]) >= need:
            found += 1
    cut_ms = 1000.0 * overlap_total(ranges, truth["speech"])
    core_ms = 1000.0 * overlap_total(ranges, truth["core"])
    return found, cut_ms, core_ms


def peer_silences(speech, seconds):
    """The detector's gaps of at least MIN_SILENCE, padded like the
    program pads silencedetect's ranges."""
    out, cursor = [], 0.0
    for a, b in sorted(speech) + [(seconds, seconds)]:
        if a - cursor >= MIN_SILENCE:
            s, e = cursor + OUT_PAD, a - IN_PAD
            if e > s:
                out.append((s, e))
        cursor = max(cursor, b)
    return out


def program_document(program, path, options):
    doc = json.loads(run([program, path,
                          json.dumps({"options": options})]).stdout)
    if not doc.get("ok"):
        raise RuntimeError(f"{path}: {doc.get('message')}")
    return doc


def program_run(program, path, options):
    return [tuple(r) for r in
            program_document(program, path, options)["silenceRanges"]]


def method_scores(program, path, options, truth):
    """A program method's scores, its CPU time, and whether it fell back
    because speech and noise did not separate (the document's warning)."""
    before = child_cpu()
    doc = program_document(program, path, options)
    cpu = child_cpu() - before
    found, cut, core = score([tuple(r) for r in doc["silenceRanges"]], truth)
    return {"found": found, "cutMs": cut, "coreMs": core, "cpu": cpu,
            "fellBack": bool(doc["warnings"]),
            "logic": doc.get("autoTuneResult", {}).get("logic")}


def best_fixed(program, path, truth, seconds, sweep):
    """The highest threshold of the sweep whose silences cut at most MAX_CUT
    ms per minute. A higher threshold only widens every silence (and so the
    paddings' result), so pauses found and speech cut both grow with it and
    that threshold finds the most pauses: a bisection finds it in about
    eight runs. When even the lowest cuts too much, nothing is found."""
    def measure(threshold):
        ranges = program_run(program, path, {
            "thresholdDb": threshold, "minSilenceMs": MIN_SILENCE * 1000,
            "inPaddingMs": IN_PAD * 1000, "outPaddingMs": OUT_PAD * 1000})
        found, cut, core = score(ranges, truth)
        return {"found": found, "cutMs": cut, "coreMs": core,
                "thresholdDb": threshold}

    def ok(m):
        return m["cutMs"] / (seconds / 60) <= MAX_CUT

    lo = measure(sweep[0])
    if not ok(lo):
        return {"found": 0, "cutMs": 0.0, "coreMs": 0.0, "thresholdDb": None}
    i, j = 0, len(sweep)  # sweep[i] is good, sweep[j] (if any) is not
    best = lo
    while j - i > 1:
        k = (i + j) // 2
        m = measure(sweep[k])
        if ok(m):
            i, best = k, m
        else:
            j = k
    return best


# ---------------------------------------------------------------- tasks


def build_track(job):
    cache, kind, speaker, index, minutes, tmp = job
    make = make_track if kind == "prompts" else make_voice_track
    track = make(cache, speaker, index, minutes)
    path = os.path.join(tmp, f"track_{speaker.replace(' ', '_')}_{index}.pkl")
    with open(path, "wb") as f:
        pickle.dump(track, f)
    return path


def run_task(job):
    """One track in one condition at every level: builds the five files,
    runs every method on each, gives their scores and CPU times."""
    (cache, kind, track_path, speaker, index, condition, program, tmp,
     sweep, methods, peers, music_bed, keep, levels) = job
    name, treatment, noise_kind, coding = condition
    with open(track_path, "rb") as f:
        pcm, truth, spans, speech_frames = pickle.load(f)
    rng = random.Random(f"{speaker}/{index}/{name}")
    seconds = len(pcm) / 2 / RATE
    work = tempfile.mkdtemp(dir=tmp)
    if treatment == "reverb":
        pcm = reverb(work, pcm)
    level_frames = speech_frames
    if treatment == "nearfar":
        pcm, far = near_far(pcm, spans, rng)
        # The far speaker sets the level: at 0 dB its speech is as loud as
        # the noise, and the near one is 15 to 18 dB louder.
        level_frames = [i for i in speech_frames
                        if any(a <= i * FRAME < b for a, b in far)]
    level = rms_over(pcm, level_frames)
    if treatment == "breaths":
        pcm = add(pcm, breaths(pcm, truth["pauses"], level, rng))
    noise = fit(make_noise(noise_kind, cache, speaker, seconds, rng,
                           music_bed), len(pcm) // 2)
    noise_level = max(1.0, audioop.rms(noise, 2))
    results = []
    files = []
    for snr in levels:
        mixed = pcm if snr is None else add(
            pcm, scaled(noise, level / noise_level / db(snr)))
        tag = "clean" if snr is None else f"{snr}dB"
        files.append((snr, encode(work, f"{speaker.replace(' ', '_')}_{index}_"
                                  f"{name.replace('/', '_')}_{tag}", mixed,
                                  coding)))
    for snr, path in files:
        row = {"set": kind, "speaker": speaker, "index": index,
               "condition": name, "snr": snr, "seconds": seconds,
               "pauses": len(long_pauses(truth)), "methods": {}}
        for method, options in PROGRAM_METHODS:
            if method not in methods:
                continue
            row["methods"][method] = method_scores(program, path, options,
                                                   truth)
        if ORACLE in methods:
            row["methods"][ORACLE] = best_fixed(program, path, truth, seconds,
                                                sweep)
        results.append(row)
    if peers:
        raws = []
        for snr, path in files:
            raw = path + ".raw"
            with open(raw, "wb") as f:
                f.write(decode(path))
            raws.append(raw)
        for peer in peers:
            before = child_cpu()
            out = run(["node", os.path.join(VAD_DIR, "run_vad.js"), peer]
                      + raws).stdout.decode()
            cpu = child_cpu() - before
            docs = {d["file"]: d for d in
                    (json.loads(line) for line in out.splitlines()
                     if line.startswith("{"))}
            for row, raw in zip(results, raws):
                ranges = peer_silences(docs[raw]["speech"], seconds)
                found, cut, core = score(ranges, truth)
                row["methods"][peer] = {"found": found, "cutMs": cut,
                                        "coreMs": core,
                                        "cpu": cpu / len(raws)}
    if not keep:
        shutil.rmtree(work)
    return results


# ---------------------------------------------------------------- sample


def sample_rows(sample_dir, program, methods, peers, sweep):
    """Scores the recorded scenes of sample_dir (FLAC, each with its truth
    in a JSON beside it) the same way."""
    rows = []
    for name in sorted(os.listdir(sample_dir)):
        if not name.endswith(".json"):
            continue
        with open(os.path.join(sample_dir, name)) as f:
            doc = json.load(f)
        path = os.path.join(sample_dir, doc["file"])
        truth = {"rule": "voices", "pauses": doc["pauses"],
                 "speech": doc["speech"], "core": doc["speech_core"]}
        seconds = doc["duration"]
        row = {"set": "sample", "speaker": doc["file"], "index": 0,
               "condition": "sample", "snr": doc.get("snr_db"),
               "seconds": seconds, "pauses": len(long_pauses(truth)),
               "methods": {}}
        for method, options in PROGRAM_METHODS:
            if method in methods:
                row["methods"][method] = method_scores(program, path,
                                                       options, truth)
        if ORACLE in methods:
            row["methods"][ORACLE] = best_fixed(program, path, truth, seconds,
                                                sweep)
        if peers:
            with tempfile.NamedTemporaryFile(suffix=".raw") as raw:
                raw.write(decode(path))
                raw.flush()
                for peer in peers:
                    before = child_cpu()
                    out = run(["node", os.path.join(VAD_DIR, "run_vad.js"),
                               peer, raw.name]).stdout.decode()
                    cpu = child_cpu() - before
                    d = [json.loads(line) for line in out.splitlines()
                         if line.startswith("{")][0]
                    found, cut, core = score(
                        peer_silences(d["speech"], seconds), truth)
                    row["methods"][peer] = {"found": found, "cutMs": cut,
                                            "coreMs": core, "cpu": cpu}
        rows.append(row)
    return rows


# ---------------------------------------------------------------- report


def cell(sel, method):
    """found % / all speech cut / core cut, ms per minute"""
    pauses = sum(r["pauses"] for r in sel)
    minutes = max(1e-9, sum(r["seconds"] for r in sel) / 60)
    m = [r["methods"][method] for r in sel if method in r["methods"]]
    if not m:
        return "-"
    found = sum(x["found"] for x in m)
    cut = sum(x["cutMs"] for x in m)
    core = sum(x["coreMs"] for x in m)
    return (f"{100 * found / max(1, pauses):.0f} % / {cut / minutes:.0f} / "
            f"{core / minutes:.0f}")


def table(rows, methods, levels):
    lines = ["| method | " + " | ".join(
        "clean" if s is None else f"{s} dB" for s in levels) + " |",
        "|---" * (len(levels) + 1) + "|"]
    for method in methods:
        cells = [cell([r for r in rows if r["snr"] == snr], method)
                 for snr in levels]
        lines.append(f"| {LABELS[method]} | " + " | ".join(cells) + " |")
    return "\n".join(lines)


def fallback_table(rows, methods, levels):
    """Per program method and level: the files that fell back because
    speech and noise did not separate, of all, and what those files cut
    (all speech / core, ms per minute of those files)."""
    lines = ["| method | " + " | ".join(
        "clean" if s is None else f"{s} dB" for s in levels) + " |",
        "|---" * (len(levels) + 1) + "|"]
    for method in methods:
        if method not in dict(PROGRAM_METHODS):
            continue
        cells = []
        for snr in levels:
            sel = [r for r in rows if r["snr"] == snr and method in r["methods"]]
            fell = [r for r in sel if r["methods"][method].get("fellBack")]
            text = f"{len(fell)} of {len(sel)}"
            if fell:
                minutes = sum(r["seconds"] for r in fell) / 60
                cut = sum(r["methods"][method]["cutMs"] for r in fell)
                core = sum(r["methods"][method]["coreMs"] for r in fell)
                worst = max(r["methods"][method]["cutMs"] / (r["seconds"] / 60)
                            for r in fell)
                text += (f", cut {cut / minutes:.0f} / {core / minutes:.0f}"
                         f" (worst {worst:.0f})")
            cells.append(text)
        lines.append(f"| {LABELS[method]} | " + " | ".join(cells) + " |")
    return "\n".join(lines)


def condition_table(rows, method, levels):
    lines = ["| condition | " + " | ".join(
        "clean" if s is None else f"{s} dB" for s in levels) + " |",
        "|---" * (len(levels) + 1) + "|"]
    for name, *_ in CONDITIONS:
        sel = [r for r in rows if r["condition"] == name]
        if sel:
            lines.append(f"| {name} | " + " | ".join(
                cell([r for r in sel if r["snr"] == snr], method)
                for snr in levels) + " |")
    return "\n".join(lines)


def report(rows, methods, levels, peers):
    for kind in SETS:
        sel = [r for r in rows if r["set"] == kind]
        if not sel:
            continue
        minutes = sum(r["seconds"] for r in sel) / 60
        speakers = sorted({r["speaker"] for r in sel})
        print(f"## {kind}: {', '.join(speakers)}; {len(sel)} files, "
              f"{minutes:.1f} min, {sum(r['pauses'] for r in sel)} pauses "
              f">= {MIN_PAUSE} s")
        print("cells: pauses found % / all speech cut / core cut, ms per "
              "minute; pooled over the conditions")
        print(table(sel, methods, levels))
        print()
        print("fallen back (speech and noise not told apart): files of all, "
              "and their cut: all speech / core, ms per minute (worst file)")
        print(fallback_table(sel, methods, levels))
        print()
        for m in methods:
            print(f"{LABELS[m]}, by condition:")
            print(condition_table(sel, m, levels))
            print()
    sample = [r for r in rows if r["set"] == "sample"]
    if sample:
        print("## the recorded sample (found % / all cut / core cut, ms per "
              "minute)")
        print("| method | " + " | ".join(r["speaker"] for r in sample) + " |")
        print("|---" * (len(sample) + 1) + "|")
        for m in methods:
            print(f"| {LABELS[m]} | " + " | ".join(cell([r], m)
                                                   for r in sample) + " |")
        print()
    scored = [r for r in rows if r["set"] != "sample"]
    print("CPU seconds per minute of audio (median over the files; "
          "the program with its FFmpeg runs, the peers' Node process "
          "with model loading shared by the files of a scene):")
    for m in [m for m, _ in PROGRAM_METHODS if m in methods] + peers:
        per_min = [r["methods"][m]["cpu"] / (r["seconds"] / 60)
                   for r in scored if m in r["methods"]]
        if per_min:
            print(f"  {LABELS[m]}: {statistics.median(per_min):.3f}")


def main():
    root = os.path.dirname(HERE)
    default_program = os.path.join(root, "build", "bench", "quenfold-silence")
    default_sample = os.path.join(os.path.dirname(root), "shared",
                                  "quality-sample")
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--program", default=default_program)
    parser.add_argument("--quick", action="store_true",
                        help="one prompt speaker and two voices, one 30 s "
                        "scene each: a smoke run")
    parser.add_argument("--set", choices=SETS + ["both"], default="both")
    parser.add_argument("--scenes", type=int, default=2,
                        help="scenes per speaker or voice")
    parser.add_argument("--minutes", type=float, default=1.0,
                        help="length of each scene")
    parser.add_argument("--methods", default=",".join(METHOD_NAMES),
                        help="comma-separated, of: " + ",".join(METHOD_NAMES))
    parser.add_argument("--conditions", help="comma-separated names")
    parser.add_argument("--levels", help="comma-separated: clean,20,10,5,0")
    parser.add_argument("--voices", help="comma-separated voice names")
    parser.add_argument("--sample", default=default_sample,
                        help="recorded scenes with their truth in JSON "
                        "(scored when the folder exists; 'none' skips)")
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--keep", help="keep the work files in this folder")
    parser.add_argument("--cache", help="keep the decoded prompts and the "
                        "spoken sentences in this folder, for the next run")
    parser.add_argument("--json", help="also write every figure here")
    args = parser.parse_args()
    speakers = [s for s, _ in SPEAKERS]
    voices = VOICES if args.voices is None else args.voices.split(",")
    sweep = SWEEP
    if args.quick:
        speakers, voices = speakers[:1], [VOICES[0], VOICES[-1]]
        args.scenes, args.minutes = 1, 0.5
    sets = SETS if args.set == "both" else [args.set]
    methods = [m for m in args.methods.split(",") if m]
    for m in methods:
        if m not in METHOD_NAMES:
            sys.exit(f"unknown method {m}")
    conditions = CONDITIONS if args.conditions is None else [
        c for c in CONDITIONS if c[0] in args.conditions.split(",")]
    levels = LEVELS if args.levels is None else [
        None if x == "clean" else int(x) for x in args.levels.split(",")]
    for tool in ("sox", "ffmpeg") + (("node",) if set(methods) & set(PEERS)
                                     else ()):
        if shutil.which(tool) is None:
            sys.exit(f"{tool} is needed (scripts/install_deps.sh bench)")
    # Every speaker's prompts, since the babble takes other speakers' voices
    ensure_packages([p for _, p in SPEAKERS] +
                    (VOICE_PACKAGES if "voices" in sets else []))
    program = os.path.abspath(args.program)
    ensure_program(program, default_program)
    failures = ensure_peers() if set(methods) & set(PEERS) else {}
    peers = [p for p in PEERS if p in methods and p not in failures]
    for p, why in failures.items():
        print(f"{p} left out: {' '.join(why)}", file=sys.stderr)
    methods = [m for m in methods if m not in failures]
    tmp = args.keep or tempfile.mkdtemp(prefix="speech_quality_")
    os.makedirs(tmp, exist_ok=True)
    cache = args.cache or os.path.join(tmp, "prompts")
    os.makedirs(cache, exist_ok=True)
    started = os.times().elapsed
    try:
        scenes = ([("prompts", s) for s in speakers] if "prompts" in sets
                  else []) + ([("voices", v) for v in voices]
                              if "voices" in sets else [])
        scenes = [(k, s, i) for k, s in scenes for i in range(args.scenes)]
        with multiprocessing.Pool(args.jobs) as pool:
            tracks = pool.map(build_track, [
                (cache, k, s, i, args.minutes, tmp) for k, s, i in scenes])
            music_bed = music(args.minutes * 60 + 10)
            jobs = [(cache, k, track, s, i, c, program, tmp, sweep, methods,
                     peers, music_bed, bool(args.keep), levels)
                    for (k, s, i), track in zip(scenes, tracks)
                    for c in conditions]
            rows = []
            for done, rs in enumerate(pool.imap_unordered(run_task, jobs), 1):
                rows += rs
                print(f"\r{done}/{len(jobs)} scenes", end="", file=sys.stderr,
                      flush=True)
            print(file=sys.stderr)
        if args.sample != "none" and os.path.isdir(args.sample):
            rows += sample_rows(args.sample, program, methods, peers, sweep)
        print(f"{len(scenes)} scenes of about {args.minutes:g} min x "
              f"{len(conditions)} conditions x {len(levels)} levels")
        report(rows, methods, levels, peers)
        print(f"wall time {os.times().elapsed - started:.0f} s with "
              f"{args.jobs} jobs")
        if args.json:
            with open(args.json, "w") as f:
                json.dump(rows, f, indent=1)
    finally:
        if not args.keep:
            shutil.rmtree(tmp)


if __name__ == "__main__":
    main()
