#!/usr/bin/env python3
"""What the audioOnly and parallel options save, measured side by side.

Each round runs the two sides once, in alternating order; medians of wall
time and of CPU time (the program with its FFmpeg children, or FFmpeg alone)
are printed at the end.

  bench/fast_bench.py PROGRAM audio-only [--rounds N]
      150 s 720p H.264 + AAC: the program with and without audioOnly
  bench/fast_bench.py PROGRAM parallel [--rounds N] [--cpus 0,1]
      one-hour 48 kHz stereo WAV and FLAC: the program with parallel against
      FFmpeg alone with the single-pass arguments (on the listed CPUs only)
  bench/fast_bench.py PROGRAM both [--rounds N]
      one-hour 720p H.264 + AAC: both options against the default run
  bench/fast_bench.py PROGRAM default [--rounds N] [--against EARLIER]
      10 s WAV: the program without options against FFmpeg alone (and
      against an earlier build of the program)
"""
import argparse
import json
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

TONE = "0.3*sin(2*PI*440*t)*gt(mod(t,7),1.5)"


def make(path, args):
    if os.path.exists(path):
        return path
    print("making", path, file=sys.stderr)
    # Made under another name and renamed when complete: a run stopped
    # while making it leaves no cut-off file that the next run would take.
    partial = os.path.join(os.path.dirname(path), "partial-" + os.path.basename(path))
    subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-y"] + args + [partial], check=True)
    os.replace(partial, path)
    return path


def require_program(path):
    """Stops at once when PROGRAM is no program, before any media is made."""
    if not (os.path.isfile(path) and os.access(path, os.X_OK)):
        sys.exit(f"{path}: no program there (README.md, Benchmarks, builds it)")


def video(work, seconds):
    return make(os.path.join(work, f"video{seconds}.mp4"),
                ["-f", "lavfi", "-i", f"testsrc2=size=1280x720:rate=30:duration={seconds}",
                 "-f", "lavfi", "-i", f"aevalsrc='{TONE}':s=48000:d={seconds}",
                 "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-shortest"])


def hour(work, ext):
    src = f"aevalsrc='{TONE}|{TONE.replace('440', '550')}':s=48000:d=3600"
    codec = ["-c:a", "pcm_s16le"] if ext == "wav" else ["-c:a", "flac"]
    return make(os.path.join(work, f"hour.{ext}"), ["-f", "lavfi", "-i", src] + codec)


def short_wav(work):
    return make(os.path.join(work, "ten.wav"),
                ["-f", "lavfi", "-i", f"aevalsrc='{TONE}':s=48000:d=10", "-c:a", "pcm_s16le"])


def timed(argv, prefix):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run(prefix + argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   check=False)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu


def program_argv(program, ffmpeg, media, options):
    return [program, media, json.dumps({"ffmpegPath": ffmpeg, "options": options})]


def single_pass(ffmpeg, media):
    return [ffmpeg, "-hide_banner", "-nostdin", "-i", media, "-af",
            "silencedetect=noise=-30.0dB:d=0.3", "-f", "null", "-"]


def compare(title, a_name, a, b_name, b, rounds, prefix):
    timed(a, prefix)
    timed(b, prefix)
    results = {a_name: [], b_name: []}
    for i in range(rounds):
        order = [(a_name, a), (b_name, b)] if i % 2 == 0 else [(b_name, b), (a_name, a)]
        for name, argv in order:
            results[name].append(timed(argv, prefix))
    print(f"{title}: {rounds} rounds, medians")
    for name in (a_name, b_name):
        walls = [w for w, _ in results[name]]
        cpus = [c for _, c in results[name]]
        print(f"  {name:34} wall {statistics.median(walls):8.3f} s"
              f"   cpu {statistics.median(cpus):8.3f} s")
    wa = statistics.median([w for w, _ in results[a_name]])
    wb = statistics.median([w for w, _ in results[b_name]])
    ca = statistics.median([c for _, c in results[a_name]])
    cb = statistics.median([c for _, c in results[b_name]])
    print(f"  {b_name} / {a_name}: wall x{wb / wa:.2f}, cpu x{cb / ca:.2f}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("case", choices=["audio-only", "parallel", "both", "default"])
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--cpus", help="run both sides under taskset -c CPUS")
    parser.add_argument("--against", help="default: an earlier build of the program "
                        "to compare with as well")
    parser.add_argument("--work", default=os.path.join(tempfile.gettempdir(), "qs-fast-bench"),
                        help="directory for the generated media (kept)")
    args = parser.parse_args()
    require_program(args.program)
    if args.against:
        require_program(args.against)
    os.makedirs(args.work, exist_ok=True)
    ffmpeg = shutil.which("ffmpeg")
    prefix = ["taskset", "-c", args.cpus] if args.cpus else []
    p = os.path.abspath(args.program)
    if args.case == "audio-only":
        media = video(args.work, 150)
        compare("150 s 720p H.264 + AAC", "audioOnly",
                program_argv(p, ffmpeg, media, {"audioOnly": True}), "default",
                program_argv(p, ffmpeg, media, {}), args.rounds, prefix)
    elif args.case == "parallel":
        for ext in ("wav", "flac"):
            media = hour(args.work, ext)
            compare(f"one-hour 48 kHz stereo {ext.upper()}"
                    + (f" on CPUs {args.cpus}" if args.cpus else ""), "parallel",
                    program_argv(p, ffmpeg, media, {"parallel": True}), "FFmpeg alone",
                    single_pass(ffmpeg, media), args.rounds, prefix)
    elif args.case == "both":
        media = video(args.work, 3600)
        compare("one-hour 720p H.264 + AAC", "audioOnly + parallel",
                program_argv(p, ffmpeg, media, {"audioOnly": True, "parallel": True}),
                "default", program_argv(p, ffmpeg, media, {}), args.rounds, prefix)
    else:
        media = short_wav(args.work)
        compare("10 s WAV", "program", program_argv(p, ffmpeg, media, {}),
                "FFmpeg alone", single_pass(ffmpeg, media), max(args.rounds, 30), prefix)
        if args.against:
            compare("10 s WAV", "program", program_argv(p, ffmpeg, media, {}),
                    "earlier program", program_argv(os.path.abspath(args.against), ffmpeg,
                                                    media, {}),
                    max(args.rounds, 30), prefix)


if __name__ == "__main__":
    main()
