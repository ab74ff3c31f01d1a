"""Runs a command with its standard error on a pseudo-terminal or a pipe,
for the progress-line tests of both builds."""
import fcntl
import os
import pty
import struct
import subprocess
import termios
import threading


def run_with_stderr(command, cwd, env, terminal, timeout, columns=None):
    """Gives (stdout, stderr) of `command`. With `terminal`, standard error
    is a pseudo-terminal, read as it comes; with `columns` it is that wide
    and raw, so the bytes arrive as written."""
    if not terminal:
        done = subprocess.run(command, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=timeout)
        return done.stdout, done.stderr
    master, slave = pty.openpty()
    if columns is not None:
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
        attributes = termios.tcgetattr(slave)
        attributes[1] &= ~termios.OPOST
        termios.tcsetattr(slave, termios.TCSANOW, attributes)
    process = subprocess.Popen(command, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=slave)
    os.close(slave)
    err = bytearray()

    def read_terminal():
        while True:
            try:
                chunk = os.read(master, 65536)
            except OSError:  # EIO once the last writer is gone
                return
            if not chunk:
                return
            err.extend(chunk)

    reader = threading.Thread(target=read_terminal)
    reader.start()
    out = process.communicate(timeout=timeout)[0]
    reader.join(timeout=10)
    os.close(master)
    return out, bytes(err)
