#!/usr/bin/env python3
"""Progress events for a host, on standard error through a pipe.

    progress_events_test.py SCHEMA_DIR PROGRAM                      (real FFmpeg)
    progress_events_test.py SCHEMA_DIR --wine WINE PROGRAM.exe FAKE_FFMPEG.exe

With "progressEvents" every line of standard error is an event the schema
accepts, the share never falls and ends at 1.0, there are at most ten a
second, and standard output is the document of the same run without the
option; without it standard error stays empty. The speech method counts
its own pass as most of the work and keeps the rest for the detection its
fallback may need: a run without the fallback rises to about 0.9 before
the last event, one with it moves on from there during that detection.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

import jsonschema

# A forty-minute take with a pause every 20 s, in FLAC (slower to decode),
# long enough for FFmpeg's own reports to arrive during each pass.
MEDIA_FILTER = ("sine=f=300:d=2400,volume='if(between(mod(t,20),8,11),0,1)':eval=frame")
REPORTS_AT_START = True

# Its last report lies just below the duration, as an MP3's does: the events
# still end with one 1.0, after the pass.
FAKE_LOG = (b"Input #0, wav, from 'take.wav':\r\n"
            b"  Duration: 00:05:00.04, bitrate: 1536 kb/s\r\n"
            b"  Stream #0:0: Audio: pcm_s16le, 48000 Hz, stereo\r\n"
            b"size=N/A time=00:02:30.00 bitrate=N/A speed=1x\r"
            b"size=N/A time=00:05:00.00 bitrate=N/A speed=1x\r"
            b"\r\n[silencedetect @ 0x1] silence_start: 1\r\n"
            b"[silencedetect @ 0x1] silence_end: 2 | silence_duration: 1\r\n")


def run(command, cwd, env):
    started = time.monotonic()
    done = subprocess.run(command, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600)
    return done.stdout, done.stderr, time.monotonic() - started


# The share the speech method's own pass ends at when a detection may
# follow it.
PLANNED_SHARE = 0.9


def speech_without_fallback(running, out):
    """The events of a run whose one pass was the whole work."""
    if b"auto-tune fallback" in out:
        return f"the method fell back: {out!r}"
    # FFmpeg reports twice a second and events come at most ten a second,
    # so the last one may lie well below the planned share; above a half it
    # shows that no second pass was counted (that would end the pass at 0.5).
    if len(running) >= 2 and not 0.5 < running[-1] <= PLANNED_SHARE:
        return f"the last event before 1.0 is not above 0.5 and at most {PLANNED_SHARE}: {running}"
    return None


def speech_with_fallback(running, out):
    """The events of a run whose detection followed the speech pass."""
    if b"auto-tune fallback" not in out:
        return f"the method did not fall back: {out!r}"
    during_speech = [s for s in running if s <= PLANNED_SHARE]
    if not during_speech or during_speech[-1] <= 0.5:
        return f"no event past the half of the speech pass: {running}"
    if len(during_speech) == len(running):
        return f"the share stands still during the detection: {running}"
    return None


def faults_of(validator, base, cwd, env, options, name, running_check=None):
    faults = []
    plain = json.dumps({**base, "options": options})
    asked = json.dumps({**base, "options": {**options, "progressEvents": True}})
    out_plain, err_plain, _ = run(command_for(plain), cwd, env)
    out, err, seconds = run(command_for(asked), cwd, env)
    if out != out_plain:
        faults.append(f"{name}: documents differ: {out!r} with events, {out_plain!r} without")
    if not out.startswith(b'{"ok": true'):
        faults.append(f"{name}: unexpected document {out!r}")
    if err_plain != b"":
        faults.append(f"{name}: standard error without the option got {err_plain!r}")
    lines = err.split(b"\n")
    if lines[-1] != b"":
        faults.append(f"{name}: standard error does not end with a line end: {err!r}")
    events = []
    for line in lines[:-1]:
        try:
            event = json.loads(line.rstrip(b"\r"))
            validator.validate(event)
            events.append(event)
        except (ValueError, jsonschema.ValidationError) as error:
            faults.append(f"{name}: not an event: {line!r} ({error})")
    shares = [e["progress"] for e in events]
    # FFmpeg reports every half second; up to 6.1 also once as it starts,
    # so there a run of any length has an event before the last.
    if (len(events) < 2 and (seconds >= 1.0 or REPORTS_AT_START)) or shares[-1:] != [1.0]:
        faults.append(f"{name}: events do not rise to 1.0: {shares}")
    if any(b < a for a, b in zip(shares, shares[1:])):
        faults.append(f"{name}: the share falls: {shares}")
    if shares.count(1.0) > 1:
        faults.append(f"{name}: more than one last event: {shares}")
    # At most ten a second, and the last one after the work.
    if len(events) > 10 * seconds + 2:
        faults.append(f"{name}: {len(events)} events in {seconds:.2f} s")
    if running_check is not None:
        fault = running_check(shares[:-1], out)
        if fault is not None:
            faults.append(f"{name}: {fault}")
    return faults


command_for = None


def main():
    global command_for, REPORTS_AT_START
    schema_dir = sys.argv[1]
    with open(os.path.join(schema_dir, "progress-event.schema.json")) as f:
        validator = jsonschema.Draft202012Validator(json.load(f))
    scratch = tempfile.mkdtemp(prefix="qs-events-")
    try:
        faults = []
        if sys.argv[2] == "--wine":
            wine = sys.argv[3]
            program, fake = (os.path.abspath(p) for p in sys.argv[4:6])
            shutil.copy(fake, os.path.join(scratch, "ffmpeg.exe"))
            open(os.path.join(scratch, "take.wav"), "w").close()
            with open(os.path.join(scratch, "log.txt"), "wb") as f:
                f.write(FAKE_LOG)
            env = dict(os.environ, QS_FAKE_LOG="log.txt", QS_FAKE_SLEEP_MS="300")
            command_for = lambda payload: [wine, program, "take.wav", payload]
            base = {"ffmpegPath": "ffmpeg.exe"}
        else:
            program = os.path.abspath(sys.argv[2])
            subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi",
                            "-i", MEDIA_FILTER, "-ar", "16000", "take.flac"],
                           cwd=scratch, check=True)
            version = subprocess.run(["ffmpeg", "-version"], capture_output=True,
                                     text=True).stdout.split()[2:3]
            major = re.match(r"n?(\d+)\.", version[0]) if version else None
            REPORTS_AT_START = major is not None and int(major.group(1)) < 7
            # Five minutes of MP3: FFmpeg's last report lies just below the
            # duration its header gives.
            subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi",
                            "-i", MEDIA_FILTER.replace("d=2400", "d=300"), "-c:a", "libmp3lame",
                            "five.mp3"], cwd=scratch, check=True)
            # Ten minutes of one steady tone: the speech method finds no
            # pauses to tell the levels by and falls back to a detection.
            subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi",
                            "-i", "sine=f=300:d=600", "-ar", "16000", "tone.flac"],
                           cwd=scratch, check=True)
            env = dict(os.environ)
            command_for = lambda payload: [program, "take.flac", payload]
            base = {}
        faults += faults_of(validator, base, scratch, env, {}, "one pass")
        faults += faults_of(validator, base, scratch, env, {"autoTune": True}, "two passes")
        if sys.argv[2] != "--wine":
            faults += faults_of(validator, base, scratch, env,
                                {"autoTune": True, "parallel": True}, "windows")
            command_for = lambda payload: [program, "five.mp3", payload]
            faults += faults_of(validator, base, scratch, env, {}, "an MP3's last report")
            speech = {"autoTune": True, "autoTuneMethod": "speech"}
            faults += faults_of(validator, base, scratch, env, speech, "the speech method",
                                speech_without_fallback)
            command_for = lambda payload: [program, "tone.flac", payload]
            faults += faults_of(validator, base, scratch, env, speech,
                                "the speech method's fallback", speech_with_fallback)
    finally:
        shutil.rmtree(scratch)
    for fault in faults:
        print("FAIL:", fault, file=sys.stderr)
    if faults:
        return 1
    print("progress events: valid, rising to 1.0, at most ten a second; the document unchanged")
    return 0


if __name__ == "__main__":
    sys.exit(main())
