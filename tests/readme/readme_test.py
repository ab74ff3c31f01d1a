#!/usr/bin/env python3
"""Runs the commands of README.md as a reader would, in a fresh clone.

    tests/readme/readme_test.py [--keep DIR]

Clones the repository's HEAD (git clone of the working tree it sits in, so
only what is committed counts) into a scratch folder and runs there, in
order, every fenced block of README.md whose info string is `sh`, one
command (a line, with its continuation lines) at a time, each through
`bash -eo pipefail -c` from the clone's root. Any command that fails fails
the test, with its output shown. Blocks of any other info string (`text`,
`json`) are not run; neither is the first `sh` block, the set-up
(scripts/demo.sh and scripts/test.sh, which runs this test).

A block whose first line is a comment saying "the README test stops each
after N s" holds long measurements: each of its commands runs for N
seconds at most, then gets SIGINT (and SIGKILL 10 s later). A command
still running then counts as started; one that fails before it fails the
test.

What a command would change on this machine is kept in the scratch folder:
DESTDIR points there (cmake --install writes below it), so does TMPDIR
(the benchmarks' media goes there and with it), and `apt` on PATH
is a stand-in that runs `apt-get --simulate` for `apt install` and requires
apt to find quenfold-silence installable (the package test installs the
.deb's files itself). After the blocks, the scratch DESTDIR must hold the
program and its manual page, and the picture the README's show.sh command
draws must be docs/silences.png, pixel for pixel.

Then the host examples run as a host developer would run them, each on a
WAV with pauses at 1.0-2.0 s and 3.0-3.5 s whose name begins with "-" and
holds letters beyond ASCII, given as the example's first word: the one
`python` block as detect.py, with the program cmake --install put in the
scratch DESTDIR first on PATH, and the one `js` block as detect.js in a
project made by `npm init -y` that installed the npm packages the
README's release.sh command wrote into dist/ (offline, from those files).
Each must exit with status 0 and print the two pauses, one per line, to
within a millisecond. Blocks of other languages (`csharp`) are not run.
"""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

REPO = os.path.realpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
STOP_MARK = re.compile(r"^#.*README test stops each after (\d+) s\b")

APT_STAND_IN = r"""#!/usr/bin/env bash
# `apt install FILE.deb ...` as apt would do it, simulated.
set -euo pipefail
[[ ${1:-} == install ]] || { echo "apt stand-in: only 'apt install' is simulated" >&2; exit 2; }
shift
out=$(apt-get --simulate install "$@" 2>&1) || { printf '%s\n' "$out" >&2; exit 1; }
printf '%s\n' "$out"
grep -q '^Inst quenfold-silence ' <<<"$out" || { echo "apt stand-in: apt would not install quenfold-silence" >&2; exit 1; }
"""


def blocks(readme):
    """(line number, info string, [commands]) of every fenced block."""
    found = []
    lines = readme.split("\n")
    i = 0
    while i < len(lines):
        m = re.match(r"^```(\S*)\s*$", lines[i])
        if not m:
            i += 1
            continue
        start, info, body = i + 1, m.group(1), []
        i += 1
        while i < len(lines) and not lines[i].startswith("```"):
            body.append(lines[i])
            i += 1
        i += 1
        commands, pending = [], ""
        for line in body:
            pending += line
            if pending.endswith("\\"):
                pending = pending[:-1] + " "
                continue
            commands.append(pending)
            pending = ""
        found.append((start, info, commands))
    return found


def run(command, cwd, env, limit, log):
    """Runs one command; gives (status, seconds, stopped)."""
    started = time.monotonic()
    with open(log, "wb") as out:
        child = subprocess.Popen(["bash", "-eo", "pipefail", "-c", command], cwd=cwd, env=env,
                                 stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                 start_new_session=True)
        try:
            status = child.wait(timeout=limit)
            return status, time.monotonic() - started, False
        except subprocess.TimeoutExpired:
            os.killpg(child.pid, signal.SIGINT)
            try:
                child.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(child.pid, signal.SIGKILL)
                child.wait()
            return 0, time.monotonic() - started, True


def same_picture(a, b):
    def rgb(path):
        return subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-i", path, "-f", "rawvideo",
                               "-pix_fmt", "rgb24", "-"], check=True, capture_output=True).stdout
    return rgb(a) == rgb(b)


# The example's input: a name that an option parser would take for an
# option (no space in it: a word with one is never taken for an option),
# with letters beyond ASCII.
HOST_INPUT = "-Übergänge.wav"
HOST_PAUSES = [(1.0, 2.0), (3.0, 3.5)]


