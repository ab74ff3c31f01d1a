#!/usr/bin/env python3
"""The progress line, seen through a real pseudo-terminal.

    progress_terminal_test.py PROGRAM

A fake FFmpeg on PATH logs a Duration line and a "time=" report every
20 ms for a second, as FFmpeg does on a long file, then its silences. The
program runs once with standard error on a pseudo-terminal and once on a
pipe: the terminal gets the progress line, redrawn at most ten times a
second and blanked at the end; the pipe gets nothing; the document and the
words FFmpeg received are the same in both runs. The same for auto-tune's
two passes, for the parallel option's windows (another fake, whose every
window reports times from its own start), and for the real FFmpeg on a
generated WAV.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from terminal_run import run_with_stderr

PROGRAM = None

FAKE = r"""#!/bin/sh
printf '%s\0' "$@" >> "$CALLS"
printf '\n' >> "$CALLS"
printf "Input #0, wav, from '%s':\n  Duration: 00:00:10.00, bitrate: 1536 kb/s\n" "$4" >&2
i=1
while [ $i -le 50 ]; do
  printf 'size=N/A time=00:00:%02d.%02d bitrate=N/A speed=10x\r' $((i / 5)) $((i % 5 * 20)) >&2
  sleep 0.02
  i=$((i + 1))
done
if [ "$6" = volumedetect ]; then
  printf '\n[Parsed_volumedetect_0 @ 0x1] mean_volume: -20.0 dB\n[Parsed_volumedetect_0 @ 0x1] max_volume: -8.0 dB\n' >&2
else
  printf '\n[silencedetect @ 0x1] silence_start: 1\n[silencedetect @ 0x1] silence_end: 2 | silence_duration: 1\n' >&2
fi
exit 0
"""

# The parallel option's fake: the first look lists a ten-minute WAV; each
# window's child reports its own times up to the "-t" it was given (the
# last, without one, up to the end of the file) in fifty steps over a
# second, then, a moment later, its last report again, as FFmpeg ends
# with one.
WINDOWED_FAKE = r"""#!/usr/bin/env python3
import os, sys, time
args = sys.argv[1:]
with open(os.environ["CALLS"], "ab") as f:
    f.write(b"\0".join(a.encode() for a in args) + b"\n")
err = sys.stderr
err.write("Input #0, wav, from 'in.wav':\n  Duration: 00:10:00.00, bitrate: 1536 kb/s\n"
          "  Stream #0:0: Audio: pcm_s16le, 48000 Hz, stereo\n")
err.flush()
if "-af" not in args:
    sys.exit(1)
