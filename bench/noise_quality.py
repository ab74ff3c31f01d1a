#!/usr/bin/env python3
"""How well each way of choosing the threshold finds the pauses of noisy
interviews.

Makes its own interviews: espeak-ng sentences in several voices and speeds,
with pauses of known length (0.15 s to 3 s) between them, at 48 kHz. Mixes
white, pink and brown noise and mains hum (50 Hz and its harmonics) into each
at 30, 20, 10 and 5 dB below the speech's RMS level (the RMS over the
sentences only). Runs the built helper on every recording with the default
request, with autoTune, and with autoTune and autoTuneMethod "noise" and
"speech", and prints, for each:

  found  the share of the pauses of at least 0.5 s that a reported silent
         range covers for at least 0.1 s
  cut    the speech time that reported silent ranges cover, in milliseconds
         per minute of recording; speech is every sentence from its first to
         its last audible sample, without the sentence's own pauses of
         150 ms or more (at a full stop or comma inside it)

Needs espeak-ng, sox and FFmpeg on PATH (scripts/install_deps.sh tests).
Usage: bench/noise_quality.py [--program build/release/quenfold-silence]
                              [--interviews 5] [--first 0] [--minutes 1.0]
                              [--speech-db -24] [--keep DIR] [--json FILE]
"""

import argparse
import array
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import wave

RATE = 48000

SENTENCES = [
    "Thanks for joining us today, it is good to have you here.",
    "When did you first start working on this kind of problem?",
    "It was a long time ago, back when I was still a student.",
    "We had almost no money and a very old computer in the basement.",
    "Most of the early results were simply wrong.",
    "So what changed, in the end?",
    "A colleague suggested measuring the noise before anything else.",
    "That sounds obvious now, but nobody did it at the time.",
    "How do you decide which recordings to keep?",
    "Honestly, we listen to all of them, one by one.",
    "Some of them are too quiet, others are full of hum.",
    "And the people who use your tools, what do they ask for?",
    "Mostly they want the pauses gone without losing a single word.",
    "Right. Let us talk about the next project then.",
]

# (voice, words per minute)
VOICES = [("en-us", 165), ("en-gb", 140), ("en-gb-scotland", 190),
          ("en-us+f3", 175), ("en-gb-x-rp+m3", 155)]

PAUSES = [0.15, 0.25, 0.4, 0.5, 0.7, 1.0, 1.5, 2.0, 3.0, 0.6, 0.8, 1.2]

NOISES = ["white", "pink", "brown", "hum"]
LEVELS = [30, 20, 10, 5]

METHODS = [
    ("default", {}),
    ("autoTune", {"autoTune": True}),
    ("noise", {"autoTune": True, "autoTuneMethod": "noise"}),
    ("speech", {"autoTune": True, "autoTuneMethod": "speech"}),
]


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, capture_output=True, **kw)


def read_pcm(path):
    with wave.open(path, "rb") as w:
        assert w.getsampwidth() == 2 and w.getnchannels() == 1
        data = array.array("h")
        data.frombytes(w.readframes(w.getnframes()))
        return data


def write_pcm(path, samples):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(samples.tobytes())


def utterance(tmp, text, voice, wpm, index):
    """One sentence, trimmed to its audible samples, at RATE."""
    raw = os.path.join(tmp, f"u{index}_raw.wav")
    res = os.path.join(tmp, f"u{index}.wav")
    run(["espeak-ng", "-v", voice, "-s", str(wpm), "-w", raw, text])
    run(["sox", "-R", raw, "-r", str(RATE), "-b", "16", res])
    data = read_pcm(res)
    audible = [i for i, x in enumerate(data) if abs(x) > 32]
    first = audible[0]
    # The sentence's own pauses (at a full stop or a comma inside it) of
    # 150 ms or more are no speech; shorter gaps belong to the words.
    spans = [[0, 0]]
    for i in audible:
        if i - first - spans[-1][1] >= 0.15 * RATE:
            spans.append([i - first, i - first])
        spans[-1][1] = i - first + 1
    return data[first:audible[-1] + 1], spans


def make_interview(tmp, seed, minutes, speech_db=-24.0):
    """Speech with known pauses; gives (samples, speech spans, pauses)."""
    rng = random.Random(seed)
    voice, wpm = VOICES[seed % len(VOICES)]
    samples = array.array("h", bytes(2 * int(0.5 * RATE)))
    speech, pauses = [], []
    index = 0
    while len(samples) < minutes * 60 * RATE:
        text = SENTENCES[rng.randrange(len(SENTENCES))]
        u, spans = utterance(tmp, text, voice, wpm + rng.randint(-15, 15),
                             index)
        start = len(samples)
        samples.extend(u)
        speech.extend(((start + a) / RATE, (start + b) / RATE)
                      for a, b in spans)
        gap = PAUSES[index % len(PAUSES)]
        index += 1
        pauses.append((len(samples) / RATE, len(samples) / RATE + gap))
        samples.extend(array.array("h", bytes(2 * int(gap * RATE))))
    pauses.pop()  # the end of the file is no pause between sentences
    # Speech at -24 dBFS RMS by default, as a voice recorder sets it
    gain = 32768 * 10 ** (speech_db / 20) / rms(samples, speech)
    samples = array.array("h", (int(round(x * gain)) for x in samples))
    return samples, speech, pauses


def rms(samples, spans):
    total, count = 0.0, 0
    for a, b in spans:
        for x in samples[int(a * RATE):int(b * RATE)]:
            total += x * x
        count += int(b * RATE) - int(a * RATE)
    return (total / count) ** 0.5