def host_examples(readme, clone, destdir, scratch, env):
    """Runs the README's python and js blocks on HOST_INPUT; gives faults."""
    faults = []
    examples = {}
    for line, info, commands in blocks(readme):
        if info in ("python", "js"):
            examples.setdefault(info, []).append((line, "\n".join(commands) + "\n"))
    for info in ("python", "js"):
        if len(examples.get(info, [])) != 1:
            faults.append(f"README.md has {len(examples.get(info, []))} {info} blocks, not one")
    if faults:
        return faults
    work = os.path.join(scratch, "host")
    os.makedirs(work, exist_ok=True)
    media = os.path.join(work, HOST_INPUT)
    subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                    "aevalsrc='0.5*sin(2*PI*440*t)*not(between(t,1,2))*not(between(t,3,3.5))'"
                    ":s=48000:d=5", media], check=True)

    # The npm packages of the README's release, installed into a default project.
    dist = os.path.join(clone, "dist")
    tarballs = sorted(os.path.join(dist, f) for f in os.listdir(dist) if f.endswith(".tgz")
                      and (f.startswith("quenfold-silence-0") or f.startswith("quenfold-silence-linux-x64-")))
    if len(tarballs) != 2:
        return [f"dist/ holds {tarballs}, not one main and one linux-x64 npm package"]
    for command in (["npm", "init", "-y"],
                    ["npm", "install", "--offline", "--no-audit", "--no-fund", *tarballs]):
        done = subprocess.run(command, cwd=work, env=env, capture_output=True, text=True)
        if done.returncode != 0:
            return [f"{' '.join(command)} in the host project: {done.stderr.strip()}"]

    path_env = dict(env, PATH=os.path.join(destdir, "usr", "local", "bin") + os.pathsep + env["PATH"])
    runs = [("python", "detect.py", ["python3", "detect.py"], path_env),
            ("js", "detect.js", ["node", "detect.js"], env)]
    for info, name, command, run_env in runs:
        line, code = examples[info][0]
        with open(os.path.join(work, name), "w", encoding="utf-8") as f:
            f.write(code)
        done = subprocess.run([*command, HOST_INPUT], cwd=work, env=run_env, capture_output=True,
                              stdin=subprocess.DEVNULL, timeout=120)
        out = done.stdout.decode("utf-8", "replace")
        err = done.stderr.decode("utf-8", "replace")
        print(f"README.md:{line}: {info} example, status {done.returncode}", flush=True)
        try:
            ranges = [tuple(float(x) for x in row.split()) for row in out.splitlines()]
            near = len(ranges) == len(HOST_PAUSES) and all(
                len(got) == 2 and all(abs(g - w) <= 0.001 for g, w in zip(got, want))
                for got, want in zip(ranges, HOST_PAUSES))
        except ValueError:
            near = False
        if done.returncode != 0 or not near:
            faults.append(f"README.md:{line}: the {info} example on {HOST_INPUT!r}: status "
                          f"{done.returncode}\n  stdout: {out.strip()}\n  stderr: {err.strip()[-2000:]}")
    return faults


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--keep", help="work in this folder and keep it")
    args = parser.parse_args()
    scratch = args.keep or tempfile.mkdtemp(prefix="qs-readme-")
    os.makedirs(scratch, exist_ok=True)
    clone = os.path.join(scratch, "clone")
    destdir = os.path.join(scratch, "destdir")
    stand_ins = os.path.join(scratch, "bin")
    faults = []
    try:
        shutil.rmtree(clone, ignore_errors=True)
        shutil.rmtree(destdir, ignore_errors=True)
        subprocess.run(["git", "clone", "--quiet", REPO, clone], check=True)
        os.makedirs(stand_ins, exist_ok=True)
        apt = os.path.join(stand_ins, "apt")
        with open(apt, "w") as f:
            f.write(APT_STAND_IN)
        os.chmod(apt, 0o755)
        tmp = os.path.join(scratch, "tmp")
        os.makedirs(tmp, exist_ok=True)
        env = dict(os.environ, DESTDIR=destdir, TMPDIR=tmp,
                   PATH=stand_ins + os.pathsep + os.environ["PATH"])
        env.pop("QS_PROGRAM", None)

        with open(os.path.join(clone, "README.md"), encoding="utf-8") as f:
            readme = f.read()
        to_run = [b for b in blocks(readme) if b[1] == "sh"]
        if not to_run:
            faults.append("README.md has no sh block")
        set_up = to_run[:1]
        if set_up and not any("scripts/test.sh" in c for c in set_up[0][2]):
            faults.append(f"README.md:{set_up[0][0]}: the first sh block is not the set-up")
        n = 0
        for line, _, commands in to_run[1:]:
            limit = None
            if commands and STOP_MARK.match(commands[0]):
                limit = int(STOP_MARK.match(commands[0]).group(1))
            for command in commands:
                if not command.strip() or command.lstrip().startswith("#"):
                    continue
                n += 1
                log = os.path.join(scratch, f"command-{n}.log")
                status, seconds, stopped = run(command, clone, env, limit, log)
                state = "stopped, still running" if stopped else f"status {status}"
                print(f"README.md:{line}: {seconds:6.1f} s  {state}  {command[:90]}", flush=True)
                if status != 0:
                    with open(log, "rb") as f:
                        tail = f.read().decode("utf-8", "replace").splitlines()[-25:]
                    faults.append(f"README.md:{line}: {command}\n  exit status {status}:\n    "
                                  + "\n    ".join(tail))
        if n == 0:
            faults.append("no command of README.md was run")

        for path in ("usr/local/bin/quenfold-silence",
                     "usr/local/share/man/man1/quenfold-silence.1.gz"):
            if not os.path.isfile(os.path.join(destdir, path)):
                faults.append(f"cmake --install of the README put no /{path} under DESTDIR")
        take = os.path.join(clone, "build", "take.png")
        if not os.path.isfile(take):
            faults.append("the README's show.sh command drew no build/take.png")
        elif not same_picture(take, os.path.join(clone, "docs", "silences.png")):
            faults.append("docs/silences.png is not the picture the README's show.sh command "
                          "draws (draw it again with that command)")
        faults.extend(host_examples(readme, clone, destdir, scratch, env))
    finally:
        if not args.keep:
            shutil.rmtree(scratch, ignore_errors=True)
    for fault in faults:
        print("FAIL:", fault, file=sys.stderr)
    if faults:
        return 1
    print(f"== README commands: {n} run in a fresh clone, all passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
