#!/usr/bin/env python3
"""Many runs of the program at once, as on a host's busy machine.

Runs the program N at a time (default 14) for M runs in all (default 2000),
taking the cases in turns: the default single pass, autoTune (two FFmpeg
runs), parallel (a short look, then one FFmpeg per window at once) and both.
Each case is first run alone; every run under load must print that same
document. Counts are printed by case and by message, with the first few
failures; the exit status is 1 when any run failed: printed another
document (an "ok": false one above all), none, or hung; else 0. A run that
printed the same document but ended with another exit status is counted
apart and fails nothing.

  bench/stress.py win PROGRAM.exe FAKE_FFMPEG.exe [options]
      the Windows program under Wine, with fake_ffmpeg.exe (built beside it
      from tests/e2e/fake_ffmpeg_win.cpp) as FFmpeg: it prints a log of a
      five-minute 16-bit WAV for every run, so the parallel cases run five
      windows (ten FFmpeg runs with autoTune) after the short look. Wine
      runs in a prefix of its own, made and removed here, unless --prefix
      names one to reuse (WINEPREFIX is then left as it is).
  bench/stress.py linux PROGRAM [--ffmpeg PATH] [options]
      the Linux program with the real FFmpeg on a generated 240 s 16-bit
      mono WAV with a silence every 7 s: four windows with parallel.

Options:
  --jobs N       runs at once (default 14)
  --runs M       runs in all (default 2000)
  --cases LIST   comma-separated among single,autotune,parallel,both
  --timeout S    a run that takes longer counts as hung (default 120)
  --keep DIR     make the work files (media, FFmpeg log, one file for each
                 run not as alone, with its standard error) in DIR and keep
                 them
  --winedebug CHANNELS   WINEDEBUG for the program's runs (default -all).
                 fixme-all lets Wine's err: lines through, which are quoted
                 beside each failure; +process adds every process start,
                 to be read in the kept files
  --prefix DIR   reuse this Wine prefix (win only)
  --nproc N      each run (the program and all it starts) under a limit of
                 N processes and threads for the user (RLIMIT_NPROC), as a
                 host's ulimit -u sets it: a start that meets the limit
                 fails with EAGAIN. The limit counts every task of the real
                 user, and root is exempt, so run the script as another
                 user (e.g. setpriv --reuid=65534 --regid=65534
                 --clear-groups env HOME=/tmp/x TMPDIR=/tmp/x ...)

Under Wine a start that ends in "[WinError 1359] Internal error" is a new
process that died before it was under way; with fixme-all its err: line
("failed to map the shared user data", an address space clash of Wine's
own) is quoted beside the failure.

The figures are failures per run count; the wall time and runs per second
are printed as well, but the machine is shared, so they are no timing.
"""
import argparse
import collections
import concurrent.futures
import json
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

CASES = {
    "single": {},
    "autotune": {"autoTune": True},
    "parallel": {"parallel": True},
    "both": {"autoTune": True, "parallel": True},
}

# What fake_ffmpeg.exe writes to standard error for every run: the short
# look's format and duration, volumedetect's statistics with the sample
# count that windows are weighed by, and one silence.
FAKE_LOG = (
    "Input #0, wav, from 'in.wav':\n"
    "  Duration: 00:05:00.00, bitrate: 705 kb/s\n"
    "  Stream #0:0: Audio: pcm_s16le, 44100 Hz, mono, s16, 705 kb/s\n"
    "[Parsed_volumedetect_0 @ 0x1] n_samples: 2646000\n"
    "[Parsed_volumedetect_0 @ 0x1] mean_volume: -20.0 dB\n"
    "[Parsed_volumedetect_0 @ 0x1] max_volume: -3.0 dB\n"
    "[silencedetect @ 0x1] silence_start: 1.5\n"
    "[silencedetect @ 0x1] silence_end: 3 | silence_duration: 1.5\n"
)

TONE = "0.3*sin(2*PI*440*t)*gt(mod(t,7),1.5)"


def message_of(document):
    try:
        parsed = json.loads(document)
        return bool(parsed.get("ok")), str(parsed.get("message"))
    except (ValueError, AttributeError):
        return False, "(no document) " + document[:80].strip()


