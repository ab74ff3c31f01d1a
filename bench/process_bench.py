#!/usr/bin/env python3
"""Whole-process cost of the program beside FFmpeg, measured side by side.

Each round runs the program once and FFmpeg (or the fake) alone once with the
same ten arguments, in alternating order, and the medians and their ratio are
printed at the end.

  bench/process_bench.py PROGRAM fake [--rounds N]
      against a fake FFmpeg that prints a ten-event log
  bench/process_bench.py PROGRAM wav [--rounds N] [--autotune]
      against the real FFmpeg on a one-hour 48 kHz stereo WAV
  bench/process_bench.py PROGRAM video [--rounds N] [--autotune]
      against the real FFmpeg on a ten-minute H.264 video with AAC audio
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

FAKE_LOG = "".join(
    ["Input #0, wav, from 'in.wav':\n", "  Duration: 00:01:00.00, bitrate: 1536 kb/s\n"]
    + [
        f"[silencedetect @ 0x55] silence_start: {i * 6 + 1}\n"
        f"[silencedetect @ 0x55] silence_end: {i * 6 + 3} | silence_duration: 2\n"
        for i in range(10)
    ]
)


def make_fake(work):
    log = os.path.join(work, "log.txt")
    with open(log, "w") as f:
        f.write(FAKE_LOG)
    fake = os.path.join(work, "ffmpeg")
    with open(fake, "w") as f:
        f.write(f"#!/bin/sh\ncat '{log}' >&2\nexit 0\n")
    os.chmod(fake, 0o755)
    media = os.path.join(work, "in.wav")
    with open(media, "w") as f:
        f.write("x")
    return fake, media


def make_media(work, kind):
    if kind == "wav":
        media = os.path.join(work, "hour.wav")
        src = ("aevalsrc='0.3*sin(2*PI*440*t)*gt(mod(t,7),1.5)|0.3*sin(2*PI*550*t)*gt(mod(t,7),1.5)'"
               ":s=48000:d=3600")
        cmd = ["ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", src,
               "-c:a", "pcm_s16le", media]
    else:
        media = os.path.join(work, "ten.mp4")
        cmd = ["ffmpeg", "-v", "error", "-nostdin", "-y",
               "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30:duration=600",
               "-f", "lavfi", "-i",
               "aevalsrc='0.3*sin(2*PI*440*t)*gt(mod(t,7),1.5)':s=48000:d=600",
               "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-shortest", media]
    print("making", media, file=sys.stderr)
    subprocess.run(cmd, check=True)
    return media


def require_program(path):
    """Stops at once when PROGRAM is no program, before any media is made."""
    if not (os.path.isfile(path) and os.access(path, os.X_OK)):
        sys.exit(f"{path}: no program there (README.md, Benchmarks, builds it)")


def timed(argv):
    start = time.perf_counter()
    subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("kind", choices=["fake", "wav", "video"])
    parser.add_argument("--rounds", type=int, default=0)
    parser.add_argument("--autotune", action="store_true")
    parser.add_argument("--keep", help="directory to keep the generated media in")
    args = parser.parse_args()
    require_program(args.program)

    work = args.keep or tempfile.mkdtemp(prefix="qs-bench-")
    os.makedirs(work, exist_ok=True)
    try:
        if args.kind == "fake":
            ffmpeg, media = make_fake(work)
            rounds = args.rounds or 300
        else:
            ffmpeg = shutil.which("ffmpeg")
            media = os.path.join(work, "hour.wav" if args.kind == "wav" else "ten.mp4")
            if not os.path.exists(media):
                media = make_media(work, args.kind)
            rounds = args.rounds or 5
        payload = {"ffmpegPath": ffmpeg, "options": {"autoTune": bool(args.autotune)}}
        import json
        program = [args.program, media, json.dumps(payload)]
        detect = [ffmpeg, "-hide_banner", "-nostdin", "-i", media, "-af",
                  "silencedetect=noise=-30.0dB:d=0.3", "-f", "null", "-"]
        if args.autotune:
            detect[6] = "silencedetect=noise=-30.0dB:d=0.35"
        measure = detect[:6] + ["volumedetect"] + detect[7:]
        ours, alone = [], []
        # Warm the caches once each.
        timed(program)
        timed(detect)
        for i in range(rounds):
            def run_alone():
                t = timed(measure) if args.autotune else 0.0
                return t + timed(detect)
            if i % 2 == 0:
                ours.append(timed(program))
                alone.append(run_alone())
            else:
                alone.append(run_alone())
                ours.append(timed(program))
        m_ours, m_alone = statistics.median(ours), statistics.median(alone)
        diffs = [a - b for a, b in zip(ours, alone)]
        label = "FFmpeg alone" + (" (both passes)" if args.autotune else "")
        print(f"{args.kind}{' autotune' if args.autotune else ''}: {rounds} paired rounds")
        print(f"  program      median {m_ours * 1000:10.3f} ms")
        print(f"  {label:12} median {m_alone * 1000:10.3f} ms")
        print(f"  median of paired differences {statistics.median(diffs) * 1000:8.3f} ms")
        print(f"  ratio of medians {m_ours / m_alone:.4f}")
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
