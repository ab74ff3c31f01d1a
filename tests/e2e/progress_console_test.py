#!/usr/bin/env python3
"""The Windows program's progress line on a console, under Wine.

    progress_console_test.py WINE PROGRAM.exe FAKE_FFMPEG.exe

Wine gives a Windows program whose standard error is a Unix terminal a
console there. fake_ffmpeg.exe logs a Duration line and one "time=" report
at half of it: with standard error on a pseudo-terminal the program shows
the line and blanks it again; with standard error on a pipe nothing comes
there; the document is the same both times. The same for the parallel
option's windows, every child answering with that log.
"""
import os
import re
import shutil
import sys
import tempfile

from terminal_run import run_with_stderr


def run(command, cwd, env, terminal):
    return run_with_stderr(command, cwd, env, terminal, timeout=300)


# One child's log: a first look at a ten-minute WAV lists it for windows,
# and each window's child then reports having read all of its part.
WINDOWED_LOG = (b"Input #0, wav, from 'take.wav':\r\n"
                b"  Duration: 00:10:00.00, bitrate: 1536 kb/s\r\n"
                b"  Stream #0:0: Audio: pcm_s16le, 48000 Hz, stereo\r\n"
                b"size=N/A time=00:10:00.00 bitrate=N/A speed=1x\r"
                b"\r\n[silencedetect @ 0x1] silence_start: 1\r\n"
                b"[silencedetect @ 0x1] silence_end: 2 | silence_duration: 1\r\n")

SINGLE_LOG = (b"Input #0, wav, from 'take.wav':\r\n"
              b"  Duration: 00:00:10.00, bitrate: 1536 kb/s\r\n"
              b"size=N/A time=00:00:05.00 bitrate=N/A speed=1x\r"
              b"\r\n[silencedetect @ 0x1] silence_start: 1\r\n"
              b"[silencedetect @ 0x1] silence_end: 2 | silence_duration: 1\r\n")


def faults_of(wine, program, fake, log, payload, shown_pattern, message):
    scratch = tempfile.mkdtemp(prefix="qs-console-")
    try:
        shutil.copy(fake, os.path.join(scratch, "ffmpeg.exe"))
        open(os.path.join(scratch, "take.wav"), "w").close()
        with open(os.path.join(scratch, "log.txt"), "wb") as f:
            f.write(log)
        env = dict(os.environ, QS_FAKE_LOG="log.txt", QS_FAKE_SLEEP_MS="300")
        command = [wine, program, "take.wav", payload]
        out_console, err_console = run(command, scratch, env, terminal=True)
        out_pipe, err_pipe = run(command, scratch, env, terminal=False)
    finally:
        shutil.rmtree(scratch)

    faults = []
    if not out_pipe.startswith(message):
        faults.append(f"unexpected document: {out_pipe!r}")
    if out_console != out_pipe:
        faults.append(f"documents differ: {out_console!r} on a console, {out_pipe!r} on a pipe")
    if err_pipe != b"":
        faults.append(f"standard error on a pipe got {err_pipe!r}")
    shown = re.search(shown_pattern, err_console)
    if not shown:
        faults.append(f"no progress line on the console: {err_console!r}")
    # The line is blanked again: Wine's console turns the blanks into an
    # erase to the end of the line.
    elif not (b"\x1b[K" in err_console[shown.start():]
              or b" " * len(shown.group(0)) + b"\r" in err_console[shown.start():]):
        faults.append(f"the line is not blanked: {err_console!r}")
    return faults


def main():
    wine = sys.argv[1]
    program, fake = (os.path.abspath(p) for p in sys.argv[2:4])
    faults = faults_of(wine, program, fake, SINGLE_LOG, '{"ffmpegPath": "ffmpeg.exe"}',
                       rb"take\.wav  50%  0:00 elapsed  0:00 left",
                       b'{"ok": true, "message": "Silent ranges detected: 1"')
    # The windows of the parallel option, when there are processors for
    # them, count together on the same line.
    if (os.cpu_count() or 1) >= 2:
        faults += faults_of(wine, program, fake, WINDOWED_LOG,
                            '{"ffmpegPath": "ffmpeg.exe", "options": {"parallel": true}}',
                            rb"take\.wav  [1-9]\d*%  \d+:\d\d elapsed  [-:\d]+ left",
                            b'{"ok": true, "message": "Silent ranges detected: ')
    for fault in faults:
        print("FAIL:", fault, file=sys.stderr)
    if faults:
        return 1
    print("progress on a Wine console: shown and blanked, for one pass and for windows;"
          " nothing on a pipe")
    return 0


if __name__ == "__main__":
    sys.exit(main())