def make_noise(tmp, kind, seconds, seed):
    path = os.path.join(tmp, f"{kind}_{seed}.wav")
    if kind == "hum":
        # 50 Hz and three harmonics, as a mains-powered preamplifier picks up
        expr = ("0.4*(sin(2*PI*50*t)+0.5*sin(2*PI*100*t)"
                "+0.35*sin(2*PI*150*t)+0.2*sin(2*PI*250*t))")
        cmd = ["ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
               f"aevalsrc={expr}:s={RATE}:d={seconds:.3f}", "-c:a",
               "pcm_s16le", path]
    else:
        cmd = ["sox", "-R", "-n", "-r", str(RATE), "-b", "16", "-c", "1", path,
               "synth", f"{seconds:.3f}", kind + "noise", "gain", "-n", "-6"]
    run(cmd)
    return read_pcm(path)


def mix(speech, noise, gain):
    out = array.array("h", speech)
    for i in range(len(out)):
        v = out[i] + noise[i] * gain
        out[i] = max(-32768, min(32767, int(round(v))))
    return out


def overlap(a, b):
    return max(0.0, min(a[1], b[1]) - max(a[0], b[0]))


def score(ranges, speech, pauses, seconds):
    long_pauses = [p for p in pauses if p[1] - p[0] >= 0.5 - 1e-9]
    found = sum(1 for p in long_pauses
                if max((overlap(p, r) for r in ranges), default=0) >= 0.1)
    cut = sum(overlap(s, r) for s in speech for r in ranges)
    return found / len(long_pauses), 1000.0 * cut / (seconds / 60.0)


def analyse(program, path, options):
    payload = json.dumps({"options": options})
    out = run([program, path, payload]).stdout.decode()
    doc = json.loads(out)
    if not doc.get("ok"):
        raise RuntimeError(out)
    return doc


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--program", default="build/release/quenfold-silence")
    parser.add_argument("--minutes", type=float, default=1.0,
                        help="length of each interview")
    parser.add_argument("--interviews", type=int, default=5)
    parser.add_argument("--first", type=int, default=0,
                        help="number of the first interview (each number "
                        "gives other sentences, voice and speed)")
    parser.add_argument("--speech-db", type=float, default=-24.0,
                        help="RMS level of the speech, dBFS")
    parser.add_argument("--keep", help="keep the recordings in this folder")
    parser.add_argument("--json", help="also write every figure here")
    args = parser.parse_args()
    for tool in ("espeak-ng", "sox", "ffmpeg"):
        if shutil.which(tool) is None:
            sys.exit(f"{tool} is needed (scripts/install_deps.sh tests)")
    program = os.path.abspath(args.program)
    if not (os.path.isfile(program) and os.access(program, os.X_OK)):
        sys.exit(f"{args.program}: no program there (README.md, Benchmarks, builds it)")
    tmp = args.keep or tempfile.mkdtemp(prefix="noise_quality_")
    os.makedirs(tmp, exist_ok=True)
    rows = {}  # (recording, method) -> list of (found, cut)
    details = []
    try:
        for seed in range(args.first, args.first + args.interviews):
            speech_pcm, speech, pauses = make_interview(tmp, seed, args.minutes,
                                                        args.speech_db)
            seconds = len(speech_pcm) / RATE
            level = rms(speech_pcm, speech)
            recordings = [("clean", speech_pcm)]
            for kind in NOISES:
                noise = make_noise(tmp, kind, seconds + 0.1, seed)
                noise_level = rms(noise, [(0, seconds)])
                for db in LEVELS:
                    gain = level / noise_level / 10 ** (db / 20)
                    recordings.append((f"{kind} {db} dB",
                                       mix(speech_pcm, noise, gain)))
            for name, pcm in recordings:
                path = os.path.join(tmp, f"i{seed}_{name.replace(' ', '_')}.wav")
                write_pcm(path, pcm)
                for method, options in METHODS:
                    doc = analyse(program, path, options)
                    ranges = [tuple(r) for r in doc["silenceRanges"]]
                    found, cut = score(ranges, speech, pauses, seconds)
                    rows.setdefault((name, method), []).append((found, cut))
                    details.append({"interview": seed, "recording": name,
                                    "method": method, "found": found,
                                    "cutMsPerMinute": cut,
                                    "autoTuneResult":
                                        doc.get("autoTuneResult")})
        names = ["clean"] + [f"{k} {d} dB" for d in LEVELS for k in NOISES]
        print(f"{args.interviews} interviews of {args.minutes:g} min, speech "
              f"at {args.speech_db:g} dBFS RMS; "
              "found = pauses >= 0.5 s covered >= 0.1 s; "
              "cut = speech ms covered per minute")
        header = "| recording | " + " | ".join(m for m, _ in METHODS) + " |"
        print(header)
        print("|---" * (len(METHODS) + 1) + "|")
        for name in names:
            cells = []
            for method, _ in METHODS:
                values = rows[(name, method)]
                found = sum(v[0] for v in values) / len(values)
                cut = sum(v[1] for v in values) / len(values)
                cells.append(f"{100 * found:.0f} %, {cut:.0f} ms")
            print(f"| {name} | " + " | ".join(cells) + " |")
        if args.json:
            with open(args.json, "w") as f:
                json.dump(details, f, indent=1)
    finally:
        if not args.keep:
            shutil.rmtree(tmp)


if __name__ == "__main__":
    main()