class Target:
    """How one run of a case is started, and where its files are."""

    def __init__(self, args, work):
        self.args = args
        self.work = work
        self.env = dict(os.environ)
        self.program = os.path.abspath(args.program)
        if args.platform == "win":
            self.prepare_wine()
        else:
            self.prepare_linux()

    def windows_path(self, path):
        return subprocess.run(["winepath", "-w", path], env=self.env, check=True,
                              capture_output=True, text=True).stdout.strip()

    def prepare_wine(self):
        self.own_prefix = self.args.prefix is None
        prefix = self.args.prefix or tempfile.mkdtemp(prefix="qs-stress-wine.")
        self.env.update(WINEPREFIX=os.path.abspath(prefix), LC_ALL="C.UTF-8",
                        WINEDEBUG="-all")
        # One server for every run, so that no start waits for Wine's own;
        # it stays until stop() whatever the runs do.
        subprocess.run(["wineserver", "-p"], env=self.env, check=True)
        if self.own_prefix:
            print("preparing a Wine prefix in", prefix, file=sys.stderr)
            subprocess.run(["wineboot", "--init"], env=self.env, check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        fake = os.path.join(self.work, "ffmpeg.exe")
        shutil.copyfile(self.args.fake, fake)
        log = os.path.join(self.work, "log.txt")
        with open(log, "w") as f:
            f.write(FAKE_LOG)
        media = os.path.join(self.work, "in.wav")
        make_wav(media, 2)  # never read by the fake; the program needs a file
        self.media = self.windows_path(media)
        self.ffmpeg = self.windows_path(fake)
        self.env["QS_FAKE_LOG"] = self.windows_path(log)
        self.run_env = dict(self.env, WINEDEBUG=self.args.winedebug)
        self.command = ["wine", self.program]

    def prepare_linux(self):
        media = os.path.join(self.work, "in.wav")
        make_wav(media, 240)
        self.media = media
        self.ffmpeg = shutil.which(self.args.ffmpeg) or self.args.ffmpeg
        self.run_env = self.env
        self.command = [self.program]

    def argv(self, case):
        payload = {"ffmpegPath": self.ffmpeg, "options": CASES[case]}
        return self.command + [self.media, json.dumps(payload)]

    def stop(self):
        if self.args.platform != "win":
            return
        if self.own_prefix:
            # -k ends this prefix's server and every process under it.
            subprocess.run(["wineserver", "-k"], env=self.env)
            shutil.rmtree(self.env["WINEPREFIX"], ignore_errors=True)


def make_wav(path, seconds):
    subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                    f"aevalsrc='{TONE}':s=44100:d={seconds}", "-c:a", "pcm_s16le",
                    path], check=True)


def run_once(target, case, timeout):
    started = time.monotonic()
    limit = None
    if target.args.nproc:
        def limit():
            resource.setrlimit(resource.RLIMIT_NPROC, (target.args.nproc,) * 2)
    try:
        done = subprocess.run(target.argv(case), env=target.run_env, timeout=timeout,
                              stdin=subprocess.DEVNULL, capture_output=True,
                              preexec_fn=limit)
    except subprocess.TimeoutExpired as expired:
        return {"case": case, "status": "hung", "out": (expired.stdout or b"").decode(
            errors="replace"), "err": (expired.stderr or b"").decode(errors="replace"),
            "seconds": timeout}
    return {"case": case, "status": done.returncode,
            "out": done.stdout.decode(errors="replace").rstrip("\r\n"),
            "err": done.stderr.decode(errors="replace"),
            "seconds": time.monotonic() - started}