seek = float(args[args.index("-ss") + 1]) if "-ss" in args else 0.0
length = float(args[args.index("-t") + 1]) if "-t" in args else 600.0 - seek
def report(t):
    c = round(t * 100)
    err.write("size=N/A time=%02d:%02d:%02d.%02d bitrate=N/A speed=10x\r"
              % (c // 360000, c // 6000 % 60, c // 100 % 60, c % 100))
    err.flush()
for i in range(1, 51):
    report(length * i / 50)
    time.sleep(0.02)
time.sleep(0.3)
report(length)
if args[args.index("-af") + 1] == "volumedetect":
    err.write("\n[Parsed_volumedetect_0 @ 0x1] n_samples: %d\n"
              "[Parsed_volumedetect_0 @ 0x1] mean_volume: -20.0 dB\n"
              "[Parsed_volumedetect_0 @ 0x1] max_volume: -8.0 dB\n" % round(length * 96000))
elif seek == 0.0:
    err.write("\n[silencedetect @ 0x1] silence_start: 1\n"
              "[silencedetect @ 0x1] silence_end: 2 | silence_duration: 1\n")
sys.exit(0)
"""

REDRAW = re.compile(rb"\r(in\.wav  (\d+)%  \d+:\d\d elapsed  (?:\d+:\d\d|-:--) left) *")


def keep_document(out):
    directory = os.environ.get("QS_DOCUMENT_DIR")
    if directory and out:
        os.makedirs(directory, exist_ok=True)
        name = os.path.join(directory, f"progress-{os.getpid()}-{time.monotonic_ns()}.out")
        with open(name, "wb") as f:
            f.write(out)


def run(args, cwd, env, terminal):
    """Runs PROGRAM; gives (stdout, stderr, seconds)."""
    started = time.monotonic()
    out, err = run_with_stderr([PROGRAM] + args, cwd, env, terminal, timeout=120,
                               columns=100)
    keep_document(out)
    return out, err, time.monotonic() - started


class ProgressOnATerminal(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="qs-progress-")
        os.mkdir(os.path.join(self.dir, "bin"))
        fake = os.path.join(self.dir, "bin", "ffmpeg")
        with open(fake, "w") as f:
            f.write(FAKE)
        os.chmod(fake, 0o755)
        with open(os.path.join(self.dir, "in.wav"), "w") as f:
            f.write("not really audio")
        self.calls = os.path.join(self.dir, "calls")
        self.env = {"PATH": os.path.join(self.dir, "bin") + ":/usr/bin:/bin", "CALLS": self.calls}

    def tearDown(self):
        shutil.rmtree(self.dir)

    def calls_of(self, args, terminal):
        if os.path.exists(self.calls):
            os.remove(self.calls)
        out, err, seconds = run(args, self.dir, self.env, terminal)
        with open(self.calls, "rb") as f:
            return out, err, seconds, f.read()

    def check_line(self, err, seconds, passes):
        redraws = REDRAW.findall(err)
        percents = [int(p) for _, p in redraws]
        self.assertGreaterEqual(len(redraws), 3 * passes, err)
        # At most ten redraws a second, the first one included.
        self.assertLessEqual(len(redraws), seconds * 10 + 1, (seconds, err))
        self.assertEqual(percents, sorted(percents), err)
        self.assertGreaterEqual(percents[-1], 80, err)
        # Everything on the terminal is a redraw, and at the end the line
        # is blanked and the cursor back at its start.
        widest = max(len(line) for line, _ in redraws)
        self.assertTrue(err.endswith(b"\r" + b" " * widest + b"\r"), err[-120:])
        self.assertEqual(REDRAW.sub(b"", err[: -(widest + 2)]), b"", err)
        return percents

    def test_terminal_shows_the_line_and_a_pipe_gets_nothing(self):
        args = ["in.wav"]
        out_tty, err_tty, seconds, calls_tty = self.calls_of(args, terminal=True)
        out_pipe, err_pipe, _, calls_pipe = self.calls_of(args, terminal=False)
        self.assertTrue(out_pipe.startswith(b'{"ok": true, "message": "Silent ranges detected: 1"'),
                        out_pipe)
        self.assertEqual(err_pipe, b"")
        self.assertEqual(out_tty, out_pipe)
        self.assertEqual(calls_tty, calls_pipe)
        self.check_line(err_tty, seconds, passes=1)

    def test_auto_tune_counts_both_passes(self):
        args = ["in.wav", '{"options": {"autoTune": true}}']
        out_tty, err_tty, seconds, calls_tty = self.calls_of(args, terminal=True)
        out_pipe, err_pipe, _, calls_pipe = self.calls_of(args, terminal=False)
        self.assertIn(b'"autoTuneResult": {"measuredMeanDb": -20.0', out_pipe)
        self.assertEqual(err_pipe, b"")
        self.assertEqual(out_tty, out_pipe)
        self.assertEqual(calls_tty.count(b"\n"), 2)
        self.assertEqual(calls_tty, calls_pipe)
        percents = self.check_line(err_tty, seconds, passes=2)
        # The measurement is the first half of the work.
        self.assertTrue(any(40 <= p <= 50 for p in percents), percents)
        self.assertTrue(any(p > 50 for p in percents), percents)

    def check_windows(self, args, passes):
        with open(os.path.join(self.dir, "bin", "ffmpeg"), "w") as f:
            f.write(WINDOWED_FAKE)
        out_tty, err_tty, seconds, calls_tty = self.calls_of(args, terminal=True)
        out_pipe, err_pipe, _, calls_pipe = self.calls_of(args, terminal=False)
        self.assertTrue(out_pipe.startswith(b'{"ok": true, "message": "Silent ranges detected: 1"'),
                        out_pipe)
        self.assertEqual(err_pipe, b"")
        self.assertEqual(out_tty, out_pipe)
        # The windows start in any order.
        self.assertEqual(sorted(calls_tty.split(b"\n")), sorted(calls_pipe.split(b"\n")))
        windows = [c for c in calls_tty.split(b"\n") if b"-af" in c.split(b"\0")]
        self.assertGreaterEqual(len(windows), 2 * passes, calls_tty)
        percents = self.check_line(err_tty, seconds, passes)
        self.assertEqual(percents[-1], 100, percents)
        return percents

    @unittest.skipIf(len(os.sched_getaffinity(0)) < 2, "windows need two processors")
    def test_parallel_counts_all_windows_together(self):
        percents = self.check_windows(["in.wav", '{"options": {"parallel": true}}'], passes=1)
        self.assertTrue(any(0 < p < 100 for p in percents), percents)

    @unittest.skipIf(len(os.sched_getaffinity(0)) < 2, "windows need two processors")
    def test_parallel_auto_tune_counts_both_windowed_passes(self):
        percents = self.check_windows(
            ["in.wav", '{"options": {"parallel": true, "autoTune": true}}'], passes=2)
        # The windowed measurement is the first half of the work.
        self.assertTrue(any(0 < p <= 50 for p in percents), percents)
        self.assertTrue(any(50 < p < 100 for p in percents), percents)

    def test_failure_document_comes_after_the_blanked_line(self):
        # FFmpeg that reports progress and then fails.
        with open(os.path.join(self.dir, "bin", "ffmpeg"), "w") as f:
            f.write(FAKE.replace("exit 0", "exit 1"))
        out_tty, err_tty, seconds, _ = self.calls_of(["in.wav"], terminal=True)
        self.assertEqual(out_tty, b'{"ok": false, "message": "FFmpeg error: exit code 1"}\n')
        self.check_line(err_tty, seconds, passes=1)


class ProgressWithTheRealFfmpeg(unittest.TestCase):
    def on_terminal_and_pipe(self, d, source, payload):
        """Makes in.wav from the lavfi `source` and runs the program on it
        twice; the pipe must get nothing and the same document. Gives the
        document and what the terminal got."""
        subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                        source, os.path.join(d, "in.wav")], check=True)
        # QS_TEST_FFMPEG_DIR names another FFmpeg to run, as in the C++ tests.
        extra = os.environ.get("QS_TEST_FFMPEG_DIR")
        env = {"PATH": (extra + ":" if extra else "") + "/usr/local/bin:/usr/bin:/bin"}
        args = ["in.wav", payload]
        out_tty, err_tty, _ = run(args, d, env, terminal=True)
        out_pipe, err_pipe, _ = run(args, d, env, terminal=False)
        self.assertEqual(err_pipe, b"")
        self.assertEqual(out_tty, out_pipe)
        return out_pipe, err_tty

    def test_same_document_on_a_terminal_and_a_pipe(self):
        with tempfile.TemporaryDirectory(prefix="qs-progress-") as d:
            out_pipe, err_tty = self.on_terminal_and_pipe(
                d, "aevalsrc='0.5*sin(2*PI*440*t)*not(between(t,1,2))':s=48000:d=120",
                '{"options": {"autoTune": true}}')
            self.assertIn(b'"silenceRanges": [[', out_pipe)
            # FFmpeg reports at least its last time= in each pass.
            self.assertRegex(err_tty, rb"\rin\.wav  \d+%")
            self.assertTrue(err_tty.endswith(b"\r"), err_tty[-80:])

    @unittest.skipIf(len(os.sched_getaffinity(0)) < 2, "windows need two processors")
    def test_windows_on_a_terminal_and_a_pipe(self):
        with tempfile.TemporaryDirectory(prefix="qs-progress-") as d:
            # Long enough for windows: a minute each at the least.
            out_pipe, err_tty = self.on_terminal_and_pipe(
                d, "aevalsrc='0.5*sin(2*PI*440*t)*not(between(t,1,2)+between(t,70,71))'"
                ":s=48000:d=150",
                '{"options": {"parallel": true, "autoTune": true}}')
            self.assertIn(b'"message": "Silent ranges detected: 2"', out_pipe)
            redraws = REDRAW.findall(err_tty)
            self.assertTrue(redraws, err_tty)
            widest = max(len(line) for line, _ in redraws)
            self.assertTrue(err_tty.endswith(b"\r" + b" " * widest + b"\r"), err_tty[-120:])


if __name__ == "__main__":
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
