#!/usr/bin/env python3
"""The host's end: what the program does once the process that started it is gone.

    host_end_test.py PROGRAM

A host process starts the program with a fake FFmpeg that takes its time,
then is killed with SIGKILL while FFmpeg runs. With the document going into a
pipe or a socket, the program and its FFmpeg are gone within the poll below;
started with SIGHUP ignored (as nohup starts it), or writing to a file or a
terminal, it runs on and writes the document of a run whose host lived. A host
thread that started the program and ended is not the host's end.
"""
import os
import pty
import select
import signal
import socket
import subprocess
import sys
import tempfile
import time

LOG = (b"Input #0, wav, from 'take.wav':\n"
       b"  Duration: 00:00:10.00, bitrate: 1411 kb/s\n"
       b"[silencedetect @ 0x1] silence_start: 1.5\n"
       b"[silencedetect @ 0x1] silence_end: 3 | silence_duration: 1.5\n")

# Writes its log at once, then sleeps as FFmpeg would go on reading, as one
# process (exec), whose id it notes.
FAKE = """#!/bin/sh
echo $$ >> "$QS_TEST_DIR/ffmpeg.pids"
cat "$QS_TEST_DIR/log.txt" >&2
exec sleep "$QS_TEST_SLEEP"
"""

# HOST MODE FD ERR COMMAND...: starts COMMAND with FD as its standard output,
# prints its pid, and waits to be killed. MODE nohup ignores SIGHUP first;
# MODE thread starts it from a thread that then ends.
HOST = """
import os, signal, subprocess, sys, threading, time
mode, out, err, *command = sys.argv[1:]
if mode == "nohup":
    signal.signal(signal.SIGHUP, signal.SIG_IGN)
def start():
    with open(err, "wb") as err_file:
        child = subprocess.Popen(command, stdin=subprocess.DEVNULL,
                                 stdout=int(out), stderr=err_file)
    os.close(int(out))
    print(child.pid, flush=True)
if mode == "thread":
    thread = threading.Thread(target=start)
    thread.start()
    thread.join()
else:
    start()
time.sleep(600)
"""

# How long the gone ones may take; they are meant to be gone within a second.
GONE_WITHIN = 2.0


def gone(pid):
    """True once the process has ended (a zombie nobody reaped counts)."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as stat:
            return stat.read().rsplit(b")", 1)[1].split()[0] == b"Z"
    except (FileNotFoundError, ProcessLookupError):
        return True


def wait_for(condition, seconds):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.01)
    return True


def make_output(kind, work):
    """The descriptor for the program, and the test's end to read (None for a file)."""
    if kind == "pipe":
        read, write = os.pipe()
        return write, read
    if kind == "socket":
        ours, theirs = socket.socketpair()
        return theirs.detach(), ours.detach()
    if kind == "terminal":
        master, slave = pty.openpty()
        return slave, master
    write = os.open(os.path.join(work, "document.json"),
                    os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    return write, None


def read_to_end(fd, seconds):
    """All that arrives on `fd` until its end (EOF, or EIO for a terminal)."""
    got = b""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], 0.1)
        if not ready:
            continue
        try:
            chunk = os.read(fd, 65536)
        except OSError:
            break
        if not chunk:
            break
        got += chunk
    return got


def run_case(program, work, name, output, mode, ends, expected):
    faults = []
    env = dict(os.environ, QS_TEST_DIR=work, QS_TEST_SLEEP="60" if ends else "2")
    pids_file = os.path.join(work, "ffmpeg.pids")
    if os.path.exists(pids_file):
        os.remove(pids_file)
    payload = '{"ffmpegPath": "%s"}' % os.path.join(work, "ffmpeg")
    out, ours = make_output(output, work)
    host = subprocess.Popen(
        [sys.executable, "-c", HOST, mode, str(out), os.path.join(work, "err.txt"),
         program, "take.wav", payload],
        cwd=work, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
        pass_fds=(out,))
    os.close(out)
    program_pid = int(host.stdout.readline())
    ffmpeg_pid = None
    try:
        if not wait_for(lambda: os.path.exists(pids_file)
                        and open(pids_file).read().strip(), 10):
            return [f"{name}: FFmpeg was not started"]
        ffmpeg_pid = int(open(pids_file).read().split()[0])
        if mode != "thread":
            host.kill()
            host.wait()
        killed = time.monotonic()
        if ends:
            for what, pid in (("the program", program_pid), ("FFmpeg", ffmpeg_pid)):
                if not wait_for(lambda: gone(pid), GONE_WITHIN):
                    faults.append(f"{name}: {what} outlived the host by {GONE_WITHIN} s")
            print(f"{name}: program and FFmpeg gone {time.monotonic() - killed:.2f} s "
                  "after the host's end")
            return faults
        time.sleep(1.0)
        if gone(program_pid):
            return [f"{name}: the program ended with its host"]
        if ours is None:
            wait_for(lambda: gone(program_pid), 20)
            with open(os.path.join(work, "document.json"), "rb") as document:
                got = document.read()
        else:
            got = read_to_end(ours, 20)
        if output == "terminal":
            got = got.replace(b"\r\n", b"\n")
        if got != expected:
            faults.append(f"{name}: document {got!r}, not {expected!r}")
        return faults
    finally:
        for pid in (program_pid, ffmpeg_pid):
            if pid and not gone(pid):
                os.kill(pid, signal.SIGKILL)
        if host.poll() is None:
            host.kill()
            host.wait()
        host.stdout.close()
        if ours is not None:
            os.close(ours)


def main():
    program = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory(prefix="qs-host-end-") as work:
        with open(os.path.join(work, "log.txt"), "wb") as log:
            log.write(LOG)
        with open(os.path.join(work, "take.wav"), "wb") as media:
            media.write(b"RIFF")
        fake = os.path.join(work, "ffmpeg")
        with open(fake, "w") as script:
            script.write(FAKE)
        os.chmod(fake, 0o755)
        payload = '{"ffmpegPath": "%s"}' % fake
        expected = subprocess.run(
            [program, "take.wav", payload], cwd=work, stdin=subprocess.DEVNULL,
            capture_output=True, timeout=60,
            env=dict(os.environ, QS_TEST_DIR=work, QS_TEST_SLEEP="0")).stdout
        faults = []
        if b'"silenceRanges": [[1.5, 3.0]]' not in expected:
            faults.append(f"the plain run gave {expected!r}")
        cases = [
            # name, standard output, host, program and FFmpeg end with it
            ("pipe", "pipe", "plain", True),
            ("socket", "socket", "plain", True),
            ("nohup", "pipe", "nohup", False),
            ("file", "file", "plain", False),
            ("terminal", "terminal", "plain", False),
            ("host thread ended", "pipe", "thread", False),
        ]
        for name, output, mode, ends in cases:
            faults += run_case(program, work, name, output, mode, ends, expected)
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