def main():
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("platform", choices=["win", "linux"])
    parser.add_argument("program")
    parser.add_argument("fake", nargs="?")
    parser.add_argument("--ffmpeg", default="ffmpeg")
    parser.add_argument("--jobs", type=int, default=14)
    parser.add_argument("--runs", type=int, default=2000)
    parser.add_argument("--cases", default=",".join(CASES))
    parser.add_argument("--timeout", type=float, default=120)
    parser.add_argument("--keep")
    parser.add_argument("--winedebug", default="-all")
    parser.add_argument("--prefix")
    parser.add_argument("--nproc", type=int)
    args = parser.parse_args()
    cases = args.cases.split(",")
    unknown = [c for c in cases if c not in CASES]
    if unknown:
        parser.error("unknown case: " + ",".join(unknown))
    if args.platform == "win" and not args.fake:
        parser.error("win needs FAKE_FFMPEG.exe")

    if args.keep:
        os.makedirs(args.keep, exist_ok=True)
        work = os.path.abspath(args.keep)
    else:
        work = tempfile.mkdtemp(prefix="qs-stress.")
    target = Target(args, work)
    try:
        return stress(args, cases, target, work)
    finally:
        target.stop()
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)


def stress(args, cases, target, work):
    # The document each case prints when it runs alone.
    reference = {}
    for case in cases:
        alone = run_once(target, case, args.timeout)
        ok, message = message_of(alone["out"])
        if alone["status"] != 0 or not ok:
            print(f"{case} fails alone: status {alone['status']}: {alone['out']}"
                  f"\n{alone['err'][-2000:]}", file=sys.stderr)
            return 2
        reference[case] = alone["out"]
        print(f"{case:9} alone: {message} ({alone['seconds']:.2f} s)")

    by_case = collections.Counter()
    by_message = collections.Counter()
    odd = []  # every run not as alone, in the order they ended
    started = time.monotonic()
    order = [cases[i % len(cases)] for i in range(args.runs)]
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        futures = [pool.submit(run_once, target, case, args.timeout) for case in order]
        for finished, future in enumerate(concurrent.futures.as_completed(futures), 1):
            run = future.result()
            run["kind"] = kind = kind_of(run, reference[run["case"]])
            ok, message = message_of(run["out"])
            if run["status"] == "hung":
                message = "(hung)"
            elif kind == "differs" and ok:
                message = "(another document) " + message
            elif kind == "status":
                message = f"(the same document, exit status {run['status']}) " + message
            by_case[(run["case"], kind)] += 1
            by_message[(ok, message)] += 1
            if kind != "same":
                odd.append(run)
                with open(os.path.join(work, f"run-{len(odd)}.txt"), "w") as f:
                    f.write(f"case {run['case']} status {run['status']}\n"
                            f"{run['out']}\n--- stderr\n{run['err']}")
            if finished % 500 == 0:
                failed = sum(r["kind"] == "differs" for r in odd)
                print(f"  {finished} runs, {failed} failed", file=sys.stderr)
    wall = time.monotonic() - started

    failed = [r for r in odd if r["kind"] == "differs"]
    print(f"{args.runs} runs, {args.jobs} at once, in {wall:.1f} s "
          f"({args.runs / wall:.1f} runs/s): {len(failed)} failed")
    for case in cases:
        print(f"  {case:9} {by_case[(case, 'same')]:6} as alone, "
              f"{by_case[(case, 'status')]:4} with another exit status only, "
              f"{by_case[(case, 'differs')]:4} failed")
    print("documents by message:")
    for (ok, message), count in sorted(by_message.items(), key=lambda x: -x[1]):
        print(f"  {count:6}  ok={str(ok).lower():5}  {message}")
    for run in failed[:5]:
        print(f"failed ({run['case']}, status {run['status']}): {run['out'][:300]}")
        errors = [line for line in run["err"].splitlines()
                  if line.startswith("err:") or "wine:" in line]
        for line in errors[-3:]:
            print("  stderr:", line)
    if odd and args.keep:
        print(f"each run not as alone is in {work}/run-*.txt")
    internal = sum("1359" in r["out"] for r in odd)
    if internal:
        print(f"{internal} run(s) with WinError 1359 (Internal error)")
    return 1 if failed else 0


# "same": the document of the case alone, exit status 0. "status": that
# document, but another exit status (under Wine, a process that its server
# had to kill after it printed the document shows -9). "differs": any other
# document, none, or no end within the time limit.
def kind_of(run, reference):
    if run["status"] != "hung" and run["out"] == reference:
        return "same" if run["status"] == 0 else "status"
    return "differs"


if __name__ == "__main__":
    sys.exit(main())
